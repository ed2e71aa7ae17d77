// The goods of the block requests and of the dataset-list write, in the order they go on the
// wire, read back by a loopback task port: names, types and values as they must stand.
#include <gmock/gmock.h>

#include <fstream>

#include "link/core/UiServices.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "services/filetransfer/FileTransfer.h"
#include "tests/services/accessor/AccessorTestSupport.h"

namespace marlox {
namespace {

/// The names of a request's goods from `first` on, with their type tags.
std::vector<std::pair<std::string, int>> GoodsFrom(const TVelParcel& request,
                                                   std::string_view first)
{
    // Collects every good from the first one named `first` to the end of the parcel; if no good
    // has that name, the result is empty.
    std::vector<std::pair<std::string, int>> goods;
    bool on = false;
    for (int i = 0; i < request.GoodsCount(); ++i) {
        // Once set, `on` stays set, so the goods after `first` are kept whatever their names.
        on = on || request.GetGoodsName(i) == first;
        if (on)
            goods.emplace_back(request.GetGoodsName(i), request.GetGoodsType(i));
    }
    return goods;
}

using Goods = std::vector<std::pair<std::string, int>>;

TEST(BlockRequests, CarryTheirGoodsInOrder)
{
    // The peer answers every request with the same success reply and records each request for the
    // checks below.
    test::TaskPortPeer peer([](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        return test::ReplyAnswer(reply);
    });
    test::TestConnection conn;
    conn.Pretend(true, peer.Port());
    TFileTransfer ftp;
    ftp.SetUserConnection(&conn);
    ftp.SetTargetNodeId(test::kUserNode);
    // With a single thread, the peer's request indexes follow the block order.
    ftp.SetThreadCount(1);
    const std::string local = ::testing::TempDir() + "block-goods.bin";
    // 65537 bytes make two blocks: the second starts at offset 65536 and holds the one last byte,
    // as the checks on Request(2) show.
    std::ofstream(local, std::ios::binary) << std::string(65537, 'x');

    ASSERT_TRUE(ftp.UploadFile(local, "a/b.bin", 0)) << ftp.LastError();
    ASSERT_EQ(peer.RequestCount(), 4);  // create, two blocks, close
    const TVelParcel create = peer.Request(0);
    // The create request carries the full size as an Int64 good.
    EXPECT_EQ(create.GetIntegerGoods("TaskId"), 34);
    EXPECT_EQ(create.GetGoodsType("FileSize"), gtInt64);
    EXPECT_EQ(create.GetInt64Goods("FileSize"), 65537);

    const TVelParcel second = peer.Request(2);
    // In an upload block, IsCompressed and TaskId come right after FileName, and BlockSize
    // precedes BlockOffset.
    EXPECT_EQ(GoodsFrom(second, "FileName"), (Goods{{"FileName", gtString},
                                                    {"IsCompressed", gtBoolean},
                                                    {"TaskId", gtInteger},
                                                    {"BlockSize", gtInteger},
                                                    {"BlockOffset", gtInt64},
                                                    {"BlockData", gtBinary}}));
    EXPECT_EQ(second.GetIntegerGoods("TaskId"), 36);
    EXPECT_EQ(second.GetIntegerGoods("BlockSize"), 1);
    EXPECT_EQ(second.GetInt64Goods("BlockOffset"), 65536);
    EXPECT_EQ(second.GetBinaryGoods("BlockData"), "x");
    EXPECT_EQ(peer.Request(3).GetIntegerGoods("TaskId"), 193);

    // A single block request sends the offset as an Integer up to 2^31 - 1, else as an Int64.
    ASSERT_TRUE(ftp.WriteFileBlock("a/b.bin", 2147483647, 1, "y"));
    // 2147483648 is 2^31, the first offset past the Integer range.
    ASSERT_TRUE(ftp.WriteFileBlock("a/b.bin", 2147483648, 1, "z"));
    // The single write's order differs from the upload block: there is no IsCompressed or TaskId
    // after FileName, and BlockOffset precedes BlockSize.
    EXPECT_EQ(GoodsFrom(peer.Request(4), "FileName"), (Goods{{"FileName", gtString},
                                                             {"BlockOffset", gtInteger},
                                                             {"BlockSize", gtInteger},
                                                             {"BlockData", gtBinary}}));
    EXPECT_EQ(peer.Request(5).GetGoodsType("BlockOffset"), gtInt64);
    EXPECT_EQ(peer.Request(5).GetInt64Goods("BlockOffset"), 2147483648);
}

TEST(BlockRequests, RefuseBadSettingsWithAMessageBox)
{
    auto ui = std::make_shared<RecordingUiServices>();
    ScopedUi scoped(ui);
    TFileTransfer ftp;
    // 17 lies outside 1-16, so the setting is refused and the thread count stays 6.
    ftp.SetThreadCount(17);
    // 901 lies outside 1-900, so the timeout stays 30.
    ftp.SetTaskTimeout(901);
    EXPECT_EQ(ftp.ThreadCount(), 6);
    EXPECT_EQ(ftp.TaskTimeout(), 30);
    // Each refused setter shows one message box.
    ASSERT_EQ(ui->Messages().size(), 2u);
    EXPECT_EQ(ui->Messages()[0].text, "Invalid value! (1-16 threads allowed)");
    EXPECT_EQ(ui->Messages()[1].text, "Invalid value! (Must be 1-900 seconds)");
    EXPECT_EQ(ui->Messages()[1].caption, "Invalid");

    // With no user connection set, the upload fails with this error rather than one about the
    // missing local file.
    EXPECT_FALSE(ftp.UploadFile("/nowhere", "x", 0));
    EXPECT_EQ(ftp.LastError(), "0250102-System not ready to transfer.");
}

TEST(DatasetListWrite, CarriesEveryDatasetByNumber)
{
    test::TaskPortPeer peer([](TVelParcel&) {
        TVelParcel reply = test::SuccessReply();
        return test::ReplyAnswer(reply);
    });
    test::TestConnection conn;
    conn.Pretend(true, peer.Port());
    TDBAccessor dba;
    test::Bind(dba, conn);
    // One integer column and one row, reused for each of the three write datasets.
    TClientDataSet cds;
    cds.FieldDefs().Add("id", TFieldType::ftInteger);
    cds.CreateDataSet();
    cds.AppendRow({std::int64_t{1}});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(dba.AddWriteDataset(std::string("t").append(std::to_string(i)), "", cds));
    ASSERT_TRUE(dba.WriteMultipleDatasets(true)) << dba.LastError();

    const TVelParcel request = peer.Request(0);
    EXPECT_EQ(request.GetIntegerGoods("TaskId"), 125);
    // The datasets are numbered from 0 and sit between DatasetCount and CommandTimeout.
    EXPECT_EQ(GoodsFrom(request, "EnableBCD"), (Goods{{"EnableBCD", gtBoolean},
                                                      {"EnableFMTBCD", gtBoolean},
                                                      {"DatasetCount", gtInteger},
                                                      {"DatasetParcel_0", gtBinary},
                                                      {"DatasetParcel_1", gtBinary},
                                                      {"DatasetParcel_2", gtBinary},
                                                      {"CommandTimeout", gtInteger},
                                                      {"UseFDMem", gtBoolean}}));
    EXPECT_EQ(request.GetIntegerGoods("DatasetCount"), 3);
    TVelParcel second;
    TMemoryStream image;
    // Each numbered good is the image of a parcel of its own, loaded back here.
    ASSERT_TRUE(request.GetStreamGoods("DatasetParcel_1", image));
    ASSERT_TRUE(second.LoadFromStream(image));
    EXPECT_EQ(GoodsFrom(second, "TableName"),
              (Goods{{"TableName", gtString}, {"ClearSQL", gtString}, {"DatasetBody", gtBinary}}));
    // Index 1 is the second dataset added.
    EXPECT_EQ(second.GetStringGoods("TableName"), "t1");
    // A successful write empties the list of datasets to write.
    EXPECT_EQ(dba.WriteDatasetCount(), 0);
}

}  // namespace
}  // namespace marlox
