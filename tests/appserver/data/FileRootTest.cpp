// Opening beneath the file root: refused names, links out of the root (also swapped in while
// the server opens), folders made on the way.
#include "appserver/data/FileRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "appserver/data/DataErrors.h"
#include "link/core/RelativePath.h"

namespace marlox {
namespace {

namespace fs = std::filesystem;

TEST(ConfinedRelativePath, JoinsPartsAndRefusesEscapes)
{
    EXPECT_EQ(ConfinedRelativePath("a/b\\c.txt"), "a/b/c.txt");
    EXPECT_EQ(ConfinedRelativePath("a//./b/"), "a/b");
    EXPECT_EQ(ConfinedRelativePath("."), "");
    EXPECT_EQ(ConfinedRelativePath("会议/横幅.png"), "会议/横幅.png");
    EXPECT_EQ(ConfinedRelativePath("a..b/..c"), "a..b/..c");
    EXPECT_FALSE(ConfinedRelativePath(".\\C:\\x"));  // a drive once the "." part is gone
    for (std::string_view bad :
         {std::string_view(""), std::string_view("/etc/passwd"), std::string_view("\\etc"),
          std::string_view("\\\\server\\share"), std::string_view("C:\\windows"),
          std::string_view("c:x"), std::string_view("a/../../b"), std::string_view(".."),
          std::string_view("a\\..\\b"), std::string_view("a\0b", 3)})
        EXPECT_FALSE(ConfinedRelativePath(bad)) << bad;
}

class FileRootTest : public testing::Test {
protected:
    FileRootTest()
    {
        fs::create_directories(base_ / "root/config");
        std::ofstream(base_ / "root/config/a.json") << "{}";
        std::ofstream(base_ / "secret.txt") << "secret";
        fs::create_symlink(base_ / "secret.txt", base_ / "root/link.txt");
        fs::create_symlink(base_, base_ / "root/out");
        fs::create_symlink("config/a.json", base_ / "root/inner.json");
    }
    ~FileRootTest() override { fs::remove_all(base_); }

    DataStep StepOf(std::string_view name, int flags = O_RDONLY)
    {
        try {
            OpenUnderRoot(root(), name, flags);
        } catch (const DataError& e) {
            return e.Step();
        }
        return DataStep::Internal;  // opened: not what the caller expects
    }
    std::string Read(std::string_view name)
    {
        UniqueFd fd = OpenUnderRoot(root(), name, O_RDONLY);
        char buf[64];
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    fs::path root() const { return base_ / "root"; }

    fs::path base_ = fs::temp_directory_path() / ("marlox-fileroot-" + std::to_string(::getpid()));
};

TEST_F(FileRootTest, OpensOnlyBeneathTheRoot)
{
    EXPECT_EQ(Read("config/a.json"), "{}");
    EXPECT_EQ(Read("config\\a.json"), "{}");
    EXPECT_EQ(Read("inner.json"), "{}");  // a link that stays inside is fine
    for (const char* bad :
         {"../secret.txt", "config/../../secret.txt", "/etc/passwd", "\\etc\\passwd",
          "C:\\windows\\win.ini", "link.txt", "out/secret.txt", ""})
        EXPECT_EQ(StepOf(bad), DataStep::NotAllowed) << bad;
    EXPECT_EQ(StepOf("out/new.txt", O_WRONLY | O_CREAT), DataStep::NotAllowed);
    EXPECT_FALSE(fs::exists(base_ / "new.txt"));
    EXPECT_EQ(StepOf("config/missing.json"), DataStep::NotFound);
    EXPECT_EQ(StepOf(std::string_view("config/a.json\0x", 15)), DataStep::NotAllowed);
    EXPECT_EQ(StepOf("x", O_RDONLY), DataStep::NotFound);
}

TEST_F(FileRootTest, CreatesFoldersOnTheWayButNotThroughLinksOutOfTheRoot)
{
    UniqueFd dir = CreateFoldersUnderRoot(root(), "图片/二维码/a");
    EXPECT_TRUE(dir);
    EXPECT_TRUE(fs::is_directory(root() / "图片/二维码/a"));
    EXPECT_NO_THROW(CreateFoldersUnderRoot(root(), "图片/二维码"));  // exists already

    EXPECT_THROW(CreateFoldersUnderRoot(root(), "out/made"), DataError);
    EXPECT_FALSE(fs::exists(base_ / "made"));
    try {
        CreateFoldersUnderRoot(root(), "config/a.json/sub");
        ADD_FAILURE() << "a file on the way was passed";
    } catch (const DataError& e) {
        EXPECT_EQ(e.Step(), DataStep::NotAllowed);
        EXPECT_STREQ(e.what(), "A file stands where a folder is needed: config/a.json/sub");
    }
    fs::create_symlink("config", root() / "settings");
    EXPECT_NO_THROW(CreateFoldersUnderRoot(root(), "settings/made"));  // a link inside the root
    EXPECT_TRUE(fs::is_directory(root() / "config/made"));

    std::string leaf;
    UniqueFd parent = OpenParentUnderRoot(root(), "new/deep/file.bin", true, leaf);
    EXPECT_EQ(leaf, "file.bin");
    EXPECT_TRUE(fs::is_directory(root() / "new/deep"));
}

// A name that is a regular file one moment and a link out of the root the next: an open that
// checked the name and then opened it again would sometimes read the secret.
TEST_F(FileRootTest, ALinkSwappedInIsNeverFollowed)
{
    fs::create_symlink(base_ / "secret.txt", base_ / "root/bad");
    std::ofstream(base_ / "root/swap.txt") << "inside";

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const fs::path r = root();
        while (!stop.load()) {
            // Swap the two names in turn: swap.txt is the file, then the link.
            ::renameat2(AT_FDCWD, (r / "bad").c_str(), AT_FDCWD, (r / "swap.txt").c_str(),
                        RENAME_EXCHANGE);
        }
    });
    int opened = 0;
    int refused = 0;
    for (int i = 0; i < 4000; ++i) {
        try {
            const std::string text = Read("swap.txt");
            ASSERT_NE(text, "secret");
            ++opened;
        } catch (const DataError& e) {
            ASSERT_EQ(e.Step(), DataStep::NotAllowed);
            ++refused;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(opened + refused, 0);
}

}  // namespace
}  // namespace marlox
