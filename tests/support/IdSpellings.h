#pragma once
// Spellings of one account id that the account table's collation takes for it.
#include <string>
#include <vector>

namespace marlox::test {

/// 1024 spellings of "op1" that the account table's collation takes for "op1": accents, case and
/// full-width forms of each character, then 0 to 15 trailing blanks.
inline std::vector<std::string> SpellingsOfOp1()
{
    const char* const o[] = {"o", "O", "ó", "Ó", "ö", "ô", "ｏ", "Ｏ"};
    const char* const p[] = {"p", "P", "ｐ", "Ｐ"};
    const char* const one[] = {"1", "１"};
    std::vector<std::string> all;
    for (int blanks = 0; blanks < 16; ++blanks)
        for (const char* a : o)
            for (const char* b : p)
                for (const char* c : one)
                    all.push_back(std::string(a) + b + c + std::string(blanks, ' '));
    return all;
}

}  // namespace marlox::test
