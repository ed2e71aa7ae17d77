// The change log: ChangeCount, Delta, MergeChangeLog, CancelUpdates, AppendData, and the dataset
// goods of the parcel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataSetGoods.h"

namespace marlox {
namespace {

using enum TFieldType;

TClientDataSet People()
{
    TClientDataSet cds;
    cds.FieldDefs().Add("id", ftInteger, 0, true);
    cds.FieldDefs().Add("name", ftWideString, 20);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{1}, std::string("张三")});
    cds.AppendRow({std::int64_t{2}, std::string("李四")});
    cds.AppendRow({std::int64_t{3}, std::string("王五")});
    return cds;
}

// Moves to the 1-based record recNo, then edits and posts its name, so every rename goes through
// the logged Edit/Post path; posting an unchanged value still runs that path.
void Rename(TDataSetCore& ds, int recNo, const char* name)
{
    ds.SetRecNo(recNo);
    ds.Edit();
    ds.FieldByName("name").SetAsString(name);
    ds.Post();
}

// One row as the tests compare it: the row's update status and its two field values. The defaulted
// equality lets whole vectors of rows be compared with EXPECT_EQ.
struct DeltaRow {
    TUpdateStatus status;
    std::int64_t id;
    std::string name;
    friend bool operator==(const DeltaRow&, const DeltaRow&) = default;
};

// Walks ds from First to Eof, so it leaves the cursor at the end. In a delta, the status tells an
// original row from a change.
std::vector<DeltaRow> Rows(TDataSetCore& ds)
{
    std::vector<DeltaRow> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        out.push_back({ds.UpdateStatus(), ds.FieldByName("id").AsLargeInt(),
                       ds.FieldByName("name").AsString()});
    return out;
}

using enum TUpdateStatus;

TEST(ChangeLog, RowsFromTheBuilderAreUnchanged)
{
    TClientDataSet cds = People();
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(cds.Delta().RecordCount(), 0);
    // Even with nothing logged, the delta carries the dataset's two field definitions.
    EXPECT_EQ(cds.Delta().FieldCount(), 2);
}

TEST(ChangeLog, DeltaHoldsOriginalsAndChanges)
{
    TClientDataSet cds = People();
    Rename(cds, 2, "李四四");
    Rename(cds, 2, "李老四");  // a second edit keeps the first original
    cds.SetRecNo(3);
    cds.Delete();
    cds.Append();
    cds.FieldByName("id").SetAsInteger(4);
    cds.FieldByName("name").SetAsString("赵六");
    cds.Post();
    Rename(cds, 1, "张三");  // posting the same values logs nothing

    // Record 2's two edits count as one change, the delete as one and the insert as one; the
    // unchanged rename adds none. RecordCount stays 3 because one row went and one came.
    EXPECT_EQ(cds.ChangeCount(), 3);
    EXPECT_EQ(cds.RecordCount(), 3);
    TClientDataSet delta = cds.Delta();
    EXPECT_TRUE(delta.IsDelta());
    // A modified record appears twice: first its original as usUnmodified, then its current values
    // as usModified. The deleted and inserted rows each appear once.
    EXPECT_EQ(Rows(delta), (std::vector<DeltaRow>{{usUnmodified, 2, "李四"},
                                                  {usModified, 2, "李老四"},
                                                  {usDeleted, 3, "王五"},
                                                  {usInserted, 4, "赵六"}}));
    // A delta is read-only: starting an edit or an append on it throws.
    EXPECT_THROW(delta.Edit(), EDataSetError);
    EXPECT_THROW(delta.Append(), EDataSetError);

    // The delta survives its own packet (it travels that way to the server).
    TClientDataSet back;
    // The comparison covers update statuses too, so the statuses are kept in the packet.
    back.LoadFromBytes(delta.SaveToBytes());
    EXPECT_EQ(Rows(back), Rows(delta));
}

TEST(ChangeLog, DeletingAModifiedRecordLogsItsOriginal)
{
    TClientDataSet cds = People();
    Rename(cds, 1, "changed");
    cds.SetRecNo(1);
    // The record was renamed first, but the delta keeps one usDeleted row with the base name, not
    // an extra modified row.
    cds.Delete();
    TClientDataSet delta = cds.Delta();
    EXPECT_EQ(Rows(delta), (std::vector<DeltaRow>{{usDeleted, 1, "张三"}}));
}

TEST(ChangeLog, InsertedThenDeletedLeavesNoTrace)
{
    TClientDataSet cds = People();
    cds.Append();
    cds.FieldByName("id").SetAsInteger(9);
    cds.Post();
    // Record 4 is the appended row, after People's three.
    Rename(cds, 4, "x");  // an edited insert stays an insert
    EXPECT_EQ(cds.UpdateStatus(), usInserted);
    // Deleting a logged insert removes it from the log altogether, so the count drops back to zero
    // instead of a deletion being logged.
    cds.Delete();
    EXPECT_EQ(cds.ChangeCount(), 0);
}

