// Blobs against the real server: stream round trips of bytes that are no text, the server's
// digests in lower-case hexadecimal, files of the server's file root into blobs and back, and
// the refusals.
#include "tests/services/accessor/e2e/ServerRun.h"

#include <gmock/gmock.h>

namespace marlox {
namespace {

using test::ServerTest;

class BlobCalls : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // If the base SetUp already failed fatally, the table is not created here. gtest then
        // skips the test body.
        if (HasFatalFailure())
            return;
        sql_->Query("CREATE TABLE photo (id INT PRIMARY KEY, pic LONGBLOB, note VARCHAR(10))");
        sql_->Query("INSERT INTO photo (id) VALUES (1), (2)");
    }
    std::string Error() { return dba.LastError(); }
};

TEST_F(BlobCalls, StreamsAndDigestsOfABlob)
{
    // The bytes include NULs, 0xFF, 0x80, a quote and a backslash, so any text or SQL-literal
    // handling on the way would change them.
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0xFE, 'a', 0x00, 0x80, '\'', '\\'};
    // The write names "PHOTO" and "Pic", and the read below names "photo" and "pic", yet both
    // reach the same column.
    ASSERT_TRUE(dba.StreamToBlobField(TMemoryStream(bytes), "PHOTO", "Pic", "id = 1")) << Error();
    // The stream starts with two bytes of its own. The check below needs them replaced, not
    // appended to, and the position rewound to 0.
    TMemoryStream back(std::vector<std::uint8_t>{9, 9});
    ASSERT_TRUE(dba.BlobFieldToStream("photo", "pic", "id = 1", back)) << Error();
    EXPECT_EQ(std::vector<std::uint8_t>(back.Bytes().begin(), back.Bytes().end()), bytes);
    EXPECT_EQ(back.Position(), 0u);

    // Digests written down from the definitions of MD5 and SHA-1 ("abc").
    ASSERT_TRUE(dba.StreamToBlobField(TMemoryStream(std::vector<std::uint8_t>{'a', 'b', 'c'}),
                                      "photo", "pic", "id = 2"))
        << Error();
    std::string md5;
    std::string sha1;
    ASSERT_TRUE(dba.GetBlobFieldMd5("photo", "pic", "id = 2", md5)) << Error();
    EXPECT_EQ(md5, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(dba.GetBlobFieldSha1("photo", "pic", "id = 2", sha1)) << Error();
    EXPECT_EQ(sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");

    ASSERT_TRUE(dba.ClearBlobField("photo", "pic", "id = 2")) << Error();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM photo WHERE pic IS NULL"), 1);
    // The blob is NULL after clearing. Its MD5 is then an empty string and the call still
    // succeeds.
    ASSERT_TRUE(dba.GetBlobFieldMd5("photo", "pic", "id = 2", md5)) << Error();
    EXPECT_EQ(md5, "");

    // Inside a merge session the writes wait for the commit.
    dba.BeginTrans();
    // Inside the session the clear returns true but only queues. The NULL count stays at 1 until
    // CommitTrans makes it 2.
    EXPECT_TRUE(dba.ClearBlobField("photo", "pic", "id = 1"));
    EXPECT_EQ(dba.MergeTaskCount(), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM photo WHERE pic IS NULL"), 1);
    dba.CommitTrans();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM photo WHERE pic IS NULL"), 2);
}

TEST_F(BlobCalls, FilesOfTheServerGoIntoBlobsAndBack)
{
    std::filesystem::create_directories(folder_ / "files/photos");
    // The file is written under folder_/files, and the accessor's paths are relative to that
    // "files" directory.
    std::ofstream(folder_ / "files/photos/张三.jpg", std::ios::binary)
        << std::string("\xFF\xD8\0x", 4);
    ASSERT_TRUE(dba.FileToBlobField("photos/张三.jpg", "photo", "pic", "id = 1")) << Error();
    ASSERT_TRUE(dba.BlobFieldToFile("photo", "pic", "id = 1", "out/copy.jpg")) << Error();
    std::ifstream in(folder_ / "files/out/copy.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\xFF\xD8\0x", 4));

    // A path that climbs out of the root is refused as task 57, step 56. An absolute path out of
    // the blob is refused by task 58.
    EXPECT_FALSE(dba.FileToBlobField("../server.ini", "photo", "pic", "id = 1"));
    EXPECT_EQ(Error(), "0205756-The path lies outside the file root: ../server.ini");
    EXPECT_FALSE(dba.BlobFieldToFile("photo", "pic", "id = 1", "/tmp/x.jpg"));
    EXPECT_THAT(Error(), testing::StartsWith("0205856-"));
}

TEST_F(BlobCalls, AQueryResultGoesToAServerFileAndBackIntoATable)
{
    sql_->Query("UPDATE photo SET note = '照片' WHERE id = 2");
    dba.ParamParcel().PutIntegerGoods("id", 2);
    // The :id parameter comes from the parcel, which the call then empties. Adding 10 to id makes
    // the loaded row 12, so it does not clash with row 2.
    ASSERT_TRUE(dba.SaveToFile("SELECT id + 10 AS id, note FROM photo WHERE id = :id",
                               "exports/photo.cds", 0, false))
        << Error();
    EXPECT_EQ(dba.ParamParcel().GoodsCount(), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "files/exports/photo.cds"));
    ASSERT_TRUE(dba.LoadFromFile("exports/photo.cds", "photo", false)) << Error();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM photo WHERE id = 12 AND note = '照片'"), 1);

    EXPECT_FALSE(dba.LoadFromFile("exports/none.cds", "photo", false));
    // "0206057" is task 60 at step 57. The save's path outside the root fails under task 59.
    EXPECT_EQ(Error(), "0206057-File not found: exports/none.cds");
    EXPECT_FALSE(dba.SaveToFile("SELECT 1", "../x.cds", 0, false));
    EXPECT_THAT(Error(), testing::StartsWith("0205956-"));
}

TEST_F(BlobCalls, RefusalsNameTheTask)
{
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2, 3});
    // No row matches id 99, so the call fails under task 105 and the stream is emptied to 0 bytes.
    EXPECT_FALSE(dba.BlobFieldToStream("photo", "pic", "id = 99", stream));
    EXPECT_EQ(Error(), "0210557-No row matches the condition.");
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_FALSE(dba.StreamToBlobField(stream, "photo", "nothing", "id = 1"));
    EXPECT_EQ(Error(), "0210657-Unknown column: photo.nothing");
    EXPECT_FALSE(dba.ClearBlobField("server_account", "password_hash", ""));
    EXPECT_EQ(Error(), "0208157-Unknown table: server_account");

    // This accessor was never bound to a connection. It fails locally at step 3 of task 132 and
    // leaves `sha1` as it was.
    test::TestAccessor idle;
    std::string sha1 = "kept";
    EXPECT_FALSE(idle.GetBlobFieldSha1("photo", "pic", "id = 1", sha1));
    EXPECT_EQ(idle.LastError(), "0213203-System not ready to commit task.");
    EXPECT_EQ(sha1, "kept");
}

}  // namespace
}  // namespace marlox
