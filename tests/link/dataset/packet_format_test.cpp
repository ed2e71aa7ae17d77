// The packet bytes, checked against packets written down by hand from FORMAT.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataPacket.h"
#include "tests/link/task/TestBytes.h"

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using enum TFieldType;

Bytes Hex(std::string_view text)
{
    const std::string bytes = test::Hex(text);
    return {bytes.begin(), bytes.end()};
}

// The example of FORMAT.md.
const Bytes kPersonPacket =
    Hex("4D 58 43 44  01 00  00 00  03 00 00 00  02 00 00 00"
        "02 69 64  03  01  00 00 00 00  00 00 00 00"
        "04 6E 61 6D 65  01  00  0A 00 00 00  00 00 00 00"
        "03 66 65 65  08  00  02 00 00 00  0A 00 00 00"
        "00  00  01 00 00 00  06 00 00 00 E5 BC A0 E4 B8 89  05 00 00 00 31 32 2E 35 30"
        "00  06  FE FF FF FF");

TFieldDefs PersonFields()
{
    TFieldDefs f;
    f.Add("id", ftInteger, 0, true);
    f.Add("name", ftString, 10);
    f.AddDecimal("fee", ftBCD, 10, 2);
    return f;
}

TEST(DataPacketFormat, WritesTheDocumentedExample)
{
    TClientDataSet cds;
    cds.FieldDefs() = PersonFields();
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{1}, std::string("张三"), std::string("12.50")});
    cds.AppendRow({std::int64_t{-2}});
    EXPECT_EQ(cds.SaveToBytes(), kPersonPacket);

    TPacketWriter w(TPacketKind::ClientDataSet, PersonFields());
    w.AddRow(std::vector<TFieldValue>{1.0, std::string("张三"),
                                      std::string("012.50")});  // converted on the way in
    w.AddRow(std::vector<TFieldValue>{std::string("-2"), TFieldValue{}, TFieldValue{}});
    EXPECT_EQ(w.Finish(), kPersonPacket);
    EXPECT_THROW(w.AddRow(std::vector<TFieldValue>{1.0}), EDataSetError);
}

TEST(DataPacketWriter, RefusesWhatDoesNotFitAndStaysWhole)
{
    TPacketWriter w(TPacketKind::ClientDataSet, PersonFields());
    w.AddRow(std::vector<TFieldValue>{std::int64_t{1}, std::string("张三"), std::string("12.50")});
    // A bad value in the middle of a row leaves no half record behind.
    EXPECT_THROW(
        w.AddRow(std::vector<TFieldValue>{std::int64_t{3}, std::string("far too long a name")}),
        EDataSetError);
    const std::vector<TFieldValue> original{std::int64_t{5}};
    EXPECT_THROW(w.AddRow(std::vector<TFieldValue>{std::int64_t{5}}, TUpdateStatus::usModified),
                 EDataSetError);
    EXPECT_THROW(
        w.AddRow(std::vector<TFieldValue>{std::int64_t{5}}, TUpdateStatus::usInserted, &original),
        EDataSetError);
    w.AddRow(std::vector<TFieldValue>{std::int64_t{-2}});
    EXPECT_EQ(w.RowCount(), 2u);
    EXPECT_EQ(w.Finish(), kPersonPacket);
}

// Value by value (as the server packs a query's rows): the documented example's bytes; a value
// given as text is converted as AddRow converts it; fields not put are null.
TEST(DataPacketWriter, ValueByValueWritesTheDocumentedExample)
{
    TPacketWriter w(TPacketKind::ClientDataSet, PersonFields());
    w.BeginRow();
    w.PutValue(std::int64_t{1});
    w.PutText("张三");
    w.PutText("012.50");  // canonical on the way in
    w.EndRow();
    w.BeginRow();
    w.PutText("-2");
    w.EndRow();
    EXPECT_EQ(w.RowCount(), 2u);
    EXPECT_EQ(w.Finish(), kPersonPacket);
}

