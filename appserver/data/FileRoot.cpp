#include "appserver/data/FileRoot.h"

#include <string>

#include "appserver/data/DataErrors.h"

namespace marlox {
namespace {

[[noreturn]] void Outside(std::string_view name)
{
    throw DataError(DataStep::NotAllowed,
                    "The path lies outside the file root: " + std::string(name));
}

// Whether `path` is `root` or lies below it (both canonical).
bool IsWithin(const std::filesystem::path& root, const std::filesystem::path& path)
{
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *r != *p)
            return false;
    return true;
}

}  // namespace

std::filesystem::path ResolveUnderRoot(const std::filesystem::path& root, std::string_view name)
{
    if (root.empty())
        throw DataError(DataStep::NotAllowed, "No file root is configured.");
    if (name.empty() || name.find('\0') != std::string_view::npos)
        Outside(name);
    std::string relative(name);
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    if (relative.front() == '/' || (relative.size() >= 2 && relative[1] == ':'))
        Outside(name);
    std::filesystem::path rel(relative);
    for (const auto& part : rel)
        if (part == "..")
            Outside(name);

    std::error_code ec;
    const std::filesystem::path base = std::filesystem::canonical(root, ec);
    if (ec)
        throw DataError(DataStep::NotFound, "The file root does not exist.");
    const std::filesystem::path target = std::filesystem::canonical(base / rel, ec);
    if (ec)
        throw DataError(DataStep::NotFound, "File not found: " + std::string(name));
    // canonical() followed every link: the file itself must still lie below the root.
    if (!IsWithin(base, target))
        Outside(name);
    return target;
}

}  // namespace marlox
