/*
 * Turns profile values into bounded whole numbers and builds the "[section] key" label that
 * configuration error messages begin with.
 */
#include "appserver/config/IniNumber.h"

namespace marlox {

std::string IniKeyName(std::string_view section, std::string_view key)
{
    return std::string(1, '[').append(section).append("] ").append(key);
}

bool ReadIniNumber(const IniFile& ini, std::string_view section, std::string_view key,
                   unsigned long long low, unsigned long long high, unsigned long long& out,
                   std::string& error)
{
    auto text = ini.Value(section, key);
    if (!text || text->empty())
        return true;  // keep the default
    unsigned long long n = 0;
    for (char c : *text) {
        // Stopping once past `high` keeps the sum from overflowing.
        if (c < '0' || c > '9' || n > high) {
            error = IniKeyName(section, key) + ": \"" + *text + "\" is not a whole number";
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // Example with low 1 and high 900: "1000" parses to 1000 and fails here, while "10000" already
    // stops in the loop, since n is 1000 when its last digit arrives.
    if (n < low || n > high) {
        error = IniKeyName(section, key) + ": " + *text + " is outside " + std::to_string(low) +
                ".." + std::to_string(high);
        return false;
    }
    out = n;
    return true;
}

}  // namespace marlox
