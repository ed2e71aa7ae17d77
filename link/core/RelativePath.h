// Relative names that requests and folder listings carry, checked before they touch a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marlox {

/// The parts of a relative name, with '/' or '\' between them, joined again with '/'. Empty
/// parts and "." parts are dropped, so "." and "a/./" give "" and "a". Returns nothing for a name
/// that could leave the folder it is taken in: the empty name, a NUL byte, an absolute name
/// ("/x", "\x", "\\server\x"), a drive ("C:x") and any ".." part.
std::optional<std::string> ConfinedRelativePath(std::string_view name);

}  // namespace marlox
