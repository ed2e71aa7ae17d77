// Parcel images checked against bytes written down by hand from the layout:
// header (count UInt16, code page UInt16, body size Int32), directory entries in reverse index
// order (name 30, direction 1, tag 1, offset Int32, size Int32), then the bodies in index order.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "link/core/MemoryStream.h"
#include "link/parcel/VelParcel.h"
#include "tests/link/parcel/HexBytes.h"

namespace marlox {
namespace {

using test::Bytes;
using test::cat;
using test::hex;
using test::nameField;
using test::toBytes;

constexpr std::uint32_t kUtf8 = 65001;  // E9 FD in the header

// A fixed code page lets the expected headers spell it out.
TVelParcel makeParcel()
{
    TVelParcel p;
    p.SetCodePage(kUtf8);
    return p;
}

TEST(ParcelGolden, EmptyParcelIsTheEightByteHeader)
{
    TVelParcel p;
    p.SetCodePage(936);
    // 936 is 0x03A8, stored low byte first as A8 03; the count and body size are both zero.
    EXPECT_EQ(toBytes(p.Image()), hex("00 00 A8 03 00 00 00 00"));
    EXPECT_EQ(p.DataLength(), 8);

    std::string saved;
    ASSERT_TRUE(p.SaveToString(saved));
    EXPECT_EQ(toBytes(saved), hex("00 00 A8 03 00 00 00 00"));

    TVelParcel loaded;
    ASSERT_TRUE(loaded.LoadFromString(test::toString(hex("00 00 A8 03 00 00 00 00"))));
    EXPECT_EQ(loaded.GoodsCount(), 0);
    // The loader takes the code page from the header.
    EXPECT_EQ(loaded.CodePage(), 936u);
}

TEST(ParcelGolden, EmptyParcelFramings)
{
    TVelParcel p;
    p.SetCodePage(kUtf8);
    const std::uint8_t* a2 = p.GetDataAddress2();
    ASSERT_NE(a2, nullptr);
    // GetDataAddress2 puts a 4-byte little-endian image length in front of the image, and
    // DataLength then counts the prefix as well: 4 + 8 = 12.
    EXPECT_EQ(Bytes(a2, a2 + p.DataLength()), hex("08 00 00 00  00 00 E9 FD 00 00 00 00"));
    const std::uint8_t* a3 = p.GetDataAddress3(0x5A);
    ASSERT_NE(a3, nullptr);
    // GetDataAddress3 adds the tag byte after the length, and the length counts it: 9 = 1 + 8.
    EXPECT_EQ(Bytes(a3, a3 + p.DataLength()), hex("09 00 00 00 5A  00 00 E9 FD 00 00 00 00"));
}

// One goods named "v" of each type: the entry's direction, tag, offset and size, and its body.
struct TypeCase {
    const char* label;
    // Stores the goods "v" and returns whether it was stored.
    std::function<bool(TVelParcel&)> put;
    const char* tagAndSize;  // direction, tag, offset, size
    // Hex of the body; its size also fills the header's body size and the entry's size.
    const char* body;
    // Runs on the parcel loaded from the expected bytes, not on the one that wrote them.
    std::function<void(const TVelParcel&)> check;  // getters on the parcel loaded from the bytes
};

class ParcelTypeGolden : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ParcelTypeGolden, OneGoodsImage)
{
    const TypeCase& c = GetParam();
    TVelParcel p = makeParcel();
    ASSERT_TRUE(c.put(p));
    const Bytes b = hex(c.body);
    // One byte of the size field is enough, since every case's body is under 256 bytes.
    const Bytes sizeField = {static_cast<std::uint8_t>(b.size()), 0, 0, 0};
    // With one goods, the entry's offset is 0 and the body follows the directory at once.
    const Bytes expected =
        cat({hex("01 00 E9 FD"), sizeField, nameField("v"), hex(c.tagAndSize), b});
    EXPECT_EQ(toBytes(p.Image()), expected);

