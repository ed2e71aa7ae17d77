// The memory dataset: its record layout and stream form against bytes written down by hand from
// FORMAT.md, streams that lie, the cursor, the file form and the parcel goods.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/MemDataGoods.h"
#include "tests/link/parcel/HexBytes.h"

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::hex;
using enum TFieldType;

// Saves ds into a fresh memory stream and returns the bytes; with data false, only the definitions
// and an empty data section are written.
Bytes Saved(const TVelMemDataset& ds, bool data = true)
{
    TMemoryStream stream;
    ds.SaveToStream(stream, data);
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

// Loads bytes into a fresh dataset and returns the MDSError message, checking that a failed load
// leaves the dataset inactive; a successful load returns "loaded".
std::string LoadError(const Bytes& bytes)
{
    TVelMemDataset ds;
    TMemoryStream stream(bytes);
    try {
        ds.LoadFromStream(stream);
    } catch (const MDSError& e) {
        EXPECT_FALSE(ds.Active());
        return e.what();
    }
    return "loaded";
}

// Name (ftString, 10) and Age (ftInteger).
void MakePersons(TVelMemDataset& ds)
{
    ds.FieldDefs().Add("Name", ftString, 10);
    ds.FieldDefs().Add("Age", ftInteger);
    // The table has to be created and then opened before records can be appended.
    ds.CreateTable();
    ds.Open();
}

// The definitions part of the stream for MakePersons' two fields; the expected streams below start
// with it.
const char* const kDefinitions = "01 00 00 00  02 00 00 00"
                                 "04 00 00 00 4E 61 6D 65  0A 00 00 00  01 00 00 00  00 00 00 00"
                                 "03 00 00 00 41 67 65     00 00 00 00  03 00 00 00  00 00 00 00";

TEST(MemDataset, RecordAndStreamFormMatchTheWrittenBytes)
{
    TVelMemDataset ds;
    MakePersons(ds);
    EXPECT_EQ(ds.RecordSize(), 24);  // 1 presence byte + 11 + 4 + 8 record information
    ds.Append();
    ds.SetFieldValue("Name", std::string("Tom"));
    ds.SetFieldValue("Age", std::int64_t{30});
    ds.Post();
    ds.Append();
    ds.SetFieldValue("Age", std::int64_t{-1});  // Name stays without a value
    ds.Post();

    const Bytes expected =
        hex(std::string(kDefinitions) +
            "02 00 00 00  30 00 00 00"
            "03  54 6F 6D 00 00 00 00 00 00 00 00  1E 00 00 00  00 00 00 00 00 00 00 00"
            "02  00 00 00 00 00 00 00 00 00 00 00  FF FF FF FF  01 00 00 00 00 00 00 00"
            "00 00 00 00");
    // Saving with data must reproduce the hand-written bytes exactly.
    EXPECT_EQ(Saved(ds), expected);
    EXPECT_EQ(Saved(ds, false),
              hex(std::string(kDefinitions) + "02 00 00 00 00 00 00 00 00 00 00 00"));

    TVelMemDataset back;
    TMemoryStream stream(expected);
    // Loading the same bytes gives back both records, with Tom's name kept and the second name
    // still null rather than empty.
    back.LoadFromStream(stream);
    ASSERT_EQ(back.RecordCount(), 2);
    EXPECT_EQ(back.FieldValue("Name"), TFieldValue(std::string("Tom")));
    back.Next();
    EXPECT_TRUE(IsNullValue(back.FieldValue("Name")));
    EXPECT_EQ(back.FieldValue("Age"), TFieldValue(std::int64_t{-1}));
}

TEST(MemDataset, DefinitionsWithoutDataLoadAsAnEmptyOpenDataset)
{
    TVelMemDataset ds;
    // These are the same bytes that Saved writes without data.
    TMemoryStream stream(hex(std::string(kDefinitions) + "02 00 00 00 00 00 00 00 00 00 00 00"));
    ds.LoadFromStream(stream);
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.FieldDefs().Count(), 2);
    EXPECT_TRUE(ds.Eof());
}