TEST(ChangeLog, MergeMakesChangesTheBase)
{
    TClientDataSet cds = People();
    Rename(cds, 1, "甲");
    cds.SetRecNo(2);
    cds.Delete();
    // Merging folds current values into the base: the edit becomes unmodified and the deleted row
    // leaves the data for good.
    cds.MergeChangeLog();
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(Rows(cds),
              (std::vector<DeltaRow>{{usUnmodified, 1, "甲"}, {usUnmodified, 3, "王五"}}));
    cds.CancelUpdates();  // nothing left to undo
    EXPECT_EQ(cds.RecordCount(), 2);
}

TEST(ChangeLog, CancelUpdatesRestoresTheBase)
{
    TClientDataSet cds = People();
    Rename(cds, 1, "甲");
    cds.SetRecNo(2);
    cds.Delete();
    cds.Append();
    cds.FieldByName("id").SetAsInteger(4);
    cds.Post();
    cds.Edit();
    cds.FieldByName("name").SetAsString("pending");
    // CancelUpdates also drops the edit still in progress and reverts the logged edit, delete and
    // insert, bringing back all three base rows.
    cds.CancelUpdates();
    EXPECT_EQ(cds.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(Rows(cds), (std::vector<DeltaRow>{{usUnmodified, 1, "张三"},
                                                {usUnmodified, 2, "李四"},
                                                {usUnmodified, 3, "王五"}}));
}

TEST(ChangeLog, LogChangesOffWritesStraightIntoTheData)
{
    TClientDataSet cds = People();
    // With logging off, changes go straight into the data: 3 rows, less one deleted, plus one
    // appended, gives 3, and nothing is logged.
    cds.SetLogChanges(false);
    Rename(cds, 1, "甲");
    cds.SetRecNo(2);
    cds.Delete();
    cds.Append();
    cds.FieldByName("id").SetAsInteger(4);
    cds.Post();
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(cds.RecordCount(), 3);
    EXPECT_EQ(cds.Delta().RecordCount(), 0);
}

// The modified-rows packet of a delta commit: a copy of the data with every record that is not
// modified deleted, then merged.
TEST(ChangeLog, ModifiedRowsCopy)
{
    TClientDataSet cds = People();
    Rename(cds, 2, "李老四");
    cds.Append();
    cds.FieldByName("id").SetAsInteger(4);
    cds.Post();

    TClientDataSet modified;
    // CopyFrom takes the change log along, so the copy sees record 2 as usModified and record 4 as
    // usInserted.
    modified.CopyFrom(cds);
    modified.First();
    // The loop calls Next only when it keeps a row, because Delete already moves to the following
    // record. Records 1 and 3 become logged deletions; the insert simply disappears.
    while (!modified.Eof()) {
        if (modified.UpdateStatus() != usModified)
            modified.Delete();
        else
            modified.Next();
    }
    // Merging applies the deletions and turns the remaining modified row into an unmodified base
    // row.
    modified.MergeChangeLog();
    EXPECT_EQ(Rows(modified), (std::vector<DeltaRow>{{usUnmodified, 2, "李老四"}}));
    // Pruning and merging the copy leave the source's two changes untouched.
    EXPECT_EQ(cds.ChangeCount(), 2);  // the source keeps its log
}

TEST(ChangeLog, AppendDataAddsPages)
{
    TClientDataSet page;
    page.FieldDefs().Add("ID", ftInteger);
    page.FieldDefs().Add("NAME", ftWideString, 20);
    page.CreateDataSet();
    page.AppendRow({std::int64_t{7}, std::string("七")});

    TClientDataSet all;
    all.AppendData(page.Data());  // a closed dataset takes the page whole
    // The second page is appended to the now-open dataset because its definitions match. Appended
    // rows are not logged, hence ChangeCount 0.
    all.AppendData(page.Data());
    EXPECT_EQ(all.RecordCount(), 2);
    EXPECT_EQ(all.ChangeCount(), 0);

    TClientDataSet other;
    other.FieldDefs().Add("ID", ftLargeint);
    other.FieldDefs().Add("NAME", ftWideString, 20);
    other.CreateDataSet();
    // An integer ID against a large-integer ID is a definition mismatch and throws. A delta's
    // packet is refused as well, and neither failure adds rows.
    EXPECT_THROW(all.AppendData(other.Data()), EDataSetError);
    EXPECT_THROW(all.AppendData(page.Delta().Data()), EDataSetError);
    EXPECT_EQ(all.RecordCount(), 2);
}

TEST(ChangeLog, MemoryTableCommitsAndHandsOverItsDelta)
{
    TFDMemTable table;
    table.CopyFrom(People());
    Rename(table, 3, "王老五");
    EXPECT_EQ(table.ChangeCount(), 1);
    TClientDataSet delta = table.Delta();
    EXPECT_EQ(delta.PacketKind(), TPacketKind::ClientDataSet);
    // The memory table's delta is a client-dataset packet with two rows for the one modified
    // record: its original and its new values.
    EXPECT_EQ(delta.RecordCount(), 2);
    // CommitUpdates clears the log but keeps the new value, which is still current on record 3.
    table.CommitUpdates();
    EXPECT_EQ(table.ChangeCount(), 0);
    EXPECT_EQ(table.FieldByName("name").AsString(), "王老五");
}

TEST(DataSetFiles, StreamAndFileForms)
{
    TClientDataSet cds = People();
    Rename(cds, 1, "甲");

    TMemoryStream stream;
    stream.Write("xx", 2);  // the packet goes at the position
    cds.SaveToStream(stream);
    // Saving leaves the position after the packet, so it is set back to where the packet starts
    // before loading.
    stream.SetPosition(2);
    TClientDataSet fromStream;
    fromStream.LoadFromStream(stream);
    // The change log travels in the packet, so the loaded copy still counts one change.
    EXPECT_EQ(fromStream.ChangeCount(), 1);

    // MARLOX_BINARY_DIR comes from the build and names a writable directory for the file.
    const auto file = std::filesystem::path(MARLOX_BINARY_DIR) / "dataset_test_people.cds";
    cds.SaveToFile(file);
    TClientDataSet fromFile;
    fromFile.LoadFromFile(file);
    EXPECT_EQ(fromFile.Data(), cds.Data());
    std::filesystem::remove(file);
    // Once the file is gone, loading it throws.
    EXPECT_THROW(fromFile.LoadFromFile(file), EDataSetError);
}

TEST(DataSetGoods, TravelInAParcelImage)
{
    TClientDataSet cds = People();
    Rename(cds, 1, "甲");
    TFDMemTable table;
    table.CopyFrom(cds);

    TVelParcel parcel;
    ASSERT_TRUE(PutCDSGoods(parcel, "Dataset", cds));
    // The 3 is stored with the goods and read back as their direction.
    ASSERT_TRUE(PutFDMemGoods(parcel, "Mem", table, 3));
    EXPECT_EQ(parcel.GetGoodsType("Dataset"), gtBinary);
    EXPECT_EQ(parcel.GetGoodsDirection("Mem"), 3);

    TMemoryStream image;
    ASSERT_TRUE(parcel.SaveToStream(image));
    TVelParcel received;
    ASSERT_TRUE(received.LoadFromStream(image));

    TClientDataSet back;
    // The lookup uses "dataset" for goods stored as "Dataset", so goods names match without regard
    // to case.
    ASSERT_TRUE(GetCDSGoods(received, "dataset", back));
    EXPECT_EQ(back.Data(), cds.Data());
    // The client dataset's change log survives the parcel image.
    EXPECT_EQ(back.ChangeCount(), 1);
    TFDMemTable backTable;
    ASSERT_TRUE(GetFDMemGoods(received, "Mem", backTable));
    EXPECT_EQ(backTable.RecordCount(), 3);
    // The memory table also reads the client form; the client dataset refuses the other.
    EXPECT_TRUE(GetFDMemGoods(received, "Dataset", backTable));
    EXPECT_FALSE(GetCDSGoods(received, "Mem", back));
    // The refused read leaves back closed, although it was open before.
    EXPECT_FALSE(back.Active());
}

TEST(DataSetGoods, MissingEmptyOrBrokenGoods)
{
    TVelParcel parcel;
    parcel.PutBinaryGoods("Empty", "");
    parcel.PutBinaryGoods("Broken", "MXCD garbage");
    TClientDataSet cds = People();
    EXPECT_FALSE(GetCDSGoods(parcel, "Missing", cds));
    // A failed read closes the target and clears its field definitions, even when the goods are
    // simply missing.
    EXPECT_FALSE(cds.Active());
    EXPECT_EQ(cds.FieldDefs().Count(), 0);
    EXPECT_FALSE(GetCDSGoods(parcel, "Empty", cds));
    EXPECT_FALSE(GetCDSGoods(parcel, "Broken", cds));

    TClientDataSet closed;
    closed.FieldDefs().Add("x", ftInteger);
    // A closed dataset cannot be stored: the put throws and writes no goods.
    EXPECT_THROW(PutCDSGoods(parcel, "Closed", closed), EDataSetError);
    EXPECT_FALSE(parcel.GoodsExists("Closed"));
}

}  // namespace
}  // namespace marlox
