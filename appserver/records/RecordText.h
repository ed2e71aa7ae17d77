#pragma once
// Small text helpers of the record tasks.
#include <string_view>

namespace marlox {

/// The text without spaces and control characters at either end (the client's trimming rule).
inline std::string_view TrimBlanks(std::string_view s) noexcept
{
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace marlox
