// Reading a web-service answer body: the first byte says whether it came gzip-encoded, the rest
// is the body. Any input gives an array or an error text, never a crash or an exception.
#include "link/http/PostJson.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool gzip = (data[0] & 1) != 0;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    marlox::JsonOwned<marlox::TVelJSonArray> answer;
    std::string error;
    const bool ok = marlox::detail::ReadJsonArrayAnswer(std::move(body), gzip, answer, error);
    if (ok != static_cast<bool>(answer) || (!ok && error.empty()))
        std::abort();
    return 0;
}
