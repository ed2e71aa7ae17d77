/*
 * Normalises a relative name into '/'-joined parts, refusing any form that could step outside its
 * folder.
 */
#include "link/core/RelativePath.h"

namespace marlox {

std::optional<std::string> ConfinedRelativePath(std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':')
        return std::nullopt;

    std::string out;
    std::size_t start = 0;
    // The <= makes the loop also visit the last part, after the final separator or when there is
    // none. For example, "a\b/" visits "a", "b" and "" and gives "a/b".
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace marlox
