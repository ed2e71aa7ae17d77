// The cursor, record changes and field values of a dataset.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/FieldConvert.h"

namespace marlox {
namespace {

using enum TFieldType;

// Builds an open client dataset whose ids run 1, 2, … in the order of names. An empty list gives
// an open, empty dataset.
TClientDataSet Names(std::initializer_list<const char*> names)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("id", ftInteger, 0, true);
    cds.FieldDefs().Add("name", ftWideString, 20);
    cds.CreateDataSet();
    std::int64_t id = 1;
    for (const char* n : names)
        cds.AppendRow({id++, std::string(n)});
    return cds;
}

// Walks the whole dataset from First, leaving the cursor on the last record with Eof set.
std::vector<std::string> Column(TDataSetCore& ds, const char* field)
{
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        out.push_back(ds.FieldByName(field).AsString());
    return out;
}

TEST(DataSetCursor, WalksForwardAndBack)
{
    TClientDataSet cds = Names({"甲", "乙", "丙"});
    EXPECT_EQ(Column(cds, "name"), (std::vector<std::string>{"甲", "乙", "丙"}));
    EXPECT_EQ(cds.RecNo(), 3);  // Next past the last record stays on it with Eof set

    cds.Last();
    // Last also sets Eof, and the following Prior clears it.
    EXPECT_TRUE(cds.Eof());
    cds.Prior();
    EXPECT_EQ(cds.FieldByName("name").AsString(), "乙");
    EXPECT_FALSE(cds.Bof());
    cds.Prior();
    cds.Prior();
    // A Prior on record 1 stays there and sets Bof.
    EXPECT_TRUE(cds.Bof());
    EXPECT_EQ(cds.RecNo(), 1);

    // MoveBy returns how far it actually moved. From record 1 of 3, a move of 5 stops after 2;
    // from record 3, a move of -9 stops after -2.
    EXPECT_EQ(cds.MoveBy(5), 2);
    EXPECT_TRUE(cds.Eof());
    EXPECT_EQ(cds.MoveBy(-9), -2);
    EXPECT_TRUE(cds.Bof());
    // A record number past the end throws here rather than being ignored.
    EXPECT_THROW(cds.SetRecNo(4), EDataSetError);
}

TEST(DataSetCursor, EmptyAndClosedDatasets)
{
    TClientDataSet cds = Names({});
    cds.First();
    EXPECT_TRUE(cds.Eof());
    EXPECT_TRUE(cds.Bof());
    // With no records, both Bof and Eof are set and RecNo is 0.
    EXPECT_EQ(cds.RecNo(), 0);
    EXPECT_TRUE(cds.FieldByName("name").IsNull());
    // There is no current record, so Edit and Delete throw.
    EXPECT_THROW(cds.Edit(), EDataSetError);
    EXPECT_THROW(cds.Delete(), EDataSetError);

    cds.Close();
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(cds.FieldDefs().Count(), 2);  // definitions survive a close
    // While closed, navigating, reading fields and saving all throw.
    EXPECT_THROW(cds.First(), EDataSetError);
    EXPECT_THROW(cds.FieldByName("name"), EDataSetError);
    EXPECT_THROW(cds.SaveToBytes(), EDataSetError);
    EXPECT_THROW(cds.Open(), EDataSetError);

    TClientDataSet none;
    // CreateDataSet needs at least one field definition.
    EXPECT_THROW(none.CreateDataSet(), EDataSetError);
}

TEST(DataSetCursor, AppendInsertEditDelete)
{
    TClientDataSet cds = Names({"a", "c"});
    cds.SetRecNo(2);
    // Insert places the new record before the current one, so after posting it sits at position 2,
    // between "a" and "c".
    cds.Insert();
    cds.FieldByName("id").SetAsInteger(9);
    cds.FieldByName("name").SetAsString("b");
    cds.Post();
    EXPECT_EQ(cds.RecNo(), 2);
    cds.Append();
    cds.FieldByName("id").SetAsInteger(10);
    // Navigating away posts the pending record.
    cds.First();
    EXPECT_EQ(cds.State(), TDataSetState::dsBrowse);
    // The appended record was posted with no name, and a null reads as an empty string.
    EXPECT_EQ(Column(cds, "name"), (std::vector<std::string>{"a", "b", "c", ""}));

    cds.SetRecNo(1);
    cds.Edit();
    cds.FieldByName("name").SetAsString("A");
    // While the edit is pending, OldValue still gives the stored value; Cancel then brings it
    // back.
    EXPECT_EQ(cds.FieldByName("name").OldValue(), TFieldValue(std::string("a")));
    cds.Cancel();
    EXPECT_EQ(cds.FieldByName("name").AsString(), "a");

    cds.SetRecNo(4);
    cds.Delete();
    EXPECT_EQ(cds.RecNo(), 3);  // the last record was removed: the new last is current
    cds.SetRecNo(1);
    // Deleting the first record makes the following record current.
    cds.Delete();
    EXPECT_EQ(cds.FieldByName("name").AsString(), "b");
    EXPECT_EQ(cds.RecordCount(), 2);

    // Appending and then deleting before posting leaves nothing behind.
    cds.Append();
    // In dsInsert, Delete discards the unposted record instead of deleting a stored one.
    cds.Delete();
    EXPECT_EQ(cds.RecordCount(), 2);
}

TEST(DataSetCursor, RequiredFieldsAndSettersOutsideEdit)
{
    TClientDataSet cds = Names({"a"});
    // Field setters throw unless the dataset is in Edit or Insert state.
    EXPECT_THROW(cds.FieldByName("name").SetAsString("x"), EDataSetError);
    cds.Append();
    cds.FieldByName("name").SetAsString("b");
    // The required id is still null, so Post throws.
    EXPECT_THROW(cds.Post(), EDataSetError);
    EXPECT_EQ(cds.State(), TDataSetState::dsInsert);  // still there to be completed
    cds.FieldByName("id").SetAsInteger(2);
    cds.Post();
    EXPECT_EQ(cds.RecordCount(), 2);

    // AppendRow checks required fields and the value count: a null id or one value too many
    // throws, and nothing is appended.
    EXPECT_THROW(cds.AppendRow({TFieldValue{}, std::string("no id")}), EDataSetError);
    EXPECT_THROW(cds.AppendRow({std::int64_t{1}, std::string("x"), std::string("extra")}),
                 EDataSetError);
    EXPECT_EQ(cds.RecordCount(), 2);
}

TEST(DataSetCursor, Locate)
{
    TClientDataSet cds = Names({"Zhang San", "李四", "Wang"});
    // By default Locate needs an exact, case-sensitive match and moves the cursor to the record
    // found.
    EXPECT_TRUE(cds.Locate("name", std::string("李四")));
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_FALSE(cds.Locate("name", std::string("zhang san")));
    EXPECT_EQ(cds.RecNo(), 2);  // a miss leaves the cursor
    EXPECT_TRUE(
        cds.Locate("name", std::string("zhang"), {.CaseInsensitive = true, .PartialKey = true}));
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_TRUE(cds.Locate("ID", std::string("3")));  // the key is converted to the field's type
    EXPECT_EQ(cds.RecNo(), 3);
    // A key that cannot be converted to the field's type simply misses, while an unknown field
    // name throws. The lookup of "ID" shows that field names match without regard to case.
    EXPECT_FALSE(cds.Locate("id", std::string("three")));
    EXPECT_THROW(cds.Locate("nope", std::int64_t{1}), EDataSetError);
}

// ---- values ---------------------------------------------------------------------------------

// A field of one type; size and precision as FieldDefs takes them.
struct FieldSpec {
    // For the decimal types, size is the number of decimals and precision the digit count, as the
    // DecimalTooMany cases show.
    TFieldType type;
    int size = 0;
    int precision = 0;

