// Loads arbitrary bytes as a parcel image through every loader, then walks, reads, edits and
// re-serialises what was accepted. The first byte picks the loader.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/parcel/VelParcel.h"

using marlox::TMemoryStream;
using marlox::TVelParcel;

namespace {

// Aborts on a false property so the fuzzer records the input as a failure.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

void exercise(TVelParcel& p)
{
    const int count = p.GoodsCount();
    // The count must stay between 0 and 128, whatever the image claimed.
    check(count >= 0 && count <= 128);
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = p.GetGoodsName(i);
        total += p.GetGoodsSize(i);
        (void)p.GetGoodsType(i);
        (void)p.GetGoodsDirection(i);
        (void)p.GetInt64Goods(name);
        (void)p.GetExtendedGoods(name);
        (void)p.GetDoubleGoods(name);
        (void)p.GetStringGoods(name);
        (void)p.GetEncryptStringGoods(name);
        (void)p.GetDesStringGoods(name);
        TVelParcel nested;
        if (p.GetParcelGoods(name, nested))
            (void)nested.GetDataAddress();
    }
    // The goods sizes read one by one must add up to the parcel's own size.
    check(total == p.ParcelSize());

    // Edits keep the image consistent: it must load back.
    if (count > 0) {
        const std::string first = p.GetGoodsName(0);
        (void)p.PutAnyGoods(first, "grown body", 10,
                            static_cast<std::uint8_t>(p.GetGoodsType(first)));
        // With count 1 this removes index 0, the goods just rewritten.
        p.RemoveGoods(p.GetGoodsName(count / 2));
    }
    (void)p.PutIntegerGoods("fuzz", 1);
    const std::uint8_t* image = p.GetDataAddress();
    check(image != nullptr);
    TVelParcel again;
    // The edited image, taken through DataLength, must load again with the same count and size.
    check(again.LoadFromMemory(image, static_cast<std::size_t>(p.DataLength())));
    check(again.GoodsCount() == p.GoodsCount() && again.ParcelSize() == p.ParcelSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The mode comes from the first byte modulo 4: for example, byte 6 gives mode 2, the unzip
    // loader, and 3 falls to the decrypt loader.
    const std::uint8_t mode = data[0] % 4;
    const std::uint8_t* image = data + 1;
    const std::size_t length = size - 1;

    TVelParcel p{std::string_view("fuzz-key")};
    bool loaded = false;
    switch (mode) {
    case 0:
        loaded = p.LoadFromMemory(image, length);
        if (loaded && p.GoodsCount() > 0) {
            // The accepted image serialises back to the same bytes.
            const std::uint8_t* out = p.GetDataAddress();
            // An accepted image may be shorter than the input, so only its own length is compared
            // and the trailing bytes are ignored.
            check(static_cast<std::size_t>(p.DataLength()) <= length);
            check(std::memcmp(out, image, static_cast<std::size_t>(p.DataLength())) == 0);
        }
        break;
    case 1:
        loaded = p.LoadFromMemoryWithLength(image, length);
        break;
    case 2:
        loaded = p.UnzipFromStream(TMemoryStream({image, image + length}));
        break;
    default:
        loaded = p.DecryptFromStream(TMemoryStream({image, image + length}));
        break;
    }
    // A refused load must leave either no goods or an error text.
    if (!loaded)
        check(p.GoodsCount() == 0 || !p.LastError().empty());
    // Runs after failed loads too, so whatever a refusal leaves must still walk, edit and reload.
    exercise(p);
    return 0;
}
