// The memory tables: their images against bytes written down by hand from FORMAT.md, loads that
// must be refused, the cursor and filter rules of each table and the parcel goods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/dataset/MemDataGoods.h"
#include "tests/link/parcel/HexBytes.h"

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::hex;
using enum TFieldType;

// Builds space-separated hex text for n 0x20 bytes, used below to pad a field name out to its
// fixed width with blanks.
std::string Blanks(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += " 20";
    return out;
}

// Same as Blanks but with zero bytes; it pads text values and the UTF-16 names up to their fixed
// width.
std::string Zeros(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += " 00";
    return out;
}

// Saves through a memory stream and copies the bytes out; a failed save marks the test failed but
// still returns whatever the stream holds, so the comparison that follows also reports the
// difference.
Bytes Image(const detail::TMemTableCore& table)
{
    TMemoryStream stream;
    EXPECT_TRUE(table.SaveToStream(stream));
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

// A (ftString, 10) and B (ftInteger), with the given B values and A = "r<B>".
template <class Table, class Name>
void Fill(Table& t, Name a, Name b, std::initializer_list<int> values)
{
    // A is sized 5 and only B is set in each record, so every record is 5 + 4 = 9 bytes wide; the
    // refused-load and parcel tests rely on that width.
    t.AddFieldDef(a, ftString, 5);
    t.AddFieldDef(b, ftInteger, 0);
    t.Open();
    for (int v : values) {
        t.Append();
        t.PutAsInteger(1, v);
        t.Post();
    }
}

TEST(MemTable, ImageMatchesTheWrittenBytes)
{
    TVelMemTable t;
    t.AddFieldDef("A", ftString, 10);
    t.AddFieldDef("B", ftInteger, 99);  // the size counts only for text
    t.Open();
    // 10 bytes for A plus 4 for the integer B, whatever size B was given.
    EXPECT_EQ(t.RecordSize(), 14);
    for (int i = 1; i <= 3; ++i) {
        t.Append();
        t.PutAsString(0, std::string("r").append(std::to_string(i)));
        t.PutAsInteger(1, i * 256 + 1);
        t.Post();
    }
    // Three 32-bit counts open the image (fields, records, record size 14), then one 40-byte
    // definition per field, B's first, then the three 14-byte records with text zero-padded to 10
    // bytes.
    const Bytes expected = hex("02 00 00 00  03 00 00 00  0E 00 00 00"
                               "42" +
                               Blanks(29) +
                               " 03  04 00 00 00  0A 00 00 00  00"
                               "41" +
                               Blanks(29) +
                               " 01  0A 00 00 00  00 00 00 00  00"
                               "72 31" +
                               Zeros(8) +
                               " 01 01 00 00"
                               "72 32" +
                               Zeros(8) +
                               " 01 02 00 00"
                               "72 33" +
                               Zeros(8) + " 01 03 00 00");
    // 12 header bytes + 2 × 40 definition bytes + 3 × 14 record bytes = 134.
    ASSERT_EQ(expected.size(), 134u);
    EXPECT_EQ(Image(t), expected);

    TVelMemTable back;
    // Loading the written bytes back rebuilds the table with its cursor on the first record.
    ASSERT_TRUE(back.LoadFromStream(TMemoryStream(expected)));
    EXPECT_EQ(back.RecNo(), 0);
    EXPECT_EQ(back.GetAsString("a"), "r1");
    // Names are found whatever their case and surrounding spaces, as "a" and " B " show.
    EXPECT_EQ(back.GetAsInteger(" B "), 257);
    EXPECT_EQ(back.FindFieldDef("missing"), -1);
    // An unknown name reads as 0 rather than failing.
    EXPECT_EQ(back.GetAsInteger("missing"), 0);
}

TEST(MemTable, Utf16TableImageMatchesTheWrittenBytes)
{
    TMBTable2 t;
    // Two characters of UTF-16 text take 4 bytes, so with the one-byte N each record is 5 bytes
    // wide.
    t.AddFieldDef(u"名", ftString, 2);
    t.AddFieldDef(u"N", ftByte, 0);
    t.Open();
    t.Append();
    t.PutAsString(0, u"张三丰");  // cut to two characters
    t.PutAsByte(1, 7);
    t.Post();
    const Bytes expected = hex("02 00 00 00  01 00 00 00  05 00 00 00"
                               "4E 00" +
                               Zeros(52) +
                               " 2C  01 00 00 00  04 00 00 00  00"
                               "0D 54" +
                               Zeros(52) +
                               " 01  04 00 00 00  00 00 00 00  00"
                               "20 5F 09 4E 07");
    EXPECT_EQ(Image(t), expected);

    TMBTable2 back;
    ASSERT_TRUE(back.LoadFromStream(TMemoryStream(expected)));
    EXPECT_EQ(back.GetAsString(0), u"张三");
    std::u16string name;
    TFieldType type{};
    int size = 0;
    ASSERT_TRUE(back.GetFieldDef(0, name, type, size));
    EXPECT_EQ(name, u"名");
    // GetFieldDef gives text size in characters, while GetFieldSizeOffset gives bytes: field 0
    // spans bytes 0 to 3, so field 1 sits at offset 4 with size 1.
    EXPECT_EQ(size, 2);  // characters
    int offset = -1;
    back.GetFieldSizeOffset(1, size, offset);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(offset, 4);
}

TEST(MemTable, LoadsThatDoNotAddUpAreRefusedAndLeaveTheTableAlone)
{
    TVelMemTable t;
    Fill(t, std::string_view("A"), std::string_view("B"), {1, 2, 3});
    const Bytes good = Image(t);

    // Four images that must each be refused: one spare trailing byte, a field offset past the
    // 9-byte record, huge counts with no bytes behind them, and 308 definitions with none present.
    Bytes longer = good;
    longer.push_back(0);
    Bytes fieldPastRecord = good;
    fieldPastRecord[12 + 35] = 0x20;  // offset of B (defined first) now lies past the record
    Bytes hugeCounts = hex("01 00 00 00  FF FF FF 7F  FF FF FF 7F");
    Bytes tooManyFields = hex("34 01 00 00  00 00 00 00  01 00 00 00");  // 308 definitions

    TVelMemTable target;
    Fill(target, std::string_view("X"), std::string_view("Y"), {42});
    // After each refusal the target still holds its one record with Y = 42, so a refused load
    // changes nothing already loaded.
    for (const Bytes* bad : {&longer, &fieldPastRecord, &hugeCounts, &tooManyFields}) {
        EXPECT_FALSE(target.LoadFromStream(TMemoryStream(*bad)));
        EXPECT_EQ(target.RecordCount(), 1);
        EXPECT_EQ(target.GetAsInteger("Y"), 42);
    }
}

TEST(MemTable, CursorStopsAtBothEnds)
{
    TVelMemTable t;
    Fill(t, std::string_view("A"), std::string_view("B"), {1, 2, 3});
    // Next past the last record sets Eof; a further Next leaves RecNo at 3, one past the last
    // index 2, and MoveBy(-10) stops at -1 with Bof set.
    t.Last();
    t.Next();
    EXPECT_TRUE(t.Eof());
    t.Next();
    EXPECT_EQ(t.RecNo(), 3);
    t.Prior();
    EXPECT_EQ(t.GetAsInteger(1), 3);
    t.MoveBy(-10);
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), -1);

    t.SetRecNo(1);
    t.Delete();
    EXPECT_EQ(t.GetAsInteger(1), 3);  // the same index now holds the next record
    t.Delete();
    EXPECT_EQ(t.GetAsInteger(1), 1);  // the last went: the new last is current

    t.PutAsInteger(1, 9);  // not appending or editing: nothing happens
    EXPECT_EQ(t.GetAsInteger(1), 1);
    t.Edit();
    t.PutAsInteger(1, 9);
    t.Post();
    EXPECT_EQ(t.GetAsInteger(1), 9);
}