    // Builds a definition for a field named "f" that is not required.
    TFieldDef Def() const { return {"f", type, size, precision, false}; }
};

struct SetCase {
    const char* name;
    FieldSpec field;
    TFieldValue in;
    const char* asString;  // what AsString reads back
};

class FieldValueSet : public ::testing::TestWithParam<SetCase> {};

// Each case appends one record, sets field 0 through SetValue and posts, so the conversion on
// writing and AsString's formatting are checked together.
TEST_P(FieldValueSet, ConvertsToTheFieldType)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(GetParam().field.Def());
    cds.CreateDataSet();
    cds.Append();
    cds.Fields(0).SetValue(GetParam().in);
    cds.Post();
    EXPECT_EQ(cds.Fields(0).AsString(), GetParam().asString);
}

// Some cases in the list below: the spaces around " 42 " are trimmed. ftSingle keeps single
// precision, so 0.1 reads back with its float rounding. The decimal keeps all four decimals but
// loses its leading zeros, and "-0.00" loses its sign. Only whole seconds are shown for a
// date-time. Empty text stores null. A wide-string size counts characters, so two CJK characters
// fit in size 2.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FieldValueSet,
    ::testing::Values(
        SetCase{"IntFromText", {ftInteger}, std::string(" 42 "), "42"},
        SetCase{"IntFromIntegralFloat", {ftSmallint}, -3.0, "-3"},
        SetCase{"BoolFromText", {ftBoolean}, std::string("true"), "True"},
        SetCase{"FloatFromInt", {ftFloat}, std::int64_t{7}, "7"},
        SetCase{"SingleRounds", {ftSingle}, 0.1, "0.10000000149011612"},
        SetCase{"DecimalExact",
                {ftFMTBcd, 4, 20},
                std::string("-0012345678901234.5600"),
                "-12345678901234.5600"},
        SetCase{"DecimalNegativeZero", {ftBCD, 2, 10}, std::string("-0.00"), "0.00"},
        SetCase{"DecimalFromFloat", {ftBCD, 2, 10}, 0.1, "0.1"},
        SetCase{"DateDropsTime", {ftDate}, std::string("2024-02-29 18:30"), "2024-02-29"},
        SetCase{"TimeDropsDate", {ftTime}, std::string("2024-02-29 18:30:05"), "18:30:05"},
        SetCase{"DateTimeWithMillis",
                {ftDateTime},
                std::string("2023-12-31T23:59:59.999"),
                "2023-12-31 23:59:59"},
        SetCase{"EmptyTextClearsDate", {ftDateTime}, std::string(""), ""},
        SetCase{"TextFromInt", {ftString, 5}, std::int64_t{12345}, "12345"},
        SetCase{"ChineseCountsCharacters", {ftWideString, 2}, std::string("中文"), "中文"},
        SetCase{"BlobFromText", {ftBlob}, std::string("raw\x01"), "raw\x01"}),
    [](const auto& info) { return info.param.name; });

