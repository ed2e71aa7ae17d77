// Profile (ini) text: parsing never fails or reads out of bounds, every listed section and key can
// be read, and a value written reads back unchanged after the text is parsed again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/core/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    marlox::IniFile ini = marlox::IniFile::FromText(text);
    for (const std::string& section : ini.Sections()) {
        for (const std::string& key : ini.Keys(section)) {
            if (!ini.Value(section, key))
                __builtin_trap();
            (void)ini.ReadInteger(section, key, 7);
        }
    }
    // Reparsing our own output gives the same sections.
    if (marlox::IniFile::FromText(ini.Text()).Sections() != ini.Sections())
        __builtin_trap();

    // Use the first bytes as a value to store (up to the first line break, which cannot be stored).
    std::string_view value = text.substr(0, std::min<std::size_t>(size, 40));
    if (ini.WriteString("Fuzz", "Value", value)) {
        if (marlox::IniFile::FromText(ini.Text()).Value("fuzz", "value") != std::string(value))
            __builtin_trap();
    }
    return 0;
}