TEST(MemDataset, StreamsThatLieGetTheirErrorAndNothingElse)
{
    const std::string defs = kDefinitions;
    // Each error names the byte position where reading failed: 4 for the record count, 8 for the
    // name, and, after the definitions, 51 for the data length and 55 for the end marker. A count
    // or length larger than the rest of the stream fails at its own position.
    const struct {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"wrong first marker", hex("02 00 00 00"),
         "Wrong data stream marker at position 0. Got 2, expected 1"},
        {"empty", {}, "Error in data stream at position 0"},
        {"cut count", hex("01 00 00 00 02 00"), "Error in data stream at position 4"},
        {"count far past the bytes", hex("01 00 00 00 FF FF FF 7F 00 00 00 00"),
         "Error in data stream at position 4"},
        {"name longer than the stream",
         hex("01 00 00 00 01 00 00 00 FF FF FF 7F 41 41 41 41 41 41 41 41 41 41 41 41"),
         "Error in data stream at position 8"},
        {"data length of 2 GiB", hex(defs + "02 00 00 00 FF FF FF 7F 00 00 00 00"),
         "Error in data stream at position 51"},
        {"negative data length", hex(defs + "02 00 00 00 FF FF FF FF 00 00 00 00"),
         "Error in data stream at position 51"},
        {"missing end marker", hex(defs + "02 00 00 00 00 00 00 00"),
         "Error in data stream at position 55"},
        {"wrong end marker", hex(defs + "02 00 00 00 00 00 00 00 07 00 00 00"),
         "Wrong data stream marker at position 55. Got 7, expected 0"},
        {"blob field",
         hex("01 00 00 00 01 00 00 00 01 00 00 00 42 00 00 00 00 0F 00 00 00 00 00 00 00"),
         "Fieldtype of Field \"B\" not supported."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadError(c.bytes), c.error) << c.what;
}

TEST(MemDataset, LongTextKeepsWhatFitsAndItsTerminatingZero)
{
    TVelMemDataset ds;
    MakePersons(ds);
    ds.Append();
    ds.SetFieldValue("Name", std::string("abcdefghijkl"));
    ds.Post();
    // Twelve characters are cut to the field's 10 bytes.
    EXPECT_EQ(ds.FieldValue("Name"), TFieldValue(std::string("abcdefghij")));
    ds.Append();
    ds.SetFieldValue("Name", std::string("会议签到"));  // 12 bytes: a character is never split
    ds.Post();
    // The first three characters take 9 bytes; the fourth would need bytes 10 to 12, so it is
    // dropped.
    EXPECT_EQ(ds.FieldValue("Name"), TFieldValue(std::string("会议签")));
    const Bytes bytes = Saved(ds);
    // The record data starts at 55. Adding 24 skips the first record and 1 the presence byte,
    // which leaves index 10, the eleventh of the name's 11 bytes.
    EXPECT_EQ(bytes[55 + 24 + 1 + 10], 0);  // the second record's last text byte
}

TEST(MemDataset, CursorDeleteFilterAndBookmarks)
{
    TVelMemDataset ds;
    MakePersons(ds);
    for (int age : {10, 20, 30, 40}) {
        ds.Append();
        ds.SetFieldValue("Age", std::int64_t{age});
        ds.Post();
    }
    ds.SetRecNo(2);
    // Record 2 holds age 20.
    ds.Delete();  // 20 goes, 30 follows
    EXPECT_EQ(ds.FieldValue("Age"), TFieldValue(std::int64_t{30}));
    EXPECT_EQ(ds.RecNo(), 2);
    ds.Last();
    ds.Delete();  // the new last record becomes current
    EXPECT_EQ(ds.FieldValue("Age"), TFieldValue(std::int64_t{30}));
    ds.SetRecNo(7);  // out of range: nothing happens
    EXPECT_EQ(ds.RecNo(), 2);

    // With ages 10 and 30 left, the filter lets only 30 through.
    ds.Filtered = true;
    ds.OnFilterRecord = [](const TVelMemDataset& d) {
        return std::get<std::int64_t>(d.FieldValue("Age")) > 15;
    };
    ds.First();
    EXPECT_EQ(ds.FieldValue("Age"), TFieldValue(std::int64_t{30}));
    ds.Next();
    EXPECT_TRUE(ds.Eof());

    // With two records left, bookmarks 0 and 1 are valid and 2 is not. GotoBookmark reaches age 10
    // even though the filter hides it.
    EXPECT_TRUE(ds.BookmarkValid(1));
    EXPECT_FALSE(ds.BookmarkValid(2));
    ds.GotoBookmark(0);
    EXPECT_EQ(ds.FieldValue("Age"), TFieldValue(std::int64_t{10}));
    try {
        ds.GotoBookmark(5);
        FAIL();
    } catch (const MDSError& e) {
        EXPECT_STREQ(e.what(), "Bookmark 5 not found.");
    }
}

