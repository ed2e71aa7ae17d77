#include "meetings/records/CodeLevel.h"

#include <cstddef>

namespace marlox {

namespace {

/// Characters of UTF-8 text (bytes that do not start a character are not counted).
std::size_t CharacterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

}  // namespace

int GetCodeLevel(std::string_view Rule, std::string_view Code)
{
    if (Rule.empty() || Code.empty())
        return -1;
    const std::size_t length = CharacterCount(Code);
    std::size_t sum = 0;
    for (std::size_t k = 0; k < Rule.size(); ++k) {
        if (Rule[k] < '0' || Rule[k] > '9')
            return -1;
        sum += static_cast<std::size_t>(Rule[k] - '0');
        if (sum == length)
            return static_cast<int>(k) + 1;
    }
    return -1;
}

}  // namespace marlox
