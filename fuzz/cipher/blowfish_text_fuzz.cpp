// Feeds arbitrary text to the cipher's text-form decoder and arbitrary bytes to every deciphering
// form: each must either give bytes of a sane length or throw EConvertError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/cipher/BlowFish.h"
#include "link/core/ConvertError.h"

namespace {

const marlox::TBlowFish& Fish()
{
    static const marlox::TBlowFish fish = [] {
        marlox::TBlowFish f;
        f.InitialiseString("Mx7kQ2vLr9Tz4Wp8Nd3GhB");
        return f;
    }();
    return fish;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto& fish = Fish();

    try {
        const std::string plain = fish.DecString(text);
        Check(plain.size() <= size);
        // Whatever decodes must encode back to text that decodes to the same bytes.
        Check(fish.DecString(fish.EncString(plain)) == plain);
    } catch (const marlox::EConvertError&) {
    }

    std::vector<std::uint8_t> bytes(data, data + size);
    try {
        std::size_t outLength = 0;
        fish.DecMemoryData(bytes.data(), bytes.size(), outLength);
        Check(outLength <= size);
    } catch (const marlox::EConvertError&) {
        Check(size % 8 != 0);
    }
    try {
        std::string out;
        fish.DecMemoryToAnsiString(data, size, out);
        Check(out.size() <= size);
        marlox::TMemoryStream stream;
        fish.DecMemoryToStream(data, size, stream);
        Check(stream.Size() <= size);
    } catch (const marlox::EConvertError&) {
        Check(size % 8 != 0);
    }
    return 0;
}