    TVelParcel loaded;
    // Loading the expected bytes shows the reader accepts exactly what the writer produced.
    ASSERT_TRUE(loaded.LoadFromString(test::toString(expected))) << loaded.LastError();
    c.check(loaded);
}

// Several putters share a tag: VelInteger writes the Integer tag 06, and Binary, ByteArray and
// Stream all write 29, so among those only the putter differs.
const TypeCase kTypeCases[] = {
    {"Null", [](TVelParcel& p) { return p.PutNullGoods("v"); }, "01 00 00000000 00000000", "",
     [](const TVelParcel& p) {
         // Null stores no body at all.
         EXPECT_EQ(p.GetGoodsType("v"), gtNull);
         EXPECT_EQ(p.GetGoodsSize("v"), 0);
     }},
    {"Byte", [](TVelParcel& p) { return p.PutByteGoods("v", 0xAB); }, "01 01 00000000 01000000",
     "AB", [](const TVelParcel& p) { EXPECT_EQ(p.GetByteGoods("v"), 0xAB); }},
    {"ShortInt", [](TVelParcel& p) { return p.PutShortIntGoods("v", -2); },
     "01 02 00000000 01000000", "FE",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetShortIntGoods("v"), -2); }},
    {"Word", [](TVelParcel& p) { return p.PutWordGoods("v", 0x1234); }, "01 03 00000000 02000000",
     "34 12", [](const TVelParcel& p) { EXPECT_EQ(p.GetWordGoods("v"), 0x1234); }},
    {"SmallInt", [](TVelParcel& p) { return p.PutSmallIntGoods("v", -2); },
     "01 04 00000000 02000000", "FE FF",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetSmallIntGoods("v"), -2); }},
    {"LongWord", [](TVelParcel& p) { return p.PutLongWordGoods("v", 0xDEADBEEF); },
     "01 05 00000000 04000000", "EF BE AD DE",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetLongWordGoods("v"), 0xDEADBEEFu); }},
    {"Integer", [](TVelParcel& p) { return p.PutIntegerGoods("v", -123456); },
     "01 06 00000000 04000000", "C0 1D FE FF",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetIntegerGoods("v"), -123456); }},
    {"VelInteger", [](TVelParcel& p) { return p.PutVelIntegerGoods("v", 1); },
     "01 06 00000000 04000000", "01 00 00 00",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetVelIntegerGoods("v"), 1); }},
    {"Int64", [](TVelParcel& p) { return p.PutInt64Goods("v", -2); }, "01 07 00000000 08000000",
     "FE FF FF FF FF FF FF FF", [](const TVelParcel& p) { EXPECT_EQ(p.GetInt64Goods("v"), -2); }},
    {"UInt64", [](TVelParcel& p) { return p.PutUInt64Goods("v", 0x0102030405060708ULL); },
     "01 08 00000000 08000000", "08 07 06 05 04 03 02 01",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetUInt64Goods("v"), 0x0102030405060708ULL); }},
    {"NativeInt", [](TVelParcel& p) { return p.PutNativeIntGoods("v", 0x7FFFFFFF); },
     "01 09 00000000 04000000", "FF FF FF 7F",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetNativeIntGoods("v"), 0x7FFFFFFF); }},
    {"Boolean", [](TVelParcel& p) { return p.PutBooleanGoods("v", true); },
     "01 0B 00000000 01000000", "01",
     [](const TVelParcel& p) { EXPECT_TRUE(p.GetBooleanGoods("v")); }},
    {"ByteBool", [](TVelParcel& p) { return p.PutByteBoolGoods("v", true); },
     "01 0C 00000000 01000000", "FF",
     [](const TVelParcel& p) { EXPECT_TRUE(p.GetByteBoolGoods("v")); }},
    {"WordBool", [](TVelParcel& p) { return p.PutWordBoolGoods("v", true); },
     "01 0D 00000000 02000000", "FF FF",
     [](const TVelParcel& p) { EXPECT_TRUE(p.GetWordBoolGoods("v")); }},
    {"LongBool", [](TVelParcel& p) { return p.PutLongBoolGoods("v", false); },
     "01 0E 00000000 04000000", "00 00 00 00",
     [](const TVelParcel& p) { EXPECT_FALSE(p.GetLongBoolGoods("v")); }},
    {"Single", [](TVelParcel& p) { return p.PutSingleGoods("v", 1.5f); }, "01 15 00000000 04000000",
     "00 00 C0 3F", [](const TVelParcel& p) { EXPECT_EQ(p.GetSingleGoods("v"), 1.5f); }},
    {"Real", [](TVelParcel& p) { return p.PutRealGoods("v", 2.5); }, "01 17 00000000 08000000",
     "00 00 00 00 00 00 04 40", [](const TVelParcel& p) { EXPECT_EQ(p.GetRealGoods("v"), 2.5); }},
    {"Double", [](TVelParcel& p) { return p.PutDoubleGoods("v", -1.0); }, "01 18 00000000 08000000",
     "00 00 00 00 00 00 F0 BF",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetDoubleGoods("v"), -1.0); }},
    {"Comp", [](TVelParcel& p) { return p.PutCompGoods("v", 1000); }, "01 19 00000000 08000000",
     "E8 03 00 00 00 00 00 00", [](const TVelParcel& p) { EXPECT_EQ(p.GetCompGoods("v"), 1000); }},
    {"Currency", [](TVelParcel& p) { return p.PutCurrencyGoods("v", 123456); },  // 12.3456
     "01 1A 00000000 08000000", "40 E2 01 00 00 00 00 00",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetCurrencyGoods("v"), 123456); }},
    {"Extended", [](TVelParcel& p) { return p.PutExtendedGoods("v", -1.0); },
     "01 1B 00000000 0A000000", "00 00 00 00 00 00 00 80 FF BF",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetExtendedGoods("v"), -1.0); }},
    {"DateTime", [](TVelParcel& p) { return p.PutDateTimeGoods("v", 1.5); },  // 1899-12-31 12:00
     "01 1C 00000000 08000000", "00 00 00 00 00 00 F8 3F",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetDateTimeGoods("v"), 1.5); }},
    {"Date", [](TVelParcel& p) { return p.PutDateGoods("v", 2.0); }, "01 1D 00000000 08000000",
     "00 00 00 00 00 00 00 40", [](const TVelParcel& p) { EXPECT_EQ(p.GetDateGoods("v"), 2.0); }},
    {"Time", [](TVelParcel& p) { return p.PutTimeGoods("v", 0.25); }, "01 1E 00000000 08000000",
     "00 00 00 00 00 00 D0 3F", [](const TVelParcel& p) { EXPECT_EQ(p.GetTimeGoods("v"), 0.25); }},
    {"AnsiString", [](TVelParcel& p) { return p.PutAnsiStringGoods("v", "ab"); },
     "01 20 00000000 02000000", "61 62",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetAnsiStringGoods("v"), "ab"); }},
    {"String", [](TVelParcel& p) { return p.PutStringGoods("v", "中"); }, "01 22 00000000 03000000",
     "E4 B8 AD", [](const TVelParcel& p) { EXPECT_EQ(p.GetStringGoods("v"), "中"); }},
    {"Binary", [](TVelParcel& p) { return p.PutBinaryGoods("v", std::string("\0\xFF", 2)); },
     "01 29 00000000 02000000", "00 FF",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetBinaryGoods("v"), std::string("\0\xFF", 2)); }},
    {"ByteArray", [](TVelParcel& p) { return p.PutByteArrayGoods("v", hex("01 02 03")); },
     "01 29 00000000 03000000", "01 02 03",
     [](const TVelParcel& p) { EXPECT_EQ(p.GetByteArrayGoods("v"), hex("01 02 03")); }},
    {"Stream",
     [](TVelParcel& p) {
         TMemoryStream s;
         s.Write(std::string_view("xyz"));  // position at the end: the whole content still goes
         return p.PutStreamGoods("v", s);
     },
     "01 29 00000000 03000000", "78 79 7A",
     [](const TVelParcel& p) {
         TMemoryStream s;
         ASSERT_TRUE(p.GetStreamGoods("v", s));
         EXPECT_EQ(s.View(), "xyz");
         // The getter leaves the filled stream rewound to position 0.
         EXPECT_EQ(s.Position(), 0u);
     }},
    {"AnyTag", [](TVelParcel& p) { return p.PutAnyGoods("v", "\x07", 1, 99, gdInOut); },
     "03 63 00000000 01000000", "07",
     [](const TVelParcel& p) {
         // PutAnyGoods writes the tag as given: 99 is 0x63, and gdInOut is direction byte 3.
         EXPECT_EQ(p.GetGoodsType("v"), 99);
         EXPECT_EQ(p.GetGoodsDirection("v"), 3);
     }},
};

