// Input: a statement, or (after a first line "mask:") an id mask and a value to match, one a line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "appserver/records/IdGenerator.h"
#include "appserver/records/RecordWrites.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)marlox::SingleTableOf(text);

    const std::size_t cut = text.find('\n');
    const std::string_view maskText = text.substr(0, cut);
    const std::string_view value =
        cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    if (auto mask = marlox::IdMask::Parse(maskText)) {
        if (auto n = mask->Match(value)) {
            // Whatever matches formats back to itself (digit masks) or to its number ("I").
            if (!mask->IsInteger() && mask->Format(*n) != value)
                __builtin_trap();
        }
        if (!mask->IsInteger())
            (void)mask->Format(mask->Largest());
    }
    return 0;
}
