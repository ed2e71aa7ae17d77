// Feeds arbitrary bytes to the text routines that read outside input: the hex unscrambler, the
// UTF-8 checks, code page conversion, the IPv4 check, Currency text and Extended bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/core/CodePage.h"
#include "link/core/ConvertError.h"
#include "link/core/Currency.h"
#include "link/core/Extended.h"
#include "link/core/VelStrUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Two hex digits give one byte, so 9 bytes of text allow at most 5 bytes of output.
    try {
        const std::string plain = marlox::UnscrambleFromHex(text, "key");
        if (plain.size() > size / 2 + 1)
            std::abort();
    } catch (const marlox::EConvertError&) {
    }

    (void)marlox::LooksLikeUTF8(text);
    (void)marlox::IsValidIPv4(text);
    // A Currency value written back to text must read back as the same raw value.
    if (auto raw = marlox::CurrencyFromText(text))
        if (marlox::CurrencyFromText(marlox::CurrencyToText(*raw)) != raw)
            std::abort();

    // Text that decodes from a code page must be valid UTF-8, and encoding it back must not crash.
    for (unsigned codePage : {marlox::kCodePageGbk, marlox::kCodePageUtf8, marlox::kCodePageBig5}) {
        if (auto utf8 = marlox::TryFromCodePage(text, codePage)) {
            if (!marlox::IsValidUtf8(*utf8))
                std::abort();
            (void)marlox::TryToCodePage(*utf8, codePage);
        }
    }

    // Only when the input holds a whole Extended. NaN is skipped because it never compares equal
    // to itself.
    if (size >= marlox::kExtendedSize) {
        const double d = marlox::ExtendedToDouble(data);
        if (!std::isnan(d) && marlox::ExtendedToDouble(marlox::DoubleToExtended(d)) != d)
            std::abort();
    }
    return 0;
}