// Each instantiated test is named after its case's label.
INSTANTIATE_TEST_SUITE_P(AllTags, ParcelTypeGolden, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Two goods: the directory lists index 1 first, the bodies start with index 0.
const Bytes kTwoGoods = cat({
    hex("02 00 E9 FD 06 00 00 00"),
    nameField("B"),
    hex("01 03 04000000 02000000"),
    nameField("A"),
    hex("01 06 00000000 04000000"),
    hex("01 00 00 00  02 00"),
});

TEST(ParcelGolden, SeveralGoodsDirectoryInReverseOrder)
{
    TVelParcel p = makeParcel();
    ASSERT_TRUE(p.PutIntegerGoods("A", 1));
    ASSERT_TRUE(p.PutWordGoods("B", 2));
    // "B" at index 1 comes first in the directory, with offset 4 after A's 4-byte body; the bodies
    // total 4 + 2 = 6.
    EXPECT_EQ(toBytes(p.Image()), kTwoGoods);
    EXPECT_EQ(p.GetGoodsName(0), "A");
    EXPECT_EQ(p.GetGoodsName(1), "B");

    TVelParcel loaded;
    ASSERT_TRUE(loaded.LoadFromString(test::toString(kTwoGoods)));
    // Lookup on the loaded parcel ignores case as well.
    EXPECT_EQ(loaded.GetIntegerGoods("a"), 1);
    EXPECT_EQ(loaded.GetWordGoods("b"), 2);
}

TEST(ParcelGolden, BothFramings)
{
    TVelParcel p = makeParcel();
    ASSERT_TRUE(p.PutIntegerGoods("A", 1));
    ASSERT_TRUE(p.PutWordGoods("B", 2));

    const Bytes lengthPrefixed = cat({hex("5E 00 00 00"), kTwoGoods});  // L = 8 + 80 + 6
    const std::uint8_t* a2 = p.GetDataAddress2();
    EXPECT_EQ(Bytes(a2, a2 + p.DataLength()), lengthPrefixed);
    std::string s;
    // SaveToStringWithLength writes the same length-prefixed bytes.
    ASSERT_TRUE(p.SaveToStringWithLength(s));
    EXPECT_EQ(toBytes(s), lengthPrefixed);

    const std::uint8_t* a3 = p.GetDataAddress3(0x02);
    EXPECT_EQ(Bytes(a3, a3 + p.DataLength()),
              cat({hex("5F 00 00 00 02"), kTwoGoods}));  // L = 9 + 80 + 6

    TVelParcel loaded;
    // Setting 936 first lets the test see whether the loader overrides it.
    loaded.SetCodePage(936);
    ASSERT_TRUE(loaded.LoadFromMemoryWithLength(lengthPrefixed.data(), lengthPrefixed.size()));
    EXPECT_EQ(loaded.GetWordGoods("B"), 2);
    EXPECT_EQ(loaded.CodePage(), 936u)
        << "the length-prefixed loader keeps the parcel's own code page";
}

TEST(ParcelGolden, NamesOf29And30Bytes)
{
    const std::string name29 = "abcdefghijklmnopqrstuvwxyz012";
    const std::string name30 = name29 + "3";
    TVelParcel p = makeParcel();
    // A 30-byte name is cut to its first 29 bytes, followed by a zero, in the 30-byte name field.
    ASSERT_TRUE(p.PutByteGoods(name30, 1));
    // Looking up the full 30-byte name misses.
    EXPECT_FALSE(p.GoodsExists(name30));
    ASSERT_TRUE(p.PutByteGoods(name30, 2));  // never found again: a second goods
    EXPECT_EQ(p.GoodsCount(), 2);
    // Both entries carry the same 29-byte name; the second has offset 1.
    EXPECT_EQ(toBytes(p.Image()), cat({
                                      hex("02 00 E9 FD 02 00 00 00"),
                                      toBytes(name29),
                                      hex("00"),
                                      hex("01 01 01000000 01000000"),
                                      toBytes(name29),
                                      hex("00"),
                                      hex("01 01 00000000 01000000"),
                                      hex("01 02"),
                                  }));
    // The cut name is the 29-byte name, which is found (the first of the two).
    EXPECT_EQ(p.GetByteGoods(name29), 1);
    // The upper-case spelling of the cut name matches too.
    EXPECT_EQ(p.GetByteGoods("ABCDEFGHIJKLMNOPQRSTUVWXYZ012"), 1);
}

TEST(ParcelGolden, NamesThatDifferOnlyInCase)
{
    TVelParcel p = makeParcel();
    ASSERT_TRUE(p.PutByteGoods("Name", 1));
    // "NAME" overwrites "Name": the directory keeps the first spelling and the body becomes 02.
    ASSERT_TRUE(p.PutByteGoods("NAME", 2));
    // Bytes above 127 compare exactly: these are two goods.
    ASSERT_TRUE(p.PutByteGoods("\xC4", 3));
    ASSERT_TRUE(p.PutByteGoods("\xE4", 4));
    EXPECT_EQ(toBytes(p.Image()), cat({
                                      hex("03 00 E9 FD 03 00 00 00"),
                                      nameField("\xE4"),
                                      hex("01 01 02000000 01000000"),
                                      nameField("\xC4"),
                                      hex("01 01 01000000 01000000"),
                                      nameField("Name"),
                                      hex("01 01 00000000 01000000"),
                                      hex("02 03 04"),
                                  }));
    // A mixed-case lookup finds the overwritten value 2.
    EXPECT_EQ(p.GetByteGoods("nAmE"), 2);
}

TEST(ParcelGolden, GrowingAMiddleGoodsMovesLaterBodies)
{
    TVelParcel p = makeParcel();
    ASSERT_TRUE(p.PutIntegerGoods("A", 7));
    ASSERT_TRUE(p.PutAnsiStringGoods("B", "abcd", gdInOut));
    ASSERT_TRUE(p.PutWordGoods("C", 0x0102));
    // Growing B from 4 to 10 bytes moves C's body from offset 8 to 14 (0x0E), and the total body
    // size goes from 10 to 16 (0x10).
    ASSERT_TRUE(p.PutAnsiStringGoods("B", "abcdefghij"));  // 4 -> 10 bytes, direction stays 3
    EXPECT_EQ(toBytes(p.Image()), cat({
                                      hex("03 00 E9 FD 10 00 00 00"),
                                      nameField("C"),
                                      hex("01 03 0E000000 02000000"),
                                      nameField("B"),
                                      hex("03 20 04000000 0A000000"),
                                      nameField("A"),
                                      hex("01 06 00000000 04000000"),
                                      hex("07 00 00 00"),
                                      toBytes(std::string_view("abcdefghij")),
                                      hex("02 01"),
                                  }));

    // Removing B closes the gap: C's body moves back to offset 4, the total drops to 6, and C
    // takes index 1.
    p.RemoveGoods("b");
    EXPECT_EQ(toBytes(p.Image()), cat({
                                      hex("02 00 E9 FD 06 00 00 00"),
                                      nameField("C"),
                                      hex("01 03 04000000 02000000"),
                                      nameField("A"),
                                      hex("01 06 00000000 04000000"),
                                      hex("07 00 00 00 02 01"),
                                  }));
    EXPECT_EQ(p.GetGoodsName(1), "C");
}

TEST(ParcelGolden, NestedParcelBodyIsTheInnerImage)
{
    TVelParcel inner;
    inner.SetCodePage(936);
    ASSERT_TRUE(inner.PutByteGoods("x", 5));
    TVelParcel p = makeParcel();
    ASSERT_TRUE(p.PutParcelGoods("in", inner));
    // The inner image is 8 + 40 + 1 = 49 bytes, 0x31, which is also the body size of "in".
    const Bytes innerImage =
        cat({hex("01 00 A8 03 01 00 00 00"), nameField("x"), hex("01 01 00000000 01000000 05")});
    // The nested parcel is stored under the binary tag 29.
    EXPECT_EQ(toBytes(p.Image()), cat({hex("01 00 E9 FD 31 00 00 00"), nameField("in"),
                                       hex("01 29 00000000 31000000"), innerImage}));

    TVelParcel out;
    ASSERT_TRUE(p.GetParcelGoods("in", out));
    EXPECT_EQ(out.GetByteGoods("x"), 5);
    // The code page comes from the inner image, not from p.
    EXPECT_EQ(out.CodePage(), 936u);
}

// Encrypted goods: key 11 11 11 11 11 11 11 11 and the 7 bytes EF CD AB 89 67 45 23 pad to
// EF CD AB 89 67 45 23 01, which reversed is the published Blowfish vector 0123456789ABCDEF ->
// 7D0CC630AFDA1EC7 under that key; reversed back: C7 1E DA AF 30 C6 0C 7D, whose text form
// in the default symbol table is "nnw6joLTLsQ".
TEST(ParcelGolden, EncryptedStringGoods)
{
    // The key is eight bytes of 0x11.
    TVelParcel p(std::string(8, '\x11'));
    p.SetCodePage(kUtf8);
    ASSERT_TRUE(p.PutEncryptStringGoods("pw", "\xEF\xCD\xAB\x89\x67\x45\x23"));
    // The stored body is the 11-character text form under the ANSI string tag 20, so the size
    // field 0B counts characters, not enciphered bytes.
    const Bytes expected =
        cat({hex("01 00 E9 FD 0B 00 00 00"), nameField("pw"), hex("01 20 00000000 0B000000"),
             toBytes(std::string_view("nnw6joLTLsQ"))});
    EXPECT_EQ(toBytes(p.Image()), expected);

    // Reading the value back needs the same key.
    TVelParcel loaded(std::string(8, '\x11'));
    ASSERT_TRUE(loaded.LoadFromString(test::toString(expected)));
    EXPECT_EQ(loaded.GetEncryptStringGoods("pw"), "\xEF\xCD\xAB\x89\x67\x45\x23");
}

}  // namespace
}  // namespace marlox
