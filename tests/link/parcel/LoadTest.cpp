// Loading images: well-formed ones, refused ones (which leave an empty, usable parcel), files.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "link/parcel/VelParcel.h"
#include "tests/link/parcel/HexBytes.h"

namespace marlox {
namespace {

using test::Bytes;
using test::cat;
using test::hex;
using test::nameField;
using test::toBytes;

// Each text must equal LastError() exactly, as the tests compare with EXPECT_EQ; the plain and the
// length-prefixed loaders spell the header error with different capitals.
constexpr const char* kBadHeader = "Invalid goodscount or parcelsize.";
constexpr const char* kBadLengthHeader = "Invalid GoodsCount or ParcelSize.";
constexpr const char* kBadDirectory = "Invalid goods directory: an entry lies outside the bodies.";
constexpr const char* kShort = "Image is shorter than its header, directory and bodies.";

// Builds one 40-byte directory entry: the name zero-filled to 30 bytes, then one dir byte, one tag
// byte, a four-byte offset and a four-byte size, both little-endian, so "00000000 04000000" is
// offset 0, size 4.
Bytes entry(const char* name, const char* dirTagOffsetSize)
{
    return cat({nameField(name), hex(dirTagOffsetSize)});
}

// The label becomes the generated test's name, so it must be letters, digits or underscores.
struct LoadCase {
    const char* label;
    Bytes image;
    const char* error;
};

class ParcelLoadRefused : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ParcelLoadRefused, EmptiesTheParcelAndKeepsItUsable)
{
    const LoadCase& c = GetParam();
    TVelParcel p;
    // A good put before the load shows that a refusal also drops goods that were already there.
    ASSERT_TRUE(p.PutIntegerGoods("before", 1));
    EXPECT_FALSE(p.LoadFromMemory(c.image.data(), c.image.size()));
    EXPECT_EQ(p.LastError(), c.error);
    EXPECT_EQ(p.GoodsCount(), 0);
    EXPECT_EQ(p.ParcelSize(), 0);
    EXPECT_FALSE(p.GoodsExists("before"));

