// The LZ wrappers of goods bodies that client and server share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/parcel/VelParcel.h"
#include "link/task/LzGoods.h"
#include "tests/link/task/TestBytes.h"

namespace marlox {
namespace {

using test::Hex;

// An empty source stream, an empty binary goods and a missing goods each return false. None of
// them touches the target, which keeps its two bytes.
TEST(LzWrappers, EmptyOrMissingInputsAnswerFalseWithoutTouchingTheTarget)
{
    TMemoryStream target(std::vector<std::uint8_t>{9, 9});
    EXPECT_FALSE(DecompressStream(TMemoryStream(), target));
    TVelParcel p;
    p.PutBinaryGoods("Empty", "");
    EXPECT_FALSE(DecompressGoods(p, "Empty", target));
    EXPECT_FALSE(DecompressGoods(p, "Missing", target));
    EXPECT_EQ(target.Size(), 2u);

    // A block that does not decompress.
    p.PutBinaryGoods("Bad", Hex("10 00 FF FF FF FF"));
    EXPECT_FALSE(DecompressGoods(p, "Bad", target));
}

// CompressParcel packs the parcel's saved image: 1000 bytes of repeating text must shrink below
// 200. Unpacking from stream goods yields exactly the SaveToString output. The stream-level pair
// is then checked as a plain round trip on that image.
TEST(LzWrappers, ParcelAndStreamRoundTrip)
{
    TVelParcel p;
    p.SetCodePage(65001);
    p.PutIntegerGoods("TaskId", 1);
    std::string text;
    for (int i = 0; i < 125; ++i)
        text += "abcdefgh";
    p.PutAnsiStringGoods("Text", text);
    TMemoryStream packed;
    ASSERT_TRUE(CompressParcel(p, packed));
    EXPECT_LT(packed.Size(), 200u);

    TVelParcel carrier;
    carrier.PutStreamGoods("Data", packed);
    TMemoryStream image;
    ASSERT_TRUE(DecompressGoods(carrier, "Data", image));
    std::string imageOfP;
    ASSERT_TRUE(p.SaveToString(imageOfP));
    EXPECT_EQ(image.View(), imageOfP);

    TMemoryStream again, back;
    ASSERT_TRUE(CompressStream(image, again));
    ASSERT_TRUE(DecompressStream(again, back));
    EXPECT_EQ(back.View(), image.View());
}

}  // namespace
}  // namespace marlox
