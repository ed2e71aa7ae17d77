/*
 * Tests ResolveModulePath, which turns a module name into the resolved path of a regular file
 * inside a program folder, and ProgramFolder. The fixture builds a fresh folder tree before each
 * test and deletes it afterwards. Relative names, absolute names, "." and ".." steps and symbolic
 * links are all resolved before the result is checked against that folder. Each refusal returns an
 * empty path and writes a reason into the out-string, which the tests match by a fragment.
 */
#include "link/formhost/ModulePath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace marlox {
namespace {

namespace fs = std::filesystem;

// A program folder with a sub-folder and links, beside a folder outside it:
//   prog/a.so  prog/sub/b.so  prog/link_in -> a.so  prog/link_out -> ../outside/c.so
//   prog/dirlink -> ../outside  prog2/a.so  outside/c.so
class ModulePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name gives two test processes running at once separate
        // trees, and remove_all clears anything left by an earlier run that stopped before
        // TearDown.
        root = fs::temp_directory_path() / ("formhost-path-" + std::to_string(::getpid()));
        fs::remove_all(root);
        prog = root / "prog";
        fs::create_directories(prog / "sub");
        fs::create_directories(root / "prog2");
        fs::create_directories(root / "outside");
        for (const fs::path& file : {prog / "a.so", prog / "sub" / "b.so", root / "prog2" / "a.so",
                                     root / "outside" / "c.so"})
            std::ofstream(file) << "x";
        // Relative link targets resolve against the link's own folder, so link_in leads to
        // prog/a.so while link_out and dirlink lead out of prog.
        fs::create_symlink("a.so", prog / "link_in");
        fs::create_symlink("../outside/c.so", prog / "link_out");
        fs::create_directory_symlink("../outside", prog / "dirlink");
        // Resolving root removes any symbolic link in the temporary directory's own path, so the
        // expected paths below compare equal to fully resolved results.
        root = fs::canonical(root);
        prog = root / "prog";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    fs::path prog;
};

TEST_F(ModulePathTest, AcceptsFilesInsideTheFolder)
{
    // Each name is paired with the path it must resolve to.
    const struct {
        std::string name;
        fs::path expected;
    } cases[] = {
        {"a.so", prog / "a.so"},
        {"sub/b.so", prog / "sub" / "b.so"},
        {"sub/../a.so", prog / "a.so"},
        {"./a.so", prog / "a.so"},
        {(prog / "a.so").string(), prog / "a.so"},
        {"link_in", prog / "a.so"},
    };
    for (const auto& c : cases) {
        std::string why;
        // The reason is printed only when a case fails, to show why the name was refused.
        EXPECT_EQ(ResolveModulePath(prog, c.name, why), c.expected) << c.name << ": " << why;
    }
}

TEST_F(ModulePathTest, RefusesWhatLeadsOutsideOrIsMissing)
{
    const struct {
        std::string name;
        const char* why;
    } cases[] = {
        {"../outside/c.so", "outside the program folder"},
        {(root / "outside" / "c.so").string(), "outside the program folder"},
        {"../prog2/a.so", "outside the program folder"},  // shares the folder's name as a prefix
        {"link_out", "outside the program folder"},
        {"dirlink/c.so", "outside the program folder"},
        {"/etc/passwd", "outside the program folder"},
        {"missing.so", "not found"},
        {"sub/../../prog/missing.so", "not found"},
        {"sub", "no regular file"},
        {".", "no regular file"},
        {"", "no module file name"},
        {std::string("a.so\0x", 6), "zero byte"},
    };
    for (const auto& c : cases) {
        std::string why;
        // An empty result marks the refusal, and the reason must contain the listed fragment.
        EXPECT_TRUE(ResolveModulePath(prog, c.name, why).empty()) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    std::string why;
    // With no program folder, every name is refused before it is looked up.
    EXPECT_TRUE(ResolveModulePath({}, "a.so", why).empty());
    EXPECT_NE(why.find("program folder is unknown"), std::string::npos);
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram)
{
    const fs::path folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // The running test binary, link_formhost_tests, must sit in the folder that is returned.
    EXPECT_TRUE(fs::exists(folder / "link_formhost_tests"));
}

}  // namespace
}  // namespace marlox
