// Inflating any bytes either succeeds within the size limit or raises EZlibError.
#include "link/http/GZip.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr std::size_t kLimit = 1 << 20;
    try {
        const std::string out = marlox::GZipDecodeString(
            std::string_view(reinterpret_cast<const char*>(data), size), kLimit);
        if (out.size() > kLimit)
            std::abort();
    } catch (const marlox::EZlibError&) {
    }
    return 0;
}
