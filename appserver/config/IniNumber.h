#pragma once
// Reading whole numbers out of the server's profile, shared by every settings reader.
#include <string>
#include <string_view>

#include "link/core/IniFile.h"

namespace marlox {

/// "[section] key", the way messages name a profile key.
std::string IniKeyName(std::string_view section, std::string_view key);

/// Reads a whole non-negative decimal number within [low, high] into `out`. A missing or empty
/// key keeps `out` and returns true; anything else that is not such a number sets `error`
/// and returns false, leaving `out` unchanged.
bool ReadIniNumber(const IniFile& ini, std::string_view section, std::string_view key,
                   unsigned long long low, unsigned long long high, unsigned long long& out,
                   std::string& error);

}  // namespace marlox