struct RefuseCase {
    const char* name;
    FieldSpec field;
    TFieldValue in;
};

class FieldValueRefusal : public ::testing::TestWithParam<RefuseCase> {};

// The refused value throws, and the new record's field is still null afterwards.
TEST_P(FieldValueRefusal, KeepsTheOldValue)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(GetParam().field.Def());
    cds.CreateDataSet();
    cds.Append();
    EXPECT_THROW(cds.Fields(0).SetValue(GetParam().in), EDataSetError);
    EXPECT_TRUE(cds.Fields(0).IsNull());
}

// Some cases in the list below: 32768 is one past the smallint range. "1234.5" needs 4 + 2 = 6
// digits where precision allows 5, and "1.005" has three decimals where two are allowed. Three
// characters do not fit in size 2. Exponent notation is refused for decimals. 1e300 is outside the
// single range, and three bytes overflow a two-byte VarBytes field.
INSTANTIATE_TEST_SUITE_P(
    Faults, FieldValueRefusal,
    ::testing::Values(RefuseCase{"SmallintOverflow", {ftSmallint}, std::int64_t{32768}},
                      RefuseCase{"ByteNegative", {ftByte}, std::int64_t{-1}},
                      RefuseCase{"IntFromFraction", {ftInteger}, 1.5},
                      RefuseCase{"IntFromWord", {ftInteger}, std::string("12abc")},
                      RefuseCase{"TextTooLong", {ftWideString, 2}, std::string("三个字")},
                      RefuseCase{"TextNotUtf8", {ftMemo}, std::string("\xC3\x28")},
                      RefuseCase{"DecimalTooManyDecimals", {ftBCD, 2, 10}, std::string("1.005")},
                      RefuseCase{"DecimalTooManyDigits", {ftBCD, 2, 5}, std::string("1234.5")},
                      RefuseCase{"DecimalNotANumber", {ftBCD, 2, 10}, std::string("1e5")},
                      RefuseCase{"DecimalInfinite", {ftFMTBcd}, INFINITY},
                      RefuseCase{"DateBad", {ftDate}, std::string("2023-02-30")},
                      RefuseCase{"DateNaN", {ftDateTime}, NAN},
                      RefuseCase{"SingleOverflow", {ftSingle}, 1e300},
                      RefuseCase{"VarBytesTooLong", {ftVarBytes, 2}, TBytes{1, 2, 3}},
                      RefuseCase{"BoolFromBytes", {ftBoolean}, TBytes{1}}),
    [](const auto& info) { return info.param.name; });

