// Folder trees up and down: Chinese names, breadth-first objects with progress, and object names
// from a server that would leave the local target folder.
#include <gmock/gmock.h>

#include "tests/services/filetransfer/e2e/TransferSupport.h"
#include "link/dataset/DataSetGoods.h"
#include "link/task/TaskCommon.h"

namespace marlox {
namespace {

using test::FileDigest;
using test::TransferTest;
using test::WriteRandomFile;
namespace fs = std::filesystem;

/// Every file below `top` with its digest, by relative name; folders with an empty digest.
std::map<std::string, std::string> Tree(const fs::path& top)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        tree[fs::relative(entry.path(), top).string()] =
            entry.is_regular_file() ? FileDigest(entry.path()) : "";
    return tree;
}

class FolderTransfer : public TransferTest {};

TEST_F(FolderTransfer, AChineseTreeGoesUpAndComesBack)
{
    const fs::path source = local_ / "会议资料";
    fs::create_directories(source / "二维码图片/第一组");
    fs::create_directories(source / "空文件夹");
    WriteRandomFile(source / "横幅.png", 70000, 1);
    WriteRandomFile(source / "二维码图片/张三.png", 5000, 2);
    WriteRandomFile(source / "二维码图片/第一组/李四 王五.png", 1, 3);
    WriteRandomFile(source / "二维码图片/第一组/空.txt", 0, 4);

    std::vector<std::pair<int, int>> progress;
    ftp.SetOnFolderTransferProgress(
        [&](TFileTransfer&, int all, int ok) { progress.emplace_back(all, ok); });
    ftp.SetBlockSize(8192);
    ftp.SetThreadCount(4);
    ASSERT_TRUE(ftp.UploadFolder(source.string(), "homepage/会议", 0)) << Error();
    // The root, 2 folders and a file below it, a file and a folder below those, 2 files.
    ASSERT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress.front(), std::make_pair(8, 1));
    EXPECT_EQ(progress.back(), std::make_pair(8, 8));
    EXPECT_EQ(ftp.UploadOkIndex(), 7);
    EXPECT_EQ(Tree(Root() / "homepage/会议"), Tree(source));

    progress.clear();
    const fs::path back = local_ / "下载";
    ASSERT_TRUE(ftp.DownloadFolder("homepage/会议", back.string(), 0)) << Error();
    EXPECT_EQ(Tree(back), Tree(source));
    EXPECT_EQ(progress.size(), 7u);  // the listing holds the objects below the root only
    EXPECT_EQ(ftp.DownloadOkIndex(), 6);

    // Starting beyond the last object does nothing and succeeds.
    progress.clear();
    EXPECT_TRUE(ftp.UploadFolder(source.string(), "homepage/会议", 99));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(ftp.UploadOkIndex(), 7);

    // A folder that is not there, and a remote folder outside the root.
    EXPECT_FALSE(ftp.UploadFolder((local_ / "none").string(), "x", 0));
    EXPECT_FALSE(ftp.DownloadFolder("../", (local_ / "x").string(), 0));
    EXPECT_FALSE(fs::exists(local_ / "x"));
}

// A server that lists names leading out of the target folder: nothing is written outside it.
TEST(FolderTransferNames, NamesFromTheServerStayInsideTheLocalFolder)
{
    for (const char* bad : {"../evil.txt", "/tmp/evil.txt", "a/../../evil.txt", "C:\\evil.txt"}) {
        SCOPED_TRACE(bad);
        test::LoopbackPeer peer([&](TVelParcel& request) {
            TClientDataSet list;
            list.FieldDefs().Add("ObjectType", TFieldType::ftInteger);
            list.FieldDefs().Add("ObjectName", TFieldType::ftWideMemo);
            list.CreateDataSet();
            list.AppendRow({std::int64_t{0}, std::string("good")});
            list.AppendRow({std::int64_t{1}, std::string(bad)});
            TVelParcel out(request.EncryptKey());
            PutCDSGoods(out, "FolderObjects", list);
            out.PutBooleanGoods("RemoteResult", true);
            TMemoryStream packed;
            CompressParcel(out, packed);
            TVelParcel reply = test::SuccessReply();
            reply.PutStreamGoods("OutParcelStream", packed);
            return test::ReplyAnswer(reply);
        });
        test::TestConnection conn;
        conn.Pretend(true, peer.Port());
        TFileTransfer ftp;
        ftp.SetUserConnection(&conn);
        ftp.SetTargetNodeId(test::kUserNode);
        const fs::path base =
            fs::temp_directory_path() / ("marlox-ftp-names-" + std::to_string(::getpid()));
        fs::create_directories(base / "target");

        EXPECT_FALSE(ftp.DownloadFolder("remote", (base / "target").string(), 0));
        EXPECT_EQ(ftp.LastError(), std::string("0250209-Invalid object name in folder: ") + bad);
        EXPECT_EQ(ftp.DownloadOkIndex(), 0);  // "good" was made
        EXPECT_TRUE(fs::is_directory(base / "target/good"));
        EXPECT_FALSE(fs::exists(base / "evil.txt"));
        EXPECT_EQ(peer.RequestCount(), 1);  // the listing only: no file was asked for
        fs::remove_all(base);
    }
}

}  // namespace
}  // namespace marlox
