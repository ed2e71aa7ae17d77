// A loaded dataset keeps its records packed in the packet it copied and decodes them on first
// read: the values must outlive the caller's bytes, survive copies and appended pages, and a
// dataset saved again must give the bytes a freshly built one gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataPacket.h"

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using enum TFieldType;

TFieldDefs Fields()
{
    TFieldDefs f;
    f.Add("id", ftInteger, 0, true);
    f.Add("name", ftWideString, 40);
    f.Add("photo", ftBlob);
    f.AddDecimal("fee", ftBCD, 10, 2);
    f.Add("at", ftDateTime);
    f.Add("ok", ftBoolean);
    f.Add("small", ftSingle);
    return f;
}

std::vector<TFieldValue> Row(int i)
{
    // Long enough texts and blocks that they live on the heap, not inside the value.
    return {std::int64_t{i},
            std::string("北京市海淀区中关村大街第") + std::to_string(i) + "号",
            i % 2 ? TFieldValue(TBytes(40, static_cast<std::uint8_t>(i))) : TFieldValue(),
            std::to_string(i) + ".25",
            45000.5 + i,
            i % 3 == 0,
            0.5 * i};
}

Bytes Packet(int first, int count)
{
    TPacketWriter w(TPacketKind::ClientDataSet, Fields());
    for (int i = first; i < first + count; ++i)
        w.AddRow(Row(i));
    return w.Finish();
}

void ExpectRows(TDataSetCore& ds, int first, int count)
{
    ASSERT_EQ(ds.RecordCount(), count);
    int i = first;
    for (ds.First(); !ds.Eof(); ds.Next(), ++i) {
        const auto want = Row(i);
        for (int f = 0; f < ds.FieldCount(); ++f)
            EXPECT_EQ(ds.Fields(f).Value(), want[static_cast<std::size_t>(f)])
                << "record " << i << " field " << f;
    }
}

TEST(PackedRecords, ValuesOutliveTheLoadedBytes)
{
    TClientDataSet cds;
    {
        Bytes packet = Packet(0, 50);
        cds.LoadFromBytes(packet);
        std::fill(packet.begin(), packet.end(), 0xEE);  // the caller reuses its buffer
    }
    cds.SetRecNo(7);
    const TFieldValue& name = cds.FieldByName("name").Value();
    ExpectRows(cds, 0, 50);  // decodes every other record
    EXPECT_EQ(name, Row(6)[1]) << "a value read earlier stays where it was";

    // Pages appended from short-lived buffers, and a copy that outlives its source.
    cds.AppendData(Packet(50, 20));
    TClientDataSet copy;
    {
        TClientDataSet source;
        source.LoadFromBytes(Packet(0, 10));
        source.AppendData(Packet(10, 60));
        copy.CopyFrom(source);
    }
    ExpectRows(cds, 0, 70);
    ExpectRows(copy, 0, 70);
}

TEST(PackedRecords, ConstDatasetReadsAndSavesTheSameBytes)
{
    const Bytes packet = Packet(0, 30);
    TClientDataSet loaded;
    loaded.LoadFromBytes(packet);
    const TClientDataSet& view = loaded;
    EXPECT_EQ(view.SaveToBytes(), packet) << "records never read are written as they came";

    // Some records read, one edited, one deleted, one inserted: the same bytes as a dataset
    // that went through the same changes from rows built in memory.
    TClientDataSet built;
    built.FieldDefs() = Fields();
    built.CreateDataSet();
    for (int i = 0; i < 30; ++i)
        built.AppendRow(Row(i));
    for (TClientDataSet* ds : {&loaded, &built}) {
        ds->SetRecNo(3);
        ds->Edit();
        ds->FieldByName("name").SetAsString("李四");
        ds->Post();
        ds->SetRecNo(10);
        ds->Delete();
        ds->SetRecNo(20);
        ds->Insert();
        ds->FieldByName("id").SetAsInteger(99);
        ds->Post();
        EXPECT_TRUE(ds->Locate("id", std::int64_t{25}));
    }
    EXPECT_EQ(loaded.SaveToBytes(), built.SaveToBytes());
    EXPECT_EQ(loaded.Delta().SaveToBytes(), built.Delta().SaveToBytes());
    loaded.CancelUpdates();
    EXPECT_EQ(loaded.SaveToBytes(), packet);
}

TEST(PackedRecords, ABadPacketLeavesTheDatasetAsItWas)
{
    TClientDataSet cds;
    cds.LoadFromBytes(Packet(0, 5));
    Bytes bad = Packet(0, 5);
    bad[bad.size() - 30] = 0xFF;  // inside the last record's text
    EXPECT_THROW(cds.LoadFromBytes(bad), EDataSetError);
    EXPECT_THROW(cds.AppendData(bad), EDataSetError);
    ExpectRows(cds, 0, 5);
}

}  // namespace
}  // namespace marlox
