// Blocks that modules hand back: Int32 LE length, then the parcel image, in malloc'ed memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "link/formhost/ModuleAbi.h"
#include "link/formhost/VelClientModule.h"
#include "tests/link/parcel/HexBytes.h"

namespace marlox {
namespace {

using test::Bytes;
using test::hex;

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeBlock>;

// A malloc'ed copy of bytes, as a module would allocate it.
Block MakeBlock(const Bytes& bytes)
{
    Block block(std::malloc(bytes.empty() ? 1 : bytes.size()));
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

// One Integer goods "A" = 7 in code page 65001:
//   length 52 = 8 + 40 + 4 | count 1, code page FDE9, body size 4 | entry | body
const Bytes kOneInteger = [] {
    Bytes b = hex("34000000  0100 E9FD 04000000");
    const Bytes name = test::nameField("A");
    b.insert(b.end(), name.begin(), name.end());
    const Bytes rest = hex("01 06 00000000 04000000  07000000");
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}();

TEST(ModuleBlock, ReadsAHandWrittenImage)
{
    const Block block = MakeBlock(kOneInteger);
    std::string why;
    const auto parcel = TVelClientModule::ParcelFromModuleBlock(block.get(), &why);
    ASSERT_TRUE(parcel) << why;
    EXPECT_EQ(parcel->GoodsCount(), 1);
    EXPECT_EQ(parcel->GetGoodsType("A"), gtInteger);
    EXPECT_EQ(parcel->GetIntegerGoods("A"), 7);
    EXPECT_EQ(parcel->CodePage(), 65001u);
}

TEST(ModuleBlock, NoBlockIsTheEmptyParcel)
{
    const auto parcel = TVelClientModule::ParcelFromModuleBlock(nullptr);
    ASSERT_TRUE(parcel);
    EXPECT_EQ(parcel->GoodsCount(), 0);
    EXPECT_TRUE(TVelClientModule::FreeModuleBlock(nullptr));
}

TEST(ModuleBlock, WritesWhatTheHostReads)
{
    TVelParcel parcel;
    parcel.SetCodePage(65001);
    ASSERT_TRUE(parcel.PutIntegerGoods("A", 7));
    const Block block(AllocModuleBlock(parcel));
    ASSERT_TRUE(block);
    EXPECT_EQ(0, std::memcmp(block.get(), kOneInteger.data(), kOneInteger.size()));
}

TEST(ModuleBlock, RefusesBadPrefixesAndImages)
{
    struct Case {
        const char* what;
        Bytes bytes;
        const char* why;  // part of the reason
    };
    const Case cases[] = {
        {"negative length", hex("FFFFFFFF 0000 E9FD 00000000"), "out of range"},
        {"length past any image", hex("FFFFFF7F 0000 E9FD 00000000"), "out of range"},
        {"length past the block", hex("64000000 0000 E9FD 00000000"), "passes the end"},
        {"129 goods", hex("08000000 8100 E9FD 00000000"), ""},
        {"image cut short", hex("03000000 0000 E9"), ""},
    };
    for (const auto& c : cases) {
        const Block block = MakeBlock(c.bytes);
        std::string why;
        EXPECT_FALSE(TVelClientModule::ParcelFromModuleBlock(block.get(), &why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        EXPECT_FALSE(why.empty()) << c.what;
    }
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Only the sanitizer's allocator reports allocation sizes exactly.
    const Block tiny = MakeBlock(hex("0800"));
    EXPECT_FALSE(TVelClientModule::ParcelFromModuleBlock(tiny.get()));
#endif
#endif
    // The empty header alone is a valid, empty image.
    const Block empty = MakeBlock(hex("08000000 0000 E9FD 00000000"));
    const auto parcel = TVelClientModule::ParcelFromModuleBlock(empty.get());
    ASSERT_TRUE(parcel);
    EXPECT_EQ(parcel->GoodsCount(), 0);
}

}  // namespace
}  // namespace marlox
