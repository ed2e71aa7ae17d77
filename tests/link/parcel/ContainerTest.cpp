// Put, lookup, overwrite, removal and the limits of the container.
#include <string>

#include <gtest/gtest.h>

#include "link/parcel/VelParcel.h"
#include "tests/link/parcel/HexBytes.h"

namespace marlox {
namespace {

using test::hex;
using test::toBytes;

// A parcel built with no argument holds no buffer, so every size reads zero and the tag reads -1.
TEST(ParcelContainer, NewParcelState)
{
    TVelParcel p;
    EXPECT_EQ(p.GoodsCount(), 0);
    EXPECT_EQ(p.ParcelSize(), 0);
    EXPECT_EQ(p.MemorySize(), 0);
    EXPECT_EQ(p.Tag(), -1);
    EXPECT_EQ(p.CodePage(), DefaultParcelCodePage());
    EXPECT_FALSE(p.GoodsExists(""));
    EXPECT_FALSE(p.IsFreezing());

    // The constructor argument is a page count: 3 pages of 8192 bytes reserve 24576 bytes before
    // any goods is put.
    TVelParcel paged(3);
    EXPECT_EQ(paged.MemorySize(), 3 * 8192);
}

TEST(ParcelContainer, MissingGoodsGiveTheEmptyAnswers)
{
    TVelParcel p;
    // One unrelated goods makes sure each miss below comes from the name lookup and not from an
    // empty buffer.
    ASSERT_TRUE(p.PutByteGoods("other", 1));
    EXPECT_EQ(p.GetIntegerGoods("x"), 0);
    EXPECT_EQ(p.GetDoubleGoods("x"), 0.0);
    EXPECT_FALSE(p.GetBooleanGoods("x"));
    EXPECT_EQ(p.GetStringGoods("x"), "");
    EXPECT_EQ(p.GetGoodsType("x"), -1);
    EXPECT_EQ(p.GetGoodsSize("x"), -1);
    EXPECT_EQ(p.GetGoodsDirection("x"), 0);
    EXPECT_EQ(p.GetGoodsType(-1), -1);
    EXPECT_EQ(p.GetGoodsSize(-1), -1);
    EXPECT_EQ(p.GetGoodsName(1), "");
    // ptr and len start with junk values so the test can see that a miss resets both, to nullptr
    // and 0.
    const std::uint8_t* ptr = reinterpret_cast<const std::uint8_t*>(1);
    int len = 7;
    p.GetMemoryBlockGoods("x", ptr, len);
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(p.GetMemoryBlockGoods("x").empty());
    // Removing or redirecting a missing name does nothing, so the count stays at 1.
    p.RemoveGoods("x");  // nothing
    p.SetGoodsDirection("x", 3);
    EXPECT_EQ(p.GoodsCount(), 1);
}

TEST(ParcelContainer, OverwriteRules)
{
    TVelParcel p;
    ASSERT_TRUE(p.PutStringGoods("s", "text"));
    // Another type under the same name is refused and changes nothing.
    EXPECT_FALSE(p.PutIntegerGoods("S", 5));
    // The refused put leaves both the stored value and its type as they were.
    EXPECT_EQ(p.GetStringGoods("s"), "text");
    EXPECT_EQ(p.GetGoodsType("s"), gtString);

    // Overwriting keeps the index and the direction byte.
    ASSERT_TRUE(p.PutIntegerGoods("@total", 0, gdInOut));
    // "@TOTAL" reaches the entry put as "@total" because names compare without ASCII case; with no
    // direction argument, the overwrite keeps gdInOut.
    ASSERT_TRUE(p.PutIntegerGoods("@TOTAL", 42));
    EXPECT_EQ(p.GetGoodsDirection("@total"), gdInOut);
    // Index 1, since "s" was put first at index 0; the entry keeps the spelling it was first put
    // with.
    EXPECT_EQ(p.GetGoodsName(1), "@total");
    p.SetGoodsDirection("@total", gdInput);
    EXPECT_EQ(p.GetGoodsDirection(1), gdInput);

    // The empty name is a name like any other.
    ASSERT_TRUE(p.PutByteGoods("", 9));
    EXPECT_EQ(p.GetByteGoods(""), 9);
    // "s", "@total" and "" make three goods.
    EXPECT_EQ(p.GoodsCount(), 3);
}

TEST(ParcelContainer, GoodsNameIsTrimmed)
{
    TVelParcel p;
    // Blanks and tabs at either end are stripped when the name is stored, and again on lookup, so
    // the padded upper-case spelling still matches.
    ASSERT_TRUE(p.PutByteGoods("  padded\t", 1));
    EXPECT_EQ(p.GetGoodsName(0), "padded");
    EXPECT_TRUE(p.GoodsExists("  PADDED\t"));
}

TEST(ParcelContainer, AtMost128Goods)
{
    TVelParcel p;
    // The names g0 to g127 fill all 128 directory slots.
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(p.PutIntegerGoods(std::string("g").append(std::to_string(i)), i)) << i;
    EXPECT_FALSE(p.PutIntegerGoods("g128", 128));
    EXPECT_TRUE(p.PutIntegerGoods("g127", -1)) << "an existing name can still be overwritten";
    EXPECT_EQ(p.GoodsCount(), 128);

    TVelParcel copy;
    const auto image = p.Image();
    // A full parcel survives the round trip through its image.
    ASSERT_TRUE(copy.LoadFromMemory(image.data(), image.size()));
    EXPECT_EQ(copy.GoodsCount(), 128);
    EXPECT_EQ(copy.GetIntegerGoods("g0"), 0);
    EXPECT_EQ(copy.GetIntegerGoods("g127"), -1);
    // The longest framed header still fits in front of a full directory.
    ASSERT_NE(p.GetDataAddress3(1), nullptr);
    // 13 is the 4-byte length, the tag byte and the 8-byte header; then 40 bytes for each entry
    // and 4 for each integer body.
    EXPECT_EQ(p.DataLength(), 13 + 40 * 128 + 4 * 128);
}

TEST(ParcelContainer, BufferGrowsInPagesAndKeepsTheBodies)
{
    TVelParcel p;
    ASSERT_TRUE(p.PutByteGoods("first", 0x5A));
    // The first put allocates a single page.
    EXPECT_EQ(p.MemorySize(), 8192);
    const std::string big(20000, 'x');
    ASSERT_TRUE(p.PutBinaryGoods("big", big));
    // 1 + 20000 + 5216 bytes rounded up to pages.
    EXPECT_EQ(p.MemorySize(), 4 * 8192);
    EXPECT_EQ(p.GetByteGoods("first"), 0x5A);
    EXPECT_EQ(p.GetBinaryGoods("big"), big);

    // Clear2 drops the goods but keeps the buffer, ClearGoods(1) shrinks it back to one page, and
    // Clear frees it; a later put allocates again.
    p.Clear2();
    EXPECT_EQ(p.GoodsCount(), 0);
    EXPECT_EQ(p.MemorySize(), 4 * 8192);
    p.ClearGoods(1);
    EXPECT_EQ(p.MemorySize(), 8192);
    p.Clear();
    EXPECT_EQ(p.MemorySize(), 0);
    EXPECT_TRUE(p.PutByteGoods("again", 1));
}

TEST(ParcelContainer, WiderGetterReadsZerosPastTheBody)
{
    TVelParcel p;
    ASSERT_TRUE(p.PutIntegerGoods("i", 0x01020304));
    // Eight 0xFF bytes follow the 4-byte body of "i"; the 64-bit getter still returns the integer,
    // so it reads zeros past the body rather than the next goods.
    ASSERT_TRUE(p.PutBinaryGoods("next", std::string(8, '\xFF')));
    EXPECT_EQ(p.GetInt64Goods("i"), 0x01020304);
    EXPECT_EQ(p.GetByteGoods("i"), 0x04) << "a narrower getter takes the first bytes";
}

TEST(ParcelContainer, BlockAndNestedEdges)
{
    TVelParcel p;
    // A null pointer with a positive length is refused, and so is a negative length; a null
    // pointer with length zero stores an empty goods.
    EXPECT_FALSE(p.PutMemoryBlockGoods("m", nullptr, 4));
    EXPECT_FALSE(p.PutMemoryBlockGoods("m", "abc", -1));
    ASSERT_TRUE(p.PutMemoryBlockGoods("m", nullptr, 0));
    EXPECT_EQ(p.GetGoodsSize("m"), 0);

    TMemoryStream s;
    s.Write(std::string_view("stale"));
    // For a stream, a miss still counts as success: the stream is emptied and "stale" is gone.
    EXPECT_TRUE(p.GetStreamGoods("missing", s));
    EXPECT_EQ(s.Size(), 0u);

    TVelParcel target;
    ASSERT_TRUE(target.PutByteGoods("keep", 1));
    // For a parcel, a miss returns false and leaves the target's own goods in place.
    EXPECT_FALSE(p.GetParcelGoods("missing", target));
    EXPECT_EQ(target.GetByteGoods("keep"), 1);

    // These 8 bytes are stored as a binary body and then loaded as a parcel image; the load fails,
    // and the error lands on the target, not on p.
    ASSERT_TRUE(p.PutBinaryGoods("bad", std::string_view("\x05\x00\x00\x00\x00\x00\x00\x00", 8)));
    EXPECT_FALSE(p.GetParcelGoods("bad", target));
    EXPECT_EQ(target.LastError(), "Image is shorter than its header, directory and bodies.");
}

TEST(ParcelContainer, BodiesTakenFromTheParcelItself)
{
    TVelParcel p;
    ASSERT_TRUE(p.PutBinaryGoods("a", "abcdef"));
    const std::uint8_t* addr = nullptr;
    int size = 0;
    // addr now points into p's own buffer.
    ASSERT_TRUE(p.GetGoodsAddress("a", addr, size));
    // Overwriting "a" with part of its own body: the bodies move while room is made.
    ASSERT_TRUE(p.PutAnyGoods("a", addr + 2, 4, gtBinary));
    EXPECT_EQ(p.GetBinaryGoods("a"), "cdef");
    // Copying a large body within the parcel: the buffer is reallocated on the way.
    ASSERT_TRUE(p.PutBinaryGoods("big", std::string(30000, 'q')));
    // The page count is recorded so the test can show that the buffer grows while the source
    // address still points into it.
    const int pages = p.MemorySize();
    ASSERT_TRUE(p.GetGoodsAddress("big", addr, size));
    ASSERT_TRUE(p.PutAnyGoods("copy", addr, size, gtBinary));
    // The buffer grew during the copy, yet the copied body is intact, so the source was read
    // before it moved.
    EXPECT_GT(p.MemorySize(), pages);
    EXPECT_EQ(p.GetBinaryGoods("copy"), std::string(30000, 'q'));

    // A parcel nested in itself, and loaded from its own image.
    ASSERT_TRUE(p.PutParcelGoods("self", p));
    TVelParcel inner;
    ASSERT_TRUE(p.GetParcelGoods("self", inner));
    EXPECT_EQ(inner.GoodsCount(), 3);
    // Loading p from a body inside p replaces its goods with the three nested ones.
    ASSERT_TRUE(p.GetParcelGoods("self", p));
    EXPECT_EQ(p.GoodsCount(), 3);
    EXPECT_EQ(p.GetBinaryGoods("a"), "cdef");
    const std::uint8_t* image = p.GetDataAddress();
    // image points into p's buffer while p reloads from it.
    ASSERT_TRUE(p.LoadFromMemory(image, static_cast<std::size_t>(p.DataLength())));
    EXPECT_EQ(p.GoodsCount(), 3);
}

TEST(ParcelContainer, RemoveKeepsOrderAndOffsets)
{
    TVelParcel p;
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_TRUE(p.PutAnsiStringGoods(name, std::string(name) + name));
    // "A" removes "a" because names ignore case; afterwards the bodies "bb" and "dd" total 4
    // bytes, and the two goods left move down to indices 0 and 1 in their old order.
    p.RemoveGoods("A");
    p.RemoveGoods("c");
    EXPECT_EQ(p.GoodsCount(), 2);
    EXPECT_EQ(p.ParcelSize(), 4);
    EXPECT_EQ(p.GetGoodsName(0), "b");
    EXPECT_EQ(p.GetGoodsName(1), "d");
    EXPECT_EQ(p.GetAnsiStringGoods("d"), "dd");
    // A new goods goes after the last one, at index 2, with its body after "dd".
    ASSERT_TRUE(p.PutAnsiStringGoods("e", "eee"));
    EXPECT_EQ(p.GetGoodsName(2), "e");
    EXPECT_EQ(p.GetAnsiStringGoods("e"), "eee");
}

TEST(ParcelContainer, FreezeFlagSharesTheHeaderByte)
{
    TVelParcel p;
    p.Freezing();
    // Freezing needs a buffer, so without one it leaves the flag clear.
    EXPECT_FALSE(p.IsFreezing()) << "no buffer, no flag";
    ASSERT_TRUE(p.PutByteGoods("x", 1));
    p.Freezing();
    EXPECT_TRUE(p.IsFreezing());
    p.Thaw();
    EXPECT_FALSE(p.IsFreezing());
    p.Freezing();
    p.SetCodePage(0x1234);  // last header byte = high byte of the body size (0)
    (void)p.GetDataAddress();
    EXPECT_FALSE(p.IsFreezing());
}

}  // namespace
}  // namespace marlox

