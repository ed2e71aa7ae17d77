/*
 * Finds the running program's folder and checks that a module name resolves, after symbolic links
 * and "..", to a regular file at or below a given folder. ResolveModulePath canonicalizes both
 * sides before comparing them with IsInside.
 */
#include "link/formhost/ModulePath.h"

#include <algorithm>
#include <system_error>

namespace marlox {

namespace fs = std::filesystem;

namespace {

// True when path lies inside folder; both are canonical.
bool IsInside(const fs::path& folder, const fs::path& path)
{
    // Compares path components, not characters, so /opt/app2/x.so is not inside /opt/app because
    // the components "app" and "app2" differ.
    const auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return mismatch.first == folder.end();
}

}  // namespace

fs::path ProgramFolder()
{
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
}

fs::path ResolveModulePath(const fs::path& folder, std::string_view name, std::string& why)
{
    const std::string shown(name);
    if (name.empty()) {
        why = "no module file name given";
        return {};
    }
    if (name.find('\0') != std::string_view::npos) {
        why = "module file name holds a zero byte";
        return {};
    }
    std::error_code ec;
    const fs::path root = folder.empty() ? fs::path() : fs::canonical(folder, ec);
    if (root.empty() || ec) {
        why = "the program folder is unknown";
        return {};
    }
    const fs::path given(shown);
    const fs::path candidate = given.is_absolute() ? given : root / given;
    // Example: folder /opt/app and name ../lib/x.so give /opt/lib/x.so here, which the next check
    // refuses; canonical also fails when the file does not exist.
    const fs::path resolved = fs::canonical(candidate, ec);
    if (ec) {
        why = "module file not found: " + shown;
        return {};
    }
    if (!IsInside(root, resolved)) {
        why = "module file lies outside the program folder: " + shown;
        return {};
    }
    if (!fs::is_regular_file(resolved, ec)) {
        why = "module file is no regular file: " + shown;
        return {};
    }
    return resolved;
}

}  // namespace marlox
