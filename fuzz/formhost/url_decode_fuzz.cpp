// Decodes arbitrary text; what decodes must be valid UTF-8 and survive encoding and decoding again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/formhost/UrlCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    try {
        decoded = marlox::UrlDecode(input);
    } catch (const marlox::EConvertError&) {
        return 0;
    } catch (const marlox::EHTTPError&) {
        return 0;
    }
    if (marlox::UrlDecode(marlox::UrlEncode(decoded)) != decoded)
        std::abort();
    return 0;
}