// Bytes given as text (a blob read from the database) are written as they stand, as the same
// bytes given as a value are, and a sized bytes field still refuses more than its size.
TEST(DataPacketWriter, BytesGivenAsTextAreWrittenAsTheyStandAndChecked)
{
    TFieldDefs fields;
    fields.Add("b", ftVarBytes, 4);
    fields.Add("c", ftBlob);
    const Bytes expected = Hex("4D 58 43 44  01 00  00 00  02 00 00 00  01 00 00 00"
                               "01 62  0D  00  04 00 00 00  00 00 00 00"
                               "01 63  0F  00  00 00 00 00  00 00 00 00"
                               "00  00  03 00 00 00 00 FF 41  02 00 00 00 01 02");
    TPacketWriter asText(TPacketKind::ClientDataSet, fields);
    asText.BeginRow();
    asText.PutText(std::string_view("\x00\xFF\x41", 3));
    asText.PutText(std::string_view("\x01\x02", 2));
    asText.EndRow();
    EXPECT_EQ(asText.Finish(), expected);

    TPacketWriter asValues(TPacketKind::ClientDataSet, fields);
    asValues.AddRow(std::vector<TFieldValue>{TBytes{0x00, 0xFF, 0x41}, TBytes{0x01, 0x02}});
    EXPECT_EQ(asValues.Finish(), expected);

    TPacketWriter tooLong(TPacketKind::ClientDataSet, fields);
    tooLong.BeginRow();
    EXPECT_THROW(tooLong.PutText("12345"), EDataSetError);
    EXPECT_THROW(tooLong.AddRow(std::vector<TFieldValue>{TBytes(5, 0x41)}), EDataSetError);
}

// A value that does not fit drops the record begun and nothing else; a record begun and not
// ended, or one with more values than fields, is refused.
TEST(DataPacketWriter, ValueByValueRefusalDropsTheRecordBegun)
{
    TPacketWriter w(TPacketKind::ClientDataSet, PersonFields());
    w.BeginRow();
    w.PutValue(std::int64_t{1});
    w.PutText("张三");
    w.PutText("12.50");
    w.EndRow();
    const Bytes before(w.Bytes().begin(), w.Bytes().end());

    w.BeginRow();
    w.PutValue(std::int64_t{3});
    EXPECT_THROW(w.PutText("far too long a name"), EDataSetError);
    EXPECT_THROW(w.PutText("x"), EDataSetError);  // no record begun any more
    EXPECT_EQ(Bytes(w.Bytes().begin(), w.Bytes().end()), before);
    w.BeginRow();
    EXPECT_THROW(w.PutValue(std::int64_t{1} << 40), EDataSetError);  // out of ftInteger's range
    EXPECT_EQ(Bytes(w.Bytes().begin(), w.Bytes().end()), before);

    w.BeginRow();
    w.PutNull();
    w.PutNull();
    w.PutNull();
    EXPECT_THROW(w.PutNull(), EDataSetError);  // a fourth value
    EXPECT_THROW(w.EndRow(), EDataSetError);
    EXPECT_EQ(w.RowCount(), 1u);

    w.BeginRow();
    EXPECT_THROW(w.BeginRow(), EDataSetError);
    EXPECT_THROW(w.AddRow(std::vector<TFieldValue>{std::int64_t{9}}), EDataSetError);
    EXPECT_THROW(w.FinishInPlace(), EDataSetError);
    w.PutValue(std::int64_t{-2});
    w.EndRow();
    EXPECT_EQ(w.Finish(), kPersonPacket);
}

