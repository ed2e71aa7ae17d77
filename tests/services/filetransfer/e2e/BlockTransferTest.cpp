// Files up and back down in blocks against the real server: sizes around the block size, 1, 6
// and 16 threads, compressed or not, a 3 GiB sparse file, abort and resume, a server that dies.
#include <gmock/gmock.h>
#include <signal.h>

#include "tests/services/filetransfer/e2e/TransferSupport.h"

namespace marlox {
namespace {

using test::DiskBytes;
using test::FileDigest;
using test::TransferTest;
using test::WriteRandomFile;
namespace fs = std::filesystem;

struct RoundTrip {
    std::size_t size;
    int threads;
    bool compress;
};

class BlockTransfer : public TransferTest {};

TEST_F(BlockTransfer, FilesComeBackIdentical)
{
    constexpr std::size_t kBlock = TFileTransfer::kDefaultBlockSize;
    const RoundTrip cases[] = {
        {0, 1, false},           {1, 6, false},
        {kBlock, 16, false},     {kBlock + 1, 6, true},
        {3 * kBlock, 16, true},  {1000 * 1000, 1, true},
        {1000 * 1000, 6, false}, {1000 * 1000, 16, false},
    };
    int progressCalls = 0;
    int lastOk = 0;
    int lastMax = 0;
    ftp.SetOnFileTransferProgress([&](int maxBlocks, int okBlocks) {
        ++progressCalls;
        lastMax = maxBlocks;
        lastOk = okBlocks;
    });
    int successes = 0;
    ftp.SetOnUploadSuccess([&](TFileTransfer&) { ++successes; });
    ftp.SetOnDownloadSuccess([&](TFileTransfer&) { ++successes; });

    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.threads << " threads"
                                        << (c.compress ? ", compressed" : ""));
        ui_->ProcessMessages();  // progress of the last download
        const auto source = local_ / "source.bin";
        const auto back = local_ / "back.bin";
        WriteRandomFile(source, c.size, static_cast<unsigned>(c.size));
        ftp.SetThreadCount(c.threads);
        ftp.SetCompressBlock(c.compress);
        progressCalls = 0;
        const std::string remote = "up/" + std::to_string(c.size) + ".bin";

        ASSERT_TRUE(ftp.UploadFile(source.string(), remote, 0)) << Error();
        EXPECT_EQ(FileDigest(Root() / remote), FileDigest(source));
        const int blocks = static_cast<int>((c.size + kBlock - 1) / kBlock);
        EXPECT_EQ(ftp.LastFileBlocks(), blocks);
        EXPECT_EQ(ftp.LastOkBlockId(), c.size == 0 ? -1 : blocks - 1);
        ui_->ProcessMessages();  // progress posted after the last wait
        EXPECT_EQ(progressCalls, blocks);
        if (blocks > 0) {
            EXPECT_EQ(lastMax, blocks);
            EXPECT_EQ(lastOk, blocks);
        }

        ASSERT_TRUE(ftp.DownloadFile(remote, back.string(), 0)) << Error();
        EXPECT_EQ(FileDigest(back), FileDigest(source));
        EXPECT_EQ(fs::file_size(back), c.size);
    }
    EXPECT_EQ(successes, 2 * static_cast<int>(std::size(cases)));
}