namespace marlox {
namespace {

TEST(ParcelContainer, BufferHandOver)
{
    TVelParcel from;
    from.SetCodePage(936);
    ASSERT_TRUE(from.PutStringGoods("s", "text"));
    from.Freezing();
    // ClearParcelIndex hands the buffer and goods count out in a TParcelIndex and leaves the
    // parcel with no goods and no memory.
    TParcelIndex index = from.ClearParcelIndex();
    EXPECT_EQ(from.GoodsCount(), 0);
    EXPECT_EQ(from.MemorySize(), 0);
    EXPECT_EQ(index.GoodsCount, 1);
    EXPECT_EQ(index.ParcelPages(), 1);

    // The record was handed out frozen; thawing it here means the adopting parcel sees the flag
    // clear, as the check below expects.
    TVelParcel::ThawMemory(index);
    TVelParcel to;
    ASSERT_TRUE(to.PutByteGoods("old", 1));
    // Adopting replaces the target's goods entirely, so "old" is gone, and it brings along the
    // code page set on from.
    ASSERT_TRUE(to.SetParcelIndex(std::move(index)));
    EXPECT_EQ(to.GetStringGoods("s"), "text");
    EXPECT_EQ(to.CodePage(), 936u);
    EXPECT_FALSE(to.IsFreezing());
    EXPECT_FALSE(to.GoodsExists("old"));

    // A record that does not describe its buffer is not adopted.
    TParcelIndex bad = to.ClearParcelIndex();
    // A body size that disagrees with the buffer's contents makes SetParcelIndex refuse the
    // record; the target keeps no goods, since its buffer was just handed out.
    bad.ParcelSize = 5000;
    EXPECT_FALSE(to.SetParcelIndex(std::move(bad)));
    EXPECT_EQ(to.GoodsCount(), 0);
    TParcelIndex none;
    // A record with a count of 2 but no buffer is refused too.
    none.GoodsCount = 2;
    EXPECT_FALSE(to.SetParcelIndex(std::move(none)));
}

}  // namespace
}  // namespace marlox