TEST(MemTable, FilterMovesAmongItsMatchesAsEachTableDoes)
{
    const auto check = [](auto& t, int afterLastNext) {
        // Each record is handed to OnCompareRecord with the tag given; here it matches when B
        // divides by the tag, so tag 3 matches B = 3 and 6.
        t.OnCompareRecord = [&t](int tag, bool& matched) {
            matched = t.GetAsInteger(1) % tag == 0;
        };
        // SetFilter returns the number of matches and moves to the first of them.
        EXPECT_EQ(t.SetFilter(3), 2);
        EXPECT_EQ(t.GetAsInteger(1), 3);
        t.GotoFilteredNext();
        EXPECT_EQ(t.GetAsInteger(1), 6);
        t.GotoFilteredNext();
        // A second GotoFilteredNext has no match left, and the two tables end in different places,
        // as the calls below show.
        EXPECT_EQ(t.RecNo(), afterLastNext);
        // Locate asks the same callback with its own tag: 5 finds B = 5 at index 4.
        EXPECT_TRUE(t.Locate(5));
        EXPECT_EQ(t.RecNo(), 4);
        // No B divides by 7, so the count is 0 and the cursor ends past the end.
        EXPECT_EQ(t.SetFilter(7), 0);
        EXPECT_TRUE(t.Eof());
    };
    TVelMemTable vel;
    Fill(vel, std::string_view("A"), std::string_view("B"), {1, 2, 3, 4, 5, 6});
    check(vel, 6);  // past the last record
    TMBTable2 mb;
    Fill(mb, std::u16string_view(u"A"), std::u16string_view(u"B"), {1, 2, 3, 4, 5, 6});
    check(mb, 5);  // stays on the last match
}

TEST(MemTable, BothTablesTravelAsParcelGoods)
{
    TVelMemTable vel;
    Fill(vel, std::string_view("A"), std::string_view("B"), {5, 6});
    TMBTable2 mb;
    Fill(mb, std::u16string_view(u"A"), std::u16string_view(u"B"), {7});
    TVelParcel parcel;
    ASSERT_TRUE(PutMTabGoods(parcel, "Vel", vel));
    ASSERT_TRUE(PutMBTableGoods(parcel, "MB", mb));
    // 12 header bytes, two 40-byte definitions and two records of 9 bytes (A 5 + B 4): 110 bytes.
    EXPECT_EQ(parcel.GetBinaryGoods("Vel").size(), 12u + 80u + 2u * 9u);

    TVelMemTable velBack;
    TMBTable2 mbBack;
    ASSERT_TRUE(GetMTabGoods(parcel, "Vel", velBack));
    velBack.Last();
    EXPECT_EQ(velBack.GetAsInteger(1), 6);
    ASSERT_TRUE(GetMBTableGoods(parcel, "MB", mbBack));
    EXPECT_EQ(mbBack.GetAsInteger(u"b"), 7);
    // Reading the UTF-16 table's image as the other kind fails, and unlike the refused
    // LoadFromStream calls above, it leaves velBack closed.
    EXPECT_FALSE(GetMTabGoods(parcel, "MB", velBack));  // another table's image does not add up
    EXPECT_FALSE(velBack.Active());
    // A name the parcel does not hold also gives false.
    EXPECT_FALSE(GetMBTableGoods(parcel, "None", mbBack));

    TVelMemTable closed;
    // A table never opened cannot be put as goods.
    EXPECT_FALSE(PutMTabGoods(parcel, "Closed", closed));
}

}  // namespace
}  // namespace marlox