TEST(MemDataset, FileIsReadOnOpenAndWrittenBackOnClose)
{
    // The process id keeps runs on the same machine from sharing a file.
    const auto file =
        std::filesystem::temp_directory_path() / ("mds-" + std::to_string(::getpid()) + ".bin");
    {
        TVelMemDataset ds;
        MakePersons(ds);
        ds.FileName = file.string();
        ds.Append();
        ds.SetFieldValue("Name", std::string("李"));
        ds.Post();
        // Posting marks the file content as changed, and Close writes it to FileName.
        EXPECT_TRUE(ds.FileModified());
        ds.Close();
    }
    TVelMemDataset again;
    again.FileName = file.string();
    // Open reads the records from the file named by FileName.
    again.Open();
    EXPECT_EQ(again.FieldValue("Name"), TFieldValue(std::string("李")));
    // An empty file name is refused.
    EXPECT_THROW(again.SaveToFile(""), MDSError);
    std::filesystem::remove(file);

    // A file that is not there fails the open: the dataset stays closed and writes nothing.
    TVelMemDataset missing;
    missing.FileName = file.string();
    EXPECT_THROW(missing.Open(), MDSError);
    EXPECT_FALSE(missing.Active());
    // Closing the dataset after the failed open must not create the file.
    missing.Close();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(MemDataset, CopiesAClientDatasetFromItsCurrentRecord)
{
    TClientDataSet cds;
    cds.FieldDefs().Add("ID", ftInteger);
    cds.FieldDefs().Add("Title", ftString, 20);
    cds.FieldDefs().Add("Held", ftDateTime);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{1}, std::string("年会"), 46000.5});
    cds.AppendRow({std::int64_t{2}, std::string("论坛"), TFieldValue{}});
    cds.AppendRow({std::int64_t{3}, std::string("晚宴"), 46001.0});
    cds.First();
    // The cursor is left on record 2, and CopyFromDataset copies from the current record on, so
    // only two records are copied.
    cds.Next();

    TVelMemDataset ds;
    ds.CopyFromDataset(cds);
    ASSERT_EQ(ds.RecordCount(), 2);
    ds.First();
    EXPECT_EQ(ds.FieldValue("Title"), TFieldValue(std::string("论坛")));
    // A null date-time is copied as null.
    EXPECT_TRUE(IsNullValue(ds.FieldValue("Held")));
    ds.Next();
    EXPECT_EQ(ds.FieldValue("Held"), TFieldValue(46001.0));

    TClientDataSet blobs;
    blobs.FieldDefs().Add("Photo", ftBlob);
    blobs.CreateDataSet();
    // A blob field is refused when copying, just as it is when loading.
    EXPECT_THROW(ds.CopyFromDataset(blobs), MDSError);
}

TEST(MemDataset, TravelsAsParcelGoods)
{
    TVelMemDataset ds;
    MakePersons(ds);
    ds.Append();
    ds.SetFieldValue("Name", std::string("Tom"));
    ds.Post();
    TVelParcel parcel;
    ASSERT_TRUE(PutMDSGoods(parcel, "People", ds));
    // The goods hold exactly the bytes that SaveToStream writes with data.
    EXPECT_EQ(parcel.GetBinaryGoods("People").size(), Saved(ds).size());

    TVelMemDataset back;
    ASSERT_TRUE(GetMDSGoods(parcel, "People", back));
    EXPECT_EQ(back.FieldValue("Name"), TFieldValue(std::string("Tom")));
    EXPECT_FALSE(GetMDSGoods(parcel, "Missing", back));
    // The failed read leaves back closed, although the previous read had opened it.
    EXPECT_FALSE(back.Active());
    parcel.PutBinaryGoods("Broken", std::string_view("\x02\x00\x00\x00", 4));
    // These four bytes are the wrong first marker, so the read fails.
    EXPECT_FALSE(GetMDSGoods(parcel, "Broken", back));
}

}  // namespace
}  // namespace marlox
