// File requests that a hostile client builds by hand against the real server: goods left out,
// offsets and sizes far beyond the file, names at the longest a file may have, folders and files
// where the other is needed, and refusals whose detail belongs in the server's log.
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>

#include "link/connection/TaskCommon.h"
#include "link/connection/UserConnection.h"
#include "link/lz/LZ.h"
#include "link/task/LzGoods.h"
#include "services/common/RemoteRequest.h"
#include "tests/services/filetransfer/e2e/TransferSupport.h"

namespace marlox {
namespace {

using test::TransferTest;
namespace fs = std::filesystem;

constexpr std::int64_t kTebibyte = std::int64_t{1} << 40;

/// Sends file tasks with exactly the goods a test puts in, under the connection's account.
class BareFileTasks : public TRemoteComponent {
public:
    explicit BareFileTasks(TUserConnection& connection)
    {
        SetUserConnection(&connection);
        SetTargetNodeId(test::kUserNode);
    }

    /// "" when the server processed the task, else its "code-text".
    std::string Send(int task, const std::function<void(TVelParcel&)>& goods)
    {
        TVelParcel request;
        PutRequestHeader(request, *UserConnection(), TargetNodeId());
        request.PutIntegerGoods("TaskId", task);
        goods(request);
        if (CommitAndCheck(request, TargetNodeId(),
                           {.InvalidReplyCode = "x", .CommunicationCode = "y"}))
            return {};
        return LastError();
    }

    /// A call (task 53, or 144 without waiting) of the plug-in's function 4, which makes the
    /// folder `name` in the "remotefiles" plug-in.
    std::string MakeFolder(const std::string& name, int task = 53,
                           const std::string& plugin = "remotefiles")
    {
        return Send(task, [&](TVelParcel& r) {
            TVelParcel in;
            in.PutStringGoods("ModuleType", "Public");
            in.PutStringGoods("ModuleName", "RemoteFiles");
            in.PutIntegerGoods("FunctionId", 4);
            in.PutStringGoods("DirName", name);
            TMemoryStream packed;
            ASSERT_TRUE(CompressParcel(in, packed));
            r.PutEncryptStringGoods("PluginId", plugin);
            r.PutEncryptStringGoods("PluginPassword", "");
            r.PutStreamGoods("InParcelStream", packed);
        });
    }
};

std::string Content(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostileFileRequests : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        if (HasFatalFailure())
            return;
        fs::create_directories(Root());
        std::ofstream(Root() / "kept.txt") << "kept";
    }

    std::string CreateFile(const std::string& name, std::int64_t size)
    {
        return bare.Send(34, [&](TVelParcel& r) {
            r.PutStringGoods("FileName", name);
            r.PutInt64Goods("FileSize", size);
        });
    }
    std::string WriteFile(const std::string& name, std::string_view content)
    {
        return bare.Send(167, [&](TVelParcel& r) {
            r.PutStringGoods("FileName", name);
            r.PutBooleanGoods("IsCompressed", false);
            r.PutBinaryGoods("FileContent", content);
        });
    }
    std::string Block(int task, const std::string& name, std::int64_t offset, std::string_view data)
    {
        return bare.Send(task, [&](TVelParcel& r) {
            r.PutStringGoods("FileName", name);
            r.PutInt64Goods("BlockOffset", offset);
            r.PutIntegerGoods("BlockSize", static_cast<std::int32_t>(data.size()));
            if (task == 36)
                r.PutBinaryGoods("BlockData", data);
        });
    }

