// Checks names as requests and folder listings carry them: what is accepted never leaves the
// folder it is taken in (no absolute form, no ".." part, no empty or "." part) and checks again
// to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/core/RelativePath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto relative = marlox::ConfinedRelativePath(input);
    if (!relative)
        return 0;
    const std::string& name = *relative;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos ||
        (!name.empty() && (name.front() == '/' || name.back() == '/')))
        std::abort();
    std::size_t start = 0;
    while (start <= name.size() && !name.empty()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string_view part = std::string_view(name).substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            std::abort();
        start = end + 1;
    }
    if (!name.empty() && marlox::ConfinedRelativePath(name) != name)
        std::abort();
    return 0;
}