// A builder that counts its memory is told the buffer the packet holds when it starts to watch,
// then each growth before it is made and the buffer left behind once it is freed; when it
// refuses, the record being added is dropped and the packet stays as it was, whichever way the
// record comes. A large packet's bytes are told a step ahead of its size, not its doubled room.
TEST(DataPacketWriter, AGrowthCheckSeesEachGrowthFirstAndItsRefusalDropsTheRecord)
{
    for (const bool valueByValue : {false, true}) {
        SCOPED_TRACE(valueByValue);
        TPacketWriter w(TPacketKind::ClientDataSet, PersonFields());
        std::vector<std::pair<std::size_t, std::size_t>> growths;
        bool refuse = false;
        w.OnGrowth([&](std::size_t grown, std::size_t freed) {
            if (refuse)
                throw std::runtime_error("no room");
            growths.emplace_back(grown, freed);
        });
        const auto add = [&] {
            if (!valueByValue) {
                w.AddRow(std::vector<TFieldValue>{std::int64_t{7}, std::string("王五"), 1.5});
                return;
            }
            w.BeginRow();
            w.PutValue(std::int64_t{7});
            w.PutText("王五");
            w.PutText("1.50");
            w.EndRow();
        };
        // The buffer the header took is told first, so that its freeing later is of a buffer told.
        ASSERT_EQ(growths.size(), 1u);
        EXPECT_EQ(growths.front(), std::make_pair(std::size_t{64} << 10, std::size_t{0}));
        for (int i = 0; i < 100'000 && growths.size() == 1; ++i)
            add();
        ASSERT_EQ(growths.size(), 3u);
        EXPECT_EQ(growths[1], std::make_pair(std::size_t{128} << 10, std::size_t{0}));
        EXPECT_EQ(growths[2], std::make_pair(std::size_t{0}, std::size_t{64} << 10));
        EXPECT_GE(w.Size(), std::size_t{64} << 10);

        refuse = true;
        for (int i = 0; i < 100'000; ++i) {
            const Bytes before(w.Bytes().begin(), w.Bytes().end());
            const std::uint32_t rows = w.RowCount();
            try {
                add();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "no room");
                EXPECT_EQ(Bytes(w.Bytes().begin(), w.Bytes().end()), before);
                EXPECT_EQ(w.RowCount(), rows);
                break;
            }
        }
        refuse = false;
        add();
        ASSERT_GE(growths.size(), 5u);
        EXPECT_EQ(growths[growths.size() - 2],
                  std::make_pair(std::size_t{256} << 10, std::size_t{0}));
        EXPECT_EQ(growths.back(), std::make_pair(std::size_t{0}, std::size_t{128} << 10));

        for (int i = 0; i < 1'000'000 && w.Size() < (std::size_t{5} << 20); ++i)
            add();
        std::size_t told = 0;
        for (const auto& [grown, freed] : growths)
            told = told + grown - freed;
        EXPECT_GE(told, w.Size());
        EXPECT_LE(told, w.Size() + w.Size() / 8 + (std::size_t{1} << 20) + 64) << w.Size();
    }
}