// Text fields take well-formed UTF-8 only; the cases sit on the edges of the fast paths (eight
// ASCII bytes at a time, the common three-byte form).
TEST(FieldValueText, Utf8Check)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"plain ascii, longer than eight", true},
        {"某某科技有限公司", true},
        {"abcdefg\xE4\xB8\x80", true},                     // 一 after seven ASCII bytes
        {"\xE0\xA0\x80 \xED\x9F\xBF \xEF\xBF\xBF", true},  // U+0800, U+D7FF, U+FFFF
        {"\xF0\x9F\x98\x80 \xC2\xA9", true},               // four and two bytes
        {"\xE4\xB8", false},                               // cut at the end
        {"\xE4\xB8\x28 after", false},                     // third byte no continuation
        {"\xE4\x28\x80", false},                           // second byte no continuation
        {"\xE0\x80\x80", false},                           // overlong
        {"\xED\xA0\x80", false},                           // surrogate
        {"\xF4\x90\x80\x80", false},                       // past U+10FFFF
        {"12345678\x80", false},                           // stray continuation after ASCII
        {"\xC0\xAF", false},                               // overlong two bytes
        // Two three-byte sequences read from one eight-byte word, and what only looks like them.
        {"中文中文中文", true},
        {"\xE0\xA0\x80\xED\x9F\xBF\xE4\xB8", false},  // valid pair, cut third sequence
        {"\xE4\xB8\xAD\xE0\x80\x80xy", false},        // overlong second sequence
        {"\xE4\xB8\xAD\xED\xA0\x80xy", false},        // surrogate second sequence
        {"\xED\xA0\x80\xE4\xB8\xADxy", false},        // surrogate first sequence
        {"\xE4\xB8\xAD\xE4\xB8\xAD\xBF\x80", false},  // stray continuations after a pair
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80x", true},      // a pair's look-alike with four bytes
    };
    // Calls the checker directly; a failing case prints its text.
    for (const Case& c : cases)
        EXPECT_EQ(detail::IsUtf8(c.text), c.valid) << c.text;
}

TEST(FieldValueRead, GettersAcrossTypes)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("big", ftLargeint);
    cds.FieldDefs().AddDecimal("fee", ftFMTBcd, 20, 2);
    cds.FieldDefs().Add("code", ftString, 10);
    cds.FieldDefs().Add("when", ftDateTime);
    cds.CreateDataSet();
    // The values are converted as they are appended: text to the decimal and a double to the
    // date-time. The empty row at 590 is all nulls, which is allowed because no field is required.
    cds.AppendRow(
        {std::int64_t{5'000'000'000}, std::string("-7.99"), std::string("abc"), 45000.75});
    cds.AppendRow({});
    cds.First();
    EXPECT_EQ(cds.FieldByName("big").AsLargeInt(), 5'000'000'000);
    // Five billion does not fit AsInteger's range, while AsLargeInt reads it.
    EXPECT_THROW(cds.FieldByName("big").AsInteger(), EDataSetError);
    EXPECT_EQ(cds.FieldByName("fee").AsLargeInt(), -7);  // the whole part, cut toward zero
    EXPECT_DOUBLE_EQ(cds.FieldByName("fee").AsFloat(), -7.99);
    EXPECT_THROW(cds.FieldByName("code").AsInteger(), EDataSetError);
    EXPECT_THROW(cds.FieldByName("big").AsBytes(), EDataSetError);
    // The date-time is a day count: the .75 part is 18:00, and AsInteger returns the whole day,
    // 45000.
    EXPECT_EQ(cds.FieldByName("when").AsString(), "2023-03-15 18:00:00");
    EXPECT_EQ(cds.FieldByName("when").AsInteger(), 45000);
    cds.Next();  // nulls read as zero values
    EXPECT_EQ(cds.FieldByName("big").AsLargeInt(), 0);
    EXPECT_EQ(cds.FieldByName("fee").AsString(), "");
    EXPECT_EQ(cds.FieldByName("when").AsDateTime(), 0.0);
    // A null boolean reads as false.
    EXPECT_FALSE(cds.FieldByName("code").AsBoolean());
}

TEST(FieldDefinitions, RefusesBadDefinitions)
{
    TFieldDefs defs;
    defs.Add("Name", ftString, 10);
    // Field names must be unique regardless of case, non-empty and shorter than 256 characters.
    // Unknown types, ftADT and negative sizes are refused, and no refused definition is added.
    EXPECT_THROW(defs.Add("NAME", ftInteger), EDataSetError);
    EXPECT_THROW(defs.Add("", ftInteger), EDataSetError);
    EXPECT_THROW(defs.Add(std::string(256, 'x'), ftInteger), EDataSetError);
    EXPECT_THROW(defs.Add("t", ftUnknown), EDataSetError);
    EXPECT_THROW(defs.Add("t", static_cast<TFieldType>(26)), EDataSetError);  // ftADT
    EXPECT_THROW(defs.Add("t", ftString, -1), EDataSetError);
    EXPECT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs.IndexOf("name"), 0);
}

}  // namespace
}  // namespace marlox
