// Reading the update information a web site answers: the first line is the answer's Content-Type
// value, the rest its body. Any input gives a version or nothing, never a crash or an exception.
#include "link/http/HttpClient.h"
#include "shell/util/UpdateCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string_view contentType = input.substr(0, eol);
    const std::string_view body = eol == std::string_view::npos ? "" : input.substr(eol + 1);
    (void)marlox::CharsetOfContentType(contentType);
    const auto info = marlox::ParseUpdateInfo(body, "Marlox");
    if (info) {
        if (info->Version.empty())
            std::abort();
        const auto order = marlox::CompareVersions(info->Version, "1.2.0");
        if (order && marlox::CompareVersions("1.2.0", info->Version) != -*order)
            std::abort();
    }
    return 0;
}