TEST_F(BlockTransfer, SingleRequestsWorkOnRemoteFiles)
{
    std::int64_t size = -1;
    ASSERT_TRUE(ftp.CreateRemoteFile("single/a.bin", 5'000'000'000)) << Error();
    ASSERT_TRUE(ftp.GetRemoteFileSize("single/a.bin", size)) << Error();
    EXPECT_EQ(size, 5'000'000'000);
    EXPECT_LT(DiskBytes(Root() / "single/a.bin"), 1 << 20);  // sized, not filled

    // Offsets above 2^31 go as Int64 goods.
    const std::int64_t far = 4'500'000'123;
    ASSERT_TRUE(ftp.WriteFileBlock("single/a.bin", far, 5, "hello")) << Error();
    ASSERT_TRUE(ftp.WriteFileBlock("single/a.bin", 7, 3, "abc")) << Error();
    std::string block;
    ASSERT_TRUE(ftp.ReadFileBlock("single/a.bin", far - 1, 7, block)) << Error();
    EXPECT_EQ(block, std::string("\0hello\0", 7));
    ASSERT_TRUE(ftp.ReadFileBlock("single/a.bin", 7, 3, block)) << Error();
    EXPECT_EQ(block, "abc");
    EXPECT_TRUE(ftp.CloseRemoteFile("single/a.bin")) << Error();
    EXPECT_TRUE(ftp.RemoveCachedFile("single/a.bin")) << Error();

    // A block of the wrong length and a read past the end are refused.
    EXPECT_FALSE(ftp.WriteFileBlock("single/a.bin", 0, 4, "abc"));
    EXPECT_EQ(Error(), "0203651-Goods BlockData does not hold BlockSize bytes.");
    EXPECT_FALSE(ftp.ReadFileBlock("single/a.bin", 5'000'000'000 - 2, 4, block));
    EXPECT_THAT(Error(), testing::StartsWith("0203551-"));
    EXPECT_FALSE(ftp.GetRemoteFileSize("single/none.bin", size));
    EXPECT_EQ(Error(), "0203357-File not found: single/none.bin");

    // Whole files, compressed and not, and a temporary file read once.
    for (bool compress : {false, true}) {
        ftp.SetCompressBlock(compress);
        TMemoryStream content(std::vector<std::uint8_t>{'x', 'y', 0, 'z'});
        ASSERT_TRUE(ftp.StreamToRemoteFile(content, "whole/会议.txt")) << Error();
        TMemoryStream back;
        ASSERT_TRUE(ftp.RemoteFileToStream("whole/会议.txt", back)) << Error();
        EXPECT_EQ(back.View(), content.View());
        EXPECT_EQ(back.Position(), 0u);
    }
    std::string tmpPath;
    std::string serial;
    ASSERT_TRUE(ftp.GetTmpFilename(tmpPath, serial)) << Error();
    EXPECT_EQ(tmpPath, "tmp/");
    EXPECT_EQ(serial.size(), 32u);
    std::ofstream(Root() / (tmpPath + serial)) << "temporary";
    TMemoryStream tmp;
    ASSERT_TRUE(ftp.ReadTmpFile(tmpPath + serial, tmp)) << Error();
    EXPECT_EQ(tmp.View(), "temporary");
    EXPECT_FALSE(fs::exists(Root() / (tmpPath + serial)));
    EXPECT_FALSE(ftp.ReadTmpFile("whole/会议.txt", tmp));
    EXPECT_EQ(Error(), "0210056-Not a temporary file: whole/会议.txt");
}

// Names that leave the file root are refused by the server, on the name and on the opened file.
TEST_F(BlockTransfer, EscapingNamesAreRefusedByTheServer)
{
    const auto source = local_ / "a.bin";
    WriteRandomFile(source, 100);
    fs::create_symlink(folder_, Root() / "out");
    for (const char* name : {"../escape.bin", "/tmp/escape.bin", "out/escape.bin", "C:\\escape.bin",
                             "a/../../escape.bin"}) {
        EXPECT_FALSE(ftp.UploadFile(source.string(), name, 0)) << name;
        EXPECT_EQ(Error(), std::string("0203456-The path lies outside the file root: ") + name);
        EXPECT_FALSE(ftp.DownloadFile(name, (local_ / "b.bin").string(), 0)) << name;
        EXPECT_THAT(Error(), testing::StartsWith("0250203-")) << name;
        EXPECT_FALSE(ftp.CreateRemoteDirectory(std::string(name) + "/sub")) << name;
    }
    EXPECT_FALSE(fs::exists(folder_ / "escape.bin"));
    EXPECT_FALSE(fs::exists(folder_ / "sub"));
}

// 64-bit block offsets end to end. The upload skips the holes of the sparse source (the remote
// file was just created at its size); the download resumes near the end, beyond 2 GiB, into a
// local copy that a first attempt left whole up to there: only a few blocks travel either way.
TEST_F(BlockTransfer, ASparseFileOfThreeGibibytesRoundTrips)
{
    constexpr std::int64_t kSize = std::int64_t{3} << 30;
    constexpr std::int64_t kTwoGiB = std::int64_t{2} << 30;
    constexpr std::int64_t kTail = kSize - (std::int64_t{8} << 20);  // downloaded again
    struct statvfs space {};
    ASSERT_EQ(::statvfs(local_.c_str(), &space), 0);
    if (static_cast<std::int64_t>(space.f_bavail) * space.f_frsize < (std::int64_t{256} << 20))
        GTEST_SKIP() << "less than 256 MiB free for the sparse files";

    // Data at both ends, across 2 GiB and beyond it, and inside the tail.
    const std::vector<std::int64_t> offsets = {0, kTwoGiB - 3, kTwoGiB + 12345, kTail + 777,
                                               kSize - 7};
    const auto writeSparse = [&](const fs::path& file, std::int64_t dataEnd) {
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
        for (std::int64_t offset : offsets) {
            const std::string text = "block@" + std::to_string(offset);
            const std::size_t n = std::min<std::size_t>(text.size(), kSize - offset);
            if (offset < dataEnd) {
                ASSERT_EQ(::pwrite(fd.get(), text.data(), n, offset), static_cast<ssize_t>(n));
            }
        }
    };
    const auto source = local_ / "big.bin";
    writeSparse(source, kSize);
    ftp.SetThreadCount(6);
    ASSERT_TRUE(ftp.UploadFile(source.string(), "big/big.bin", 0)) << Error();
    EXPECT_EQ(ftp.LastFileBlocks(), 49152);
    EXPECT_EQ(fs::file_size(Root() / "big/big.bin"), static_cast<std::uintmax_t>(kSize));
    EXPECT_LT(DiskBytes(Root() / "big/big.bin"), 16 << 20) << "the upload filled the holes";
    EXPECT_TRUE(test::SameContent(Root() / "big/big.bin", source));

    const auto back = local_ / "back.bin";
    writeSparse(back, kTail);  // what a first download got before it stopped
    const int firstBlock = static_cast<int>(kTail / TFileTransfer::kDefaultBlockSize);
    ASSERT_TRUE(ftp.DownloadFile("big/big.bin", back.string(), firstBlock)) << Error();
    EXPECT_LT(DiskBytes(back), 16 << 20) << "the download filled the holes";
    EXPECT_TRUE(test::SameContent(back, source));
}

TEST_F(BlockTransfer, AnAbortedUploadResumesFromItsLastGoodBlock)
{
    const auto source = local_ / "resume.bin";
    WriteRandomFile(source, 400 * 8192 + 17, 7);
    ftp.SetBlockSize(8192);
    ftp.SetThreadCount(1);
    ftp.SetOnFileTransferProgress([&](int, int okBlocks) {
        if (okBlocks == 100)
            ftp.AbortTransfer();
    });
    int failures = 0;
    ftp.SetOnUploadFail([&](TFileTransfer&) { ++failures; });

    ASSERT_FALSE(ftp.UploadFile(source.string(), "resume.bin", 0));
    EXPECT_EQ(Error(), "0250106-Transfering aborted by user.");
    EXPECT_EQ(failures, 1);
    const int lastOk = ftp.LastOkBlockId();
    EXPECT_GE(lastOk, 99);
    EXPECT_LT(lastOk, 400);

    ftp.SetOnFileTransferProgress(nullptr);
    ASSERT_TRUE(ftp.UploadFile(source.string(), "resume.bin", lastOk + 1)) << Error();
    EXPECT_EQ(FileDigest(Root() / "resume.bin"), FileDigest(source));

    // The same for a download, and a first block beyond the last is refused.
    ftp.SetOnFileTransferProgress([&](int, int okBlocks) {
        if (okBlocks == 50)
            ftp.AbortTransfer();
    });
    const auto back = local_ / "back.bin";
    ASSERT_FALSE(ftp.DownloadFile("resume.bin", back.string(), 0));
    EXPECT_EQ(Error(), "0250207-Transfering aborted by user.");
    ftp.SetOnFileTransferProgress(nullptr);
    ASSERT_TRUE(ftp.DownloadFile("resume.bin", back.string(), ftp.LastOkBlockId() + 1)) << Error();
    EXPECT_EQ(FileDigest(back), FileDigest(source));
    EXPECT_FALSE(ftp.DownloadFile("resume.bin", back.string(), ftp.LastFileBlocks() + 1));
    EXPECT_EQ(Error(), "0250204-Invalid first block Id.");
    EXPECT_TRUE(ftp.AbortTransfer());  // no transfer runs: nothing to tell
    EXPECT_EQ(Error(), "-");
}

// The relayed form: blocks for another node go to the user's own node, which passes them on (here
// the other node is the same server under a second id, so the relay is real).
TEST_F(BlockTransfer, BlocksForAnotherNodeGoThroughTheUserNode)
{
    run_->Restart("[Node far]\nAddress=127.0.0.1\nTask Port=" + std::to_string(taskPort_) + "\n");

    conn.SetRemotingProxy(true);
    ftp.SetTargetNodeId("far");
    const auto source = local_ / "relayed.bin";
    WriteRandomFile(source, 300000, 11);
    ASSERT_TRUE(ftp.UploadFile(source.string(), "relayed.bin", 0)) << Error();
    EXPECT_EQ(FileDigest(Root() / "relayed.bin"), FileDigest(source));
    const auto back = local_ / "back.bin";
    ASSERT_TRUE(ftp.DownloadFile("relayed.bin", back.string(), 0)) << Error();
    EXPECT_EQ(FileDigest(back), FileDigest(source));
}

TEST_F(BlockTransfer, AServerThatDiesMidTransferEndsItWithABlockFailure)
{
    const auto source = local_ / "dies.bin";
    WriteRandomFile(source, 2000 * 8192, 3);
    ftp.SetBlockSize(8192);
    ftp.SetThreadCount(6);
    ftp.SetOnFileTransferProgress([&](int, int okBlocks) {
        if (okBlocks >= 20 && run_->Process().Pid() > 0) {
            ::kill(run_->Process().Pid(), SIGKILL);
            run_->Process().Wait();
        }
    });
    ASSERT_FALSE(ftp.UploadFile(source.string(), "dies.bin", 0));
    const std::string error = Error();
    EXPECT_THAT(error, testing::AnyOf(testing::StartsWith("0250106-Allocate socket failed."),
                                      testing::StartsWith("0250106-Send request to host fails."),
                                      testing::StartsWith("0250106-Timeout on receiving")));
    EXPECT_LT(ftp.LastOkBlockId(), 2000 - 1);
}

}  // namespace
}  // namespace marlox