    // After the refusal the parcel must still take goods and produce an image that another parcel
    // loads.
    ASSERT_TRUE(p.PutWordGoods("after", 7));
    TVelParcel copy;
    const auto image = p.Image();
    ASSERT_TRUE(copy.LoadFromMemory(image.data(), image.size()));
    EXPECT_EQ(copy.GetWordGoods("after"), 7);
    EXPECT_EQ(p.LastError(), c.error) << "a later success does not clear the error";
}

// Headers are count (2 bytes), code page (2 bytes, E9 FD being 65001) and body size (4 bytes),
// little-endian: "81 00" is 129 goods and "01 00 00 10" is 2^28 + 1. In HugeOffsetAndSize, offset
// and size are each 0x7FFFFFFF, so their sum overflows a signed 32-bit value. In
// SizesShortOfBodySize, the entries cover only 2 of the 4 body bytes.
const LoadCase kRefused[] = {
    {"Count129", hex("81 00 E9 FD 00 00 00 00"), kBadHeader},
    {"SizeMinusOne", hex("01 00 E9 FD FF FF FF FF"), kBadHeader},
    {"SizeOverLimit", hex("01 00 E9 FD 01 00 00 10"), kBadHeader},
    {"CountZeroWithSize", hex("00 00 E9 FD 05 00 00 00"), kBadHeader},
    // A body size of exactly 2^28 passes the header check; this input is too short for it.
    {"SizeAtLimitButShort",
     cat({hex("01 00 E9 FD 00 00 00 10"), entry("a", "01 29 00000000 00000010")}), kShort},
    {"DirectoryCut", cat({hex("02 00 E9 FD 00 00 00 00"), entry("a", "01 00 00000000 00000000")}),
     kShort},
    {"BodiesLongerThanInput",
     cat({hex("01 00 E9 FD 04 00 00 00"), entry("a", "01 06 00000000 04000000"), hex("01 02")}),
     kShort},
    {"OffsetOutside",
     cat({hex("01 00 E9 FD 04 00 00 00"), entry("a", "01 06 08000000 04000000"),
          hex("01 02 03 04")}),
     kBadDirectory},
    {"NegativeSize",
     cat({hex("01 00 E9 FD 04 00 00 00"), entry("a", "01 06 00000000 FFFFFFFF"),
          hex("01 02 03 04")}),
     kBadDirectory},
    {"SizePastBodies",
     cat({hex("01 00 E9 FD 04 00 00 00"), entry("a", "01 06 00000000 05000000"),
          hex("01 02 03 04")}),
     kBadDirectory},
    {"HugeOffsetAndSize",
     cat({hex("01 00 E9 FD 04 00 00 00"), entry("a", "01 06 FFFFFF7F FFFFFF7F"),
          hex("01 02 03 04")}),
     kBadDirectory},
    {"SizesShortOfBodySize",
     cat({hex("01 00 E9 FD 04 00 00 00"), entry("a", "01 06 00000000 02000000"),
          hex("01 02 03 04")}),
     kBadDirectory},
    // Entry 1 (listed first) claims the same bytes as entry 0.
    {"OverlappingEntries",
     cat({hex("02 00 E9 FD 04 00 00 00"), entry("b", "01 06 00000000 04000000"),
          entry("a", "01 06 00000000 04000000"), hex("01 02 03 04")}),
     kBadDirectory},
};

INSTANTIATE_TEST_SUITE_P(Images, ParcelLoadRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ParcelLoad, HeaderFieldsAndTrailingBytes)
{
    TVelParcel p;
    // The empty header is an empty parcel; its code page is taken.
    ASSERT_TRUE(p.LoadFromString(test::toString(hex("00 00 A8 03 00 00 00 00"))));
    // A8 03 read little-endian is 0x03A8, which is 936.
    EXPECT_EQ(p.CodePage(), 936u);
    // Bytes behind the image are not part of it.
    const Bytes image = cat({hex("01 00 E9 FD 01 00 00 00"), entry("k", "01 01 00000000 01000000"),
                             hex("2A"), hex("EE EE EE")});
    // The header declares a one-byte body, so the three EE bytes behind it are ignored.
    ASSERT_TRUE(p.LoadFromString(test::toString(image)));
    // The goods were stored as "k", so looking up "K" shows that names match without regard to
    // case.
    EXPECT_EQ(p.GetByteGoods("K"), 42);
    EXPECT_EQ(p.ParcelSize(), 1);
    EXPECT_EQ(p.CodePage(), 65001u);

    // Input too short for a header is refused at once and the goods stay.
    EXPECT_FALSE(p.LoadFromString("1234567"));
    // Seven bytes cannot hold the eight-byte header.
    EXPECT_EQ(p.LastError(), kShort);
    TMemoryStream tooShort;
    tooShort.Write(std::string_view("abc"));
    EXPECT_FALSE(p.LoadFromStream(tooShort));
    EXPECT_FALSE(p.LoadFromStream(TMemoryStream{}));
    EXPECT_FALSE(p.LoadFromMemory(nullptr, 8));
    // Eleven bytes cannot hold the four-byte length and the eight-byte header together.
    EXPECT_FALSE(p.LoadFromMemoryWithLength(image.data(), 11));
    // None of these refusals empties the parcel, unlike those in kRefused.
    EXPECT_EQ(p.GetByteGoods("k"), 42);
}

TEST(ParcelLoad, LengthPrefixedImage)
{
    const Bytes body = cat({entry("k", "01 01 00000000 01000000"), hex("2A")});
    const Bytes good = cat({hex("31 00 00 00  01 00 E9 FD 01 00 00 00"), body});  // L = 8 + 40 + 1
    TVelParcel p;
    // The code page set here survives the load: this loader does not take the header's 65001.
    p.SetCodePage(936);
    ASSERT_TRUE(p.LoadFromMemoryWithLength(good.data(), good.size()));
    EXPECT_EQ(p.GetByteGoods("k"), 42);
    EXPECT_EQ(p.CodePage(), 936u);

    struct Case {
        const char* label;
        Bytes image;
        bool ok;
        const char* error;
    };
    // The prefix must equal 8 plus the directory and body bytes exactly; a prefix one off in
    // either direction is refused with the length error, even when the input holds the extra byte.
    const Case cases[] = {
        {"L one too many", cat({hex("32 00 00 00  01 00 E9 FD 01 00 00 00"), body, hex("00")}),
         false, kBadLengthHeader},
        {"L one too few", cat({hex("30 00 00 00  01 00 E9 FD 01 00 00 00"), body}), false,
         kBadLengthHeader},
        {"empty header", hex("08 00 00 00  00 00 E9 FD 00 00 00 00"), true, ""},
        {"count 129", hex("08 00 00 00  81 00 E9 FD 00 00 00 00"), false, kBadLengthHeader},
        {"cut input",
         cat({hex("31 00 00 00  01 00 E9 FD 01 00 00 00"), entry("k", "01 01 00000000 01000000")}),
         false, kShort},
        {"bad entry",
         cat({hex("31 00 00 00  01 00 E9 FD 01 00 00 00"), entry("k", "01 01 01000000 01000000"),
              hex("2A")}),
         false, kBadDirectory},
    };
    for (const auto& c : cases) {
        TVelParcel q;
        ASSERT_TRUE(q.PutByteGoods("old", 1));
        EXPECT_EQ(q.LoadFromMemoryWithLength(c.image.data(), c.image.size()), c.ok) << c.label;
        // Refused loads empty the parcel and the empty header loads an empty one, so "old" is gone
        // in every case.
        EXPECT_EQ(q.GoodsCount(), 0) << c.label;
        if (!c.ok) {
            EXPECT_EQ(q.LastError(), c.error) << c.label;
        }
    }
}

TEST(ParcelLoad, Files)
{
    // The process id keeps the directories of runs in separate processes apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("marlox-parcel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TVelParcel p;
    p.SetCodePage(65001);
    ASSERT_TRUE(p.PutStringGoods("name", "会议"));
    // The file holds the plain image with no length prefix, as the expected bytes below show.
    ASSERT_TRUE(p.SaveToFile(dir / "p.bin"));

    std::ifstream in(dir / "p.bin", std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // The six body bytes are the UTF-8 of the two characters, stored under tag byte 0x22 with code
    // page 65001.
    EXPECT_EQ(toBytes(onDisk),
              cat({hex("01 00 E9 FD 06 00 00 00"), entry("name", "01 22 00000000 06000000"),
                   hex("E4 BC 9A E8 AE AE")}));

    TVelParcel q;
    ASSERT_TRUE(q.LoadFromFile(dir / "p.bin"));
    EXPECT_EQ(q.GetStringGoods("NAME"), "会议");
    EXPECT_FALSE(q.LoadFromFile(dir / "missing.bin"));

    // Count 1, code page 0 and body size 16 make a header that passes, but no directory or bodies
    // follow it, so the error is the short-image one.
    std::ofstream(dir / "junk.bin", std::ios::binary)
        << std::string_view("\x01\x00\x00\x00\x10\x00\x00\x00", 8);
    EXPECT_FALSE(q.LoadFromFile(dir / "junk.bin"));
    EXPECT_EQ(q.LastError(), kShort);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marlox