TEST(DataPacketFormat, ReadsTheDocumentedExample)
{
    TClientDataSet cds;
    cds.LoadFromBytes(kPersonPacket);
    ASSERT_EQ(cds.FieldCount(), 3);
    EXPECT_EQ(cds.FieldDefs()[0], (TFieldDef{"id", ftInteger, 0, 0, true}));
    EXPECT_EQ(cds.FieldDefs()[2], (TFieldDef{"fee", ftBCD, 2, 10, false}));
    ASSERT_EQ(cds.RecordCount(), 2);
    cds.First();
    EXPECT_EQ(cds.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(cds.FieldByName("name").AsString(), "张三");
    EXPECT_EQ(cds.FieldByName("fee").AsString(), "12.50");
    cds.Next();
    EXPECT_EQ(cds.FieldByName("id").AsInteger(), -2);
    EXPECT_TRUE(cds.FieldByName("name").IsNull());
    EXPECT_TRUE(cds.FieldByName("fee").IsNull());
}

/// Reads `packet` through the stream reader, its bytes becoming final `piece` at a time.
detail::TPacketContents ReadInPieces(const Bytes& packet, std::size_t piece)
{
    auto arena = std::make_shared<const Bytes>(packet);
    detail::TPacketStreamReader reader(*arena);
    for (std::size_t ready = 0; ready < packet.size(); ready += piece)
        reader.Advance(ready);
    return reader.Finish(arena);
}

/// Every record's values, decoded.
std::vector<std::vector<TFieldValue>> ValuesOfAll(const detail::TPacketContents& contents)
{
    std::vector<std::vector<TFieldValue>> out;
    for (const auto& record : contents.records)
        out.push_back(detail::ValuesOf(record, contents.fields));
    return out;
}

// Bytes becoming final a few at a time (a packet being decompressed) read as the whole packet
// does: the documented example, and a packet of many records in pieces that split records,
// values and the field definitions anywhere.
TEST(DataPacketFormat, ReadsAPacketWhoseBytesArriveInPieces)
{
    for (std::size_t piece = 1; piece <= kPersonPacket.size(); ++piece) {
        SCOPED_TRACE(piece);
        const auto contents = ReadInPieces(kPersonPacket, piece);
        EXPECT_EQ(contents.fields, PersonFields());
        EXPECT_EQ(ValuesOfAll(contents),
                  (std::vector<std::vector<TFieldValue>>{
                      {std::int64_t{1}, std::string("张三"), std::string("12.50")},
                      {std::int64_t{-2}, TFieldValue{}, TFieldValue{}}}));
    }

    TPacketWriter w(TPacketKind::FDMemTable, PersonFields());
    for (int i = 0; i < 3000; ++i)
        w.AddRow(std::vector<TFieldValue>{std::int64_t{i}, "参会人" + std::to_string(i),
                                          i % 3 == 0 ? TFieldValue{} : TFieldValue{"1.5"}});
    const Bytes packet = w.Finish();
    const auto whole = detail::ReadPacket(packet);
    for (std::size_t piece : {7, 100, 4096, 65536}) {
        SCOPED_TRACE(piece);
        const auto contents = ReadInPieces(packet, piece);
        EXPECT_EQ(contents.kind, TPacketKind::FDMemTable);
        ASSERT_EQ(contents.records.size(), 3000u);
        EXPECT_EQ(ValuesOfAll(contents), ValuesOfAll(whole));
    }
}

TEST(DataPacketFormat, EveryFixedWidthEncoding)
{
    const Bytes packet = Hex("4D 58 46 4D 01 00 00 00 08 00 00 00 01 00 00 00"
                             "01 73 2B 00 00 00 00 00 00 00 00 00"        // s    ftShortint
                             "01 77 04 00 00 00 00 00 00 00 00 00"        // w    ftWord
                             "02 6C 77 2A 00 00 00 00 00 00 00 00 00"     // lw   ftLongWord
                             "03 62 69 67 19 00 00 00 00 00 00 00 00 00"  // big  ftLargeint
                             "01 62 05 00 00 00 00 00 00 00 00 00"        // b    ftBoolean
                             "01 66 33 00 00 00 00 00 00 00 00 00"        // f    ftSingle
                             "02 64 74 0B 00 00 00 00 00 00 00 00 00"     // dt   ftDateTime
                             "01 70 0F 00 00 00 00 00 00 00 00 00"        // p    ftBlob
                             "00 00"
                             "FF  FF FF  00 28 6B EE  FF FF FF FF FF FF FF FF  01  00 00 C0 3F"
                             "00 00 00 00 00 00 F8 3F  02 00 00 00 00 FF");
    TFDMemTable table;
    table.FieldDefs().Add("s", ftShortint);
    table.FieldDefs().Add("w", ftWord);
    table.FieldDefs().Add("lw", ftLongWord);
    table.FieldDefs().Add("big", ftLargeint);
    table.FieldDefs().Add("b", ftBoolean);
    table.FieldDefs().Add("f", ftSingle);
    table.FieldDefs().Add("dt", ftDateTime);
    table.FieldDefs().Add("p", ftBlob);
    table.CreateDataSet();
    table.AppendRow({std::int64_t{-1}, std::int64_t{65535}, std::int64_t{4000000000},
                     std::int64_t{-1}, true, 1.5, 1.5, TBytes{0x00, 0xFF}});
    EXPECT_EQ(table.SaveToBytes(), packet);

    TFDMemTable back;
    back.LoadFromBytes(packet);
    EXPECT_EQ(back.FieldByName("lw").AsLargeInt(), 4000000000);
    EXPECT_EQ(back.FieldByName("s").AsInteger(), -1);
    EXPECT_EQ(back.FieldByName("dt").AsString(), "1899-12-31 12:00:00");
    EXPECT_EQ(back.FieldByName("p").AsBytes(), (TBytes{0x00, 0xFF}));
}

// One integer field "n"; records 1, 2, 3 merged, then 2 edited to 20, 3 deleted, 4 appended.
TClientDataSet ChangedNumbers()
{
    TClientDataSet cds;
    cds.FieldDefs().Add("n", ftInteger);
    cds.CreateDataSet();
    for (std::int64_t n : {1, 2, 3})
        cds.AppendRow({n});
    cds.SetRecNo(2);
    cds.Edit();
    cds.FieldByName("n").SetAsInteger(20);
    cds.Post();
    cds.SetRecNo(3);
    cds.Delete();
    cds.Append();
    cds.FieldByName("n").SetAsInteger(4);
    cds.Post();
    return cds;
}

TEST(DataPacketFormat, DataPacketCarriesTheChangeLog)
{
    const Bytes expected = Hex("4D 58 43 44 01 00 00 00 01 00 00 00 04 00 00 00"
                               "01 6E 03 00 00 00 00 00 00 00 00 00"
                               "00 00 01 00 00 00"                 // unmodified 1
                               "01 00 14 00 00 00 00 02 00 00 00"  // modified 20, original 2
                               "03 00 03 00 00 00"                 // deleted 3
                               "02 00 04 00 00 00");               // inserted 4
    TClientDataSet cds = ChangedNumbers();
    EXPECT_EQ(cds.SaveToBytes(), expected);

    TClientDataSet back;
    back.LoadFromBytes(expected);
    EXPECT_EQ(back.RecordCount(), 3);
    EXPECT_EQ(back.ChangeCount(), 3);
    back.CancelUpdates();
    std::vector<int> values;
    for (back.First(); !back.Eof(); back.Next())
        values.push_back(back.FieldByName("n").AsInteger());
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

TEST(DataPacketFormat, DeltaPacket)
{
    const Bytes expected = Hex("4D 58 43 44 01 00 01 00 01 00 00 00 04 00 00 00"
                               "01 6E 03 00 00 00 00 00 00 00 00 00"
                               "00 00 02 00 00 00"    // original of the modified record
                               "01 00 14 00 00 00"    // its new values
                               "03 00 03 00 00 00"    // deleted
                               "02 00 04 00 00 00");  // inserted
    EXPECT_EQ(ChangedNumbers().Delta().SaveToBytes(), expected);
}

struct BadPacket {
    const char* name;
    std::string hex;
    const char* message;  // part of the error text
};

class DataPacketRefusal : public ::testing::TestWithParam<BadPacket> {};

const std::string kHead = "4D 58 43 44 01 00 00 00 01 00 00 00 ";
const std::string kIntField = "01 6E 03 00 00 00 00 00 00 00 00 00 ";
const std::string kTextField = "01 74 01 00 00 00 00 00 00 00 00 00 ";

TEST_P(DataPacketRefusal, NamesTheFault)
{
    const Bytes packet = Hex(GetParam().hex);
    TClientDataSet cds;
    cds.FieldDefs().Add("keep", ftInteger);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{7}});
    try {
        cds.LoadFromBytes(packet);
        FAIL() << "loaded";
    } catch (const EDataSetError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    // A refused load leaves the dataset as it was.
    EXPECT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.FieldByName("keep").AsInteger(), 7);
}

