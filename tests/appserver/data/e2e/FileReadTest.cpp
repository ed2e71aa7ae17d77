// Task 166: a file read from below the file root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "link/lz/LZ.h"
#include "tests/appserver/data/e2e/DataTestSupport.h"

namespace marlox {
namespace {

using test::DataServer;

// Fixture giving each test a fresh directory tree in the temp folder, with the server rooted at
// its "root" subfolder; the destructor removes the whole tree.
class FileReadTest : public testing::Test {
protected:
    // The process id in the name keeps test runs in separate processes from sharing one tree.
    static std::filesystem::path Base()
    {
        return std::filesystem::temp_directory_path() /
               ("marlox-fileread-" + std::to_string(::getpid()));
    }
    // Settings must write the files before the server is built, because server_ is initialised
    // from it. It writes a config file inside the root, a file beside the root, and a symlink
    // inside the root that leads to that outside file.
    static DataCoreSettings Settings()
    {
        std::filesystem::create_directories(Base() / "root/config");
        std::ofstream(Base() / "root/config/rws.json")
            << R"({"MasterDBId":"main@china","SlaveDBList":[]})";
        std::ofstream(Base() / "outside.txt") << "not for clients";
        // By its path the link lies below the root, yet it resolves outside it, so a check on the
        // path text alone would accept it.
        std::filesystem::create_symlink(Base() / "outside.txt", Base() / "root/config/escape.json");
        DataCoreSettings s;
        s.fileRoot = Base() / "root";
        return s;
    }
    // Members are destroyed after the destructor body, so the tree is removed while server_ still
    // exists.
    ~FileReadTest() override { std::filesystem::remove_all(Base()); }

    // Task 166 names the file relative to the root and says whether the content should come back
    // LZ-compressed.
    test::Reply Read(const std::string& name, bool compressed)
    {
        TVelParcel r = DataServer::Request(166, test::kUser, test::kPassword, "");
        r.PutStringGoods("FileName", name);
        r.PutBooleanGoods("IsCompressed", compressed);
        return server_.Send(r);
    }

    // Initialised from Settings(), so the files are in place before the server starts.
    DataServer server_{Settings()};
};

TEST_F(FileReadTest, ReadsFilesBelowTheRootOnly)
{
    const std::string json = R"({"MasterDBId":"main@china","SlaveDBList":[]})";
    test::Reply plain = Read("config/rws.json", false);
    ASSERT_TRUE(plain.ok()) << plain.envelope.ErrorText;
    EXPECT_EQ(plain.parcel.GetBinaryGoods("FileContent"), json);

    // A backslash is accepted as the folder separator. With IsCompressed the content arrives
    // LZ-compressed and has to be decompressed before it can be compared.
    test::Reply windowsForm = Read("config\\rws.json", true);
    ASSERT_TRUE(windowsForm.ok());
    std::vector<std::uint8_t> content;
    const std::string block = windowsForm.parcel.GetBinaryGoods("FileContent");
    ASSERT_TRUE(LZDecompressMemory(block.data(), block.size(), content));
    EXPECT_EQ(std::string(content.begin(), content.end()), json);

    // These are three ways out of the root: a parent step, an absolute path and a symlink. All get
    // the same refusal code and no FileContent goods.
    for (const char* name : {"../outside.txt", "/etc/passwd", "config/escape.json"}) {
        test::Reply refused = Read(name, false);
        EXPECT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.envelope.ErrorCode, "0216656") << name;
        EXPECT_FALSE(refused.parcel.GoodsExists("FileContent"));
    }
    // A missing name, a folder and a FIFO share a code that differs from the out-of-root refusal.
    EXPECT_EQ(Read("config/none.json", false).envelope.ErrorCode, "0216657");
    EXPECT_EQ(Read("config", false).envelope.ErrorCode, "0216657");  // a folder is no file
    // Nor is a FIFO, which would block a reader until a writer came.
    ASSERT_EQ(::mkfifo((Base() / "root/config/pipe").c_str(), 0600), 0);
    EXPECT_EQ(Read("config/pipe", false).envelope.ErrorCode, "0216657");
}

}  // namespace
}  // namespace marlox