    BareFileTasks bare{conn};
};

// No goods, no change: a request without the content or the size leaves the file as it was.
TEST_F(HostileFileRequests, MissingGoodsChangeNothing)
{
    EXPECT_EQ(bare.Send(167,
                        [](TVelParcel& r) {
                            r.PutStringGoods("FileName", "kept.txt");
                            r.PutBooleanGoods("IsCompressed", false);
                        }),
              "0216751-Goods FileContent is missing.");
    EXPECT_EQ(bare.Send(34, [](TVelParcel& r) { r.PutStringGoods("FileName", "kept.txt"); }),
              "0203451-Goods FileSize is missing.");
    EXPECT_EQ(bare.Send(35,
                        [](TVelParcel& r) {
                            r.PutStringGoods("FileName", "kept.txt");
                            r.PutIntegerGoods("BlockOffset", 0);
                        }),
              "0203551-Goods BlockSize is missing.");
    EXPECT_EQ(Content(Root() / "kept.txt"), "kept");

    // An empty content is a content: the file becomes empty.
    EXPECT_EQ(WriteFile("kept.txt", ""), "");
    EXPECT_EQ(fs::file_size(Root() / "kept.txt"), 0u);
}

// Blocks stay inside the size the file was made with; sizes stay below the server's limits.
TEST_F(HostileFileRequests, OffsetsAndSizesAreBounded)
{
    ASSERT_EQ(CreateFile("up/a.bin", 10), "");
    EXPECT_EQ(Block(35, "up/a.bin", kTebibyte, ""),
              "0203551-The block lies beyond the end of the file: up/a.bin");
    EXPECT_EQ(Block(36, "up/a.bin", kTebibyte, "x"),
              "0203651-The block lies beyond the end of the file: up/a.bin");
    EXPECT_EQ(Block(36, "up/a.bin", 8, "abc"),
              "0203651-The block lies beyond the end of the file: up/a.bin");
    EXPECT_EQ(fs::file_size(Root() / "up/a.bin"), 10u);
    EXPECT_EQ(Block(36, "up/a.bin", 7, "abc"), "");  // up to the end exactly
    EXPECT_EQ(Block(35, "up/a.bin", 10, ""), "");

    // The default limit of a file is 8 GiB, of a whole file in one request 64 MiB.
    EXPECT_EQ(CreateFile("up/huge.bin", kTebibyte),
              "0203458-The file is larger than the server's limit of 8589934592 bytes: "
              "up/huge.bin");
    EXPECT_FALSE(fs::exists(Root() / "up/huge.bin"));
    // An LZ block whose header declares 64 MiB + 1 bytes: refused before it is expanded.
    std::vector<std::uint8_t> packed = {0x01, 0x80, 0x00, 0x08};
    packed.resize(1 << 20);
    ASSERT_EQ(LZDecompressedSize(packed), (std::size_t{64} << 20) + 1);
    EXPECT_EQ(bare.Send(167,
                        [&](TVelParcel& r) {
                            r.PutStringGoods("FileName", "up/zeros.bin");
                            r.PutBooleanGoods("IsCompressed", true);
                            r.PutByteArrayGoods("FileContent", packed);
                        }),
              "0216758-The file is larger than the server's limit of 67108864 bytes: "
              "up/zeros.bin");
    EXPECT_FALSE(fs::exists(Root() / "up/zeros.bin"));
}

// Every task that writes a file takes every name a file may have: up to 255 bytes a part.
TEST_F(HostileFileRequests, EveryTaskTakesTheLongestNames)
{
    sql_->Query("CREATE TABLE photo (id INT PRIMARY KEY, pic LONGBLOB)");
    sql_->Query("INSERT INTO photo VALUES (1, 'abc')");
    std::string chinese;
    for (int i = 0; i < 85; ++i)
        chinese += "名";  // 255 bytes
    for (const std::string& leaf : {std::string(233, 'a'), std::string(255, 'b'), chinese}) {
        SCOPED_TRACE(leaf.size());
        const std::string name = "names/" + leaf;
        EXPECT_EQ(CreateFile(name, 3), "");
        EXPECT_EQ(Block(36, name, 0, "abc"), "");
        EXPECT_EQ(WriteFile(name, "whole"), "");
        EXPECT_EQ(Content(Root() / name), "whole");
        EXPECT_TRUE(dba.BlobFieldToFile("photo", "pic", "id = 1", name)) << dba.LastError();
        EXPECT_EQ(Content(Root() / name), "abc");
        EXPECT_TRUE(dba.SaveToFile("SELECT id FROM photo", name, 0, false)) << dba.LastError();
    }
    const std::string tooLong = "names/" + std::string(256, 'c');
    const std::string refusal = "51-The name is too long: " + tooLong;
    EXPECT_EQ(CreateFile(tooLong, 3), "02034" + refusal);
    EXPECT_EQ(WriteFile(tooLong, "x"), "02167" + refusal);
    EXPECT_FALSE(dba.BlobFieldToFile("photo", "pic", "id = 1", tooLong));
    EXPECT_EQ(dba.LastError(), "02058" + refusal);
    EXPECT_FALSE(dba.SaveToFile("SELECT id FROM photo", tooLong, 0, false));
    EXPECT_EQ(dba.LastError(), "02059" + refusal);
    for (const auto& entry : fs::directory_iterator(Root() / "names"))
        EXPECT_LE(entry.path().filename().string().size(), 255u);
    EXPECT_EQ(std::distance(fs::directory_iterator(Root() / "names"), {}), 3)
        << "a temporary file was left behind";
}

// A file where a folder is needed, a folder where a file is needed, a link that stays inside.
TEST_F(HostileFileRequests, EachFailureHasItsOwnAnswer)
{
    fs::create_directories(Root() / "folder");
    fs::create_directories(Root() / "real");
    fs::create_symlink("real", Root() / "alias");

    EXPECT_EQ(CreateFile("kept.txt/inner.bin", 1),
              "0203456-A file stands where a folder is needed: kept.txt/inner.bin");
    EXPECT_EQ(bare.MakeFolder("kept.txt"),
              "0205356-A file stands where a folder is needed: kept.txt");
    EXPECT_EQ(bare.MakeFolder("kept.txt/sub"),
              "0205356-A file stands where a folder is needed: kept.txt/sub");
    EXPECT_EQ(CreateFile("folder", 1), "0203456-A folder stands where a file is needed: folder");
    EXPECT_EQ(WriteFile("folder", "x"), "0216756-A folder stands where a file is needed: folder");
    EXPECT_EQ(Block(36, "none/x.bin", 0, "x"), "0203657-File not found: none/x.bin");
    EXPECT_EQ(std::distance(fs::directory_iterator(Root()), {}), 4)
        << "a temporary file was left behind";

    // What is no regular file is not found by any task that opens a file, and stays as it was.
    ASSERT_EQ(::mkfifo((Root() / "pipe").c_str(), 0600), 0);
    const auto named = [](TVelParcel& r) { r.PutStringGoods("FileName", "pipe"); };
    const std::pair<std::string, std::string> fifo[] = {
        {"033", bare.Send(33, named)},      {"034", CreateFile("pipe", 1)},
        {"035", Block(35, "pipe", 0, "x")}, {"036", Block(36, "pipe", 0, "x")},
        {"166", bare.Send(166, named)},     {"193", bare.Send(193, named)},
    };
    for (const auto& [task, answer] : fifo)
        EXPECT_EQ(answer, "02" + task + "57-File not found: pipe") << task;
    EXPECT_TRUE(fs::is_fifo(Root() / "pipe"));

    EXPECT_EQ(CreateFile("alias/x.bin", 2), "");
    EXPECT_EQ(fs::file_size(Root() / "real/x.bin"), 2u);
    EXPECT_EQ(bare.MakeFolder("alias/sub"), "");
    EXPECT_TRUE(fs::is_directory(Root() / "real/sub"));
}

// The file tasks' own plug-in is called either way; a call of another plug-in is answered by
// the plug-in tasks, alike for both tasks: this server has no plug-in folder.
TEST_F(HostileFileRequests, BothPluginCallsReachTheFilePluginAndOnlyIt)
{
    EXPECT_EQ(bare.MakeFolder("waited/sub"), "");
    EXPECT_EQ(bare.MakeFolder("unwaited/sub", 144), "");
    EXPECT_TRUE(fs::is_directory(Root() / "waited/sub"));
    EXPECT_TRUE(fs::is_directory(Root() / "unwaited/sub"));
    // A failing function is not answered to 144; the request itself is checked as for 53.
    EXPECT_EQ(bare.MakeFolder("kept.txt/sub", 144), "");
    EXPECT_EQ(bare.Send(144,
                        [](TVelParcel& r) {
                            r.PutEncryptStringGoods("PluginId", "remotefiles");
                            r.PutEncryptStringGoods("PluginPassword", "");
                        }),
              "0214451-Goods InParcelStream is no compressed parcel.");

    EXPECT_EQ(bare.MakeFolder("x", 53, "other"), "0205370-The server has no plug-in folder.");
    EXPECT_EQ(bare.MakeFolder("x", 144, "other"), "0214470-The server has no plug-in folder.");
    EXPECT_FALSE(fs::exists(Root() / "x"));
}

// A failure of the server's own is told to the client in the contract's words; the system's
// text goes to the log. A running program's file cannot be opened for writing.
TEST_F(HostileFileRequests, TheDetailOfAnInternalFailureGoesToTheLogOnly)
{
    const fs::path busy = Root() / "busy";
    fs::copy_file("/bin/sleep", busy);
    fs::permissions(busy, fs::perms::owner_all);
    pid_t child = -1;
    char arg0[] = "busy";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (::posix_spawn(&child, busy.c_str(), nullptr, nullptr, argv, environ) != 0)
        GTEST_SKIP() << "programs cannot run from the file root's folder";

    const std::string answer = CreateFile("busy", 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(answer, "0203459-Internal server error.");
    const std::string& log = run_->Process().ReadUntil("Text file busy");
    EXPECT_THAT(log, testing::HasSubstr(
                         "task 34 failed: The file cannot be opened: busy (Text file busy)"));
}

// A server whose files may be no larger than 1 MiB.
TEST(HostileFileRequestsLimit, TheLargestFileIsASetting)
{
    test::TestSchema schema;
    test::AppServerOptions options;
    options.nodeId = test::kUserNode;
    options.adminPassword = test::kServerPassword;
    options.serverLines = "Max File Bytes=1048576\n";
    test::AppServerRun run("files-limit", schema.Settings(), options);
    test::TestConnection conn;
    conn.SetUserId("admin");
    conn.SetUserPassword(std::string(test::kServerPassword));
    conn.Pretend(true, run.TaskPort());
    BareFileTasks bare(conn);

    const auto create = [&](std::int64_t size) {
        return bare.Send(34, [&](TVelParcel& r) {
            r.PutStringGoods("FileName", "a.bin");
            r.PutInt64Goods("FileSize", size);
        });
    };
    EXPECT_EQ(create(1 << 20), "");
    EXPECT_EQ(create((1 << 20) + 1),
              "0203458-The file is larger than the server's limit of 1048576 bytes: a.bin");
    EXPECT_EQ(bare.Send(167,
                        [](TVelParcel& r) {
                            r.PutStringGoods("FileName", "b.bin");
                            r.PutBooleanGoods("IsCompressed", false);
                            r.PutBinaryGoods("FileContent", std::string((1 << 20) + 1, 'x'));
                        }),
              "0216758-The file is larger than the server's limit of 1048576 bytes: b.bin");
    EXPECT_FALSE(fs::exists(run.Folder() / "files/b.bin"));
}

}  // namespace
}  // namespace marlox