// The stream reader refuses the same packets, whether the fault comes in its first piece or
// only once every byte is there.
TEST_P(DataPacketRefusal, StreamReaderNamesTheFault)
{
    const Bytes packet = Hex(GetParam().hex);
    if (std::string_view(GetParam().name) == "OtherForm")
        return;  // a fault of the dataset it goes into, not of the packet
    for (std::size_t piece : {std::size_t{1}, std::max<std::size_t>(packet.size(), 1)}) {
        try {
            ReadInPieces(packet, piece);
            ADD_FAILURE() << "read in pieces of " << piece;
        } catch (const EDataSetError& e) {
            EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos)
                << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DataPacketRefusal,
    ::testing::Values(
        BadPacket{"Empty", "", "cut short"},
        BadPacket{"Magic", "4D 58 43 45 01 00 00 00 01 00 00 00 00 00 00 00", "unknown magic"},
        BadPacket{"Version", "4D 58 43 44 02 00 00 00 01 00 00 00 00 00 00 00", "version 2"},
        BadPacket{"Flags", "4D 58 43 44 01 00 02 00 01 00 00 00 00 00 00 00", "flags"},
        BadPacket{"NoFields", "4D 58 43 44 01 00 00 00 00 00 00 00 00 00 00 00", "field count 0"},
        BadPacket{"HugeFieldCount", "4D 58 43 44 01 00 00 00 FF FF FF FF 00 00 00 00",
                  "field count"},
        BadPacket{"CutDefinition", kHead + "00 00 00 00 01 6E 03", "cut short"},
        BadPacket{"UnknownType", kHead + "00 00 00 00 01 6E 1A 00 00 00 00 00 00 00 00 00", "type"},
        BadPacket{"EmptyName", kHead + "00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00",
                  "name missing"},
        BadPacket{"DuplicateName",
                  "4D 58 43 44 01 00 00 00 02 00 00 00 00 00 00 00" + kIntField +
                      "01 4E 03 00 00 00 00 00 00 00 00 00",
                  "Duplicate"},
        BadPacket{"RecordCountPastEnd", kHead + "FF FF FF 7F " + kIntField + "00 00 01 00 00 00",
                  "record count"},
        BadPacket{"CutValue", kHead + "01 00 00 00 " + kIntField + "00 00 01 00", "cut short"},
        BadPacket{"Status", kHead + "01 00 00 00 " + kIntField + "04 00 01 00 00 00", "status 4"},
        BadPacket{"SpareNullBits", kHead + "01 00 00 00 " + kIntField + "00 03", "null bits"},
        BadPacket{"Trailing", kHead + "01 00 00 00 " + kIntField + "00 01 00",
                  "after the last record"},
        BadPacket{"TextLengthPastEnd", kHead + "01 00 00 00 " + kTextField + "00 00 FF FF FF FF 41",
                  "cut short"},
        BadPacket{"NotUtf8", kHead + "01 00 00 00 " + kTextField + "00 00 02 00 00 00 C3 28",
                  "UTF-8"},
        // Past the first eight bytes of a text, in its last byte.
        BadPacket{"NotUtf8AtTheEnd",
                  kHead + "01 00 00 00 " + kTextField +
                      "00 00 0A 00 00 00 41 41 41 41 41 41 41 41 41 C3",
                  "UTF-8"},
        BadPacket{"Boolean", kHead + "01 00 00 00 01 62 05 00 00 00 00 00 00 00 00 00 00 00 02",
                  "boolean"},
        BadPacket{"Decimal",
                  kHead + "01 00 00 00 01 64 08 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 30 31",
                  "decimal"},
        BadPacket{"DateNaN",
                  kHead + "01 00 00 00 01 64 0B 00 00 00 00 00 00 00 00 00 00 00 "
                          "00 00 00 00 00 00 F8 7F",
                  "finite"},
        BadPacket{"OtherForm", "4D 58 46 4D 01 00 00 00 01 00 00 00 00 00 00 00" + kIntField,
                  "memory table packet cannot be loaded into a client dataset"}),
    [](const auto& info) { return info.param.name; });

TEST(DataPacketFormat, MemoryTableReadsBothForms)
{
    TFDMemTable table;
    table.LoadFromBytes(kPersonPacket);
    EXPECT_EQ(table.RecordCount(), 2);
    const Bytes saved = table.SaveToBytes();
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "MXFM");
    EXPECT_TRUE(std::equal(saved.begin() + 4, saved.end(), kPersonPacket.begin() + 4));
}

}  // namespace
}  // namespace marlox
