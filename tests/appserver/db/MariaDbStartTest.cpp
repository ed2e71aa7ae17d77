// scripts/mariadb-start run again on a data folder whose first start went wrong part of the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/LoopbackPort.h"

namespace marlox {
namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

/// Runs a shell command with its output, stderr included, collected.
Outcome Shell(const std::string& command)
{
    Outcome outcome;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        outcome.output.append(buffer, n);
    outcome.status = ::pclose(pipe);
    return outcome;
}

std::string Quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

/// A data folder below the fixture's, so that the fixture's clean-up stops its server even if the
/// test dies; stopped and removed at the end.
class DataFolder {
public:
    DataFolder()
        : dir_(std::filesystem::path(MARLOX_TEST_MARIADB_INI).parent_path() /
               ("retry-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(dir_);
    }
    ~DataFolder()
    {
        Shell("'" MARLOX_SOURCE_DIR "/scripts/mariadb-stop' " + Quoted(dir_));
        std::filesystem::remove_all(dir_);
        std::filesystem::remove_all(dir_.string() + "-tmp");
        std::filesystem::remove_all(dir_.string() + "-shared");
    }
    const std::filesystem::path& Path() const { return dir_; }

    Outcome Start(int port, const std::string& environment = "") const
    {
        return Shell(environment + " '" MARLOX_SOURCE_DIR "/scripts/mariadb-start' " +
                     Quoted(dir_) + " " + std::to_string(port));
    }
    /// A statement as the database's own administrator (the system account's socket login).
    Outcome AsAdministrator(const std::string& sql) const
    {
        return Shell("mariadb --no-defaults --batch --skip-column-names --socket=" +
                     Quoted(dir_ / "mariadb.sock") + " --user=$(id -un) -e \"" + sql + "\"");
    }
    /// A statement as the first pooled session's account, through the port with its password.
    Outcome AsSession(int port, const std::string& sql) const
    {
        return Shell("MYSQL_PWD=$(head -n 1 " + Quoted(dir_ / "app-password") +
                     ") mariadb --no-defaults --batch --skip-column-names -h 127.0.0.1 -P " +
                     std::to_string(port) + " --user=marlox_1 -e \"" + sql + "\"");
    }

private:
    std::filesystem::path dir_;
};

void ExpectUsable(const DataFolder& folder, int port)
{
    const Outcome admin = folder.AsAdministrator("SELECT 40 + 2");
    EXPECT_EQ(admin.status, 0) << admin.output;
    EXPECT_EQ(admin.output, "42\n");
    const Outcome session = folder.AsSession(port, "SELECT CURRENT_ROLE()");
    EXPECT_EQ(session.status, 0) << session.output;
    EXPECT_EQ(session.output, "marlox_app\n");
}

// A first start that made the system tables but never finished: the server on them runs, yet
// knows none of its accounts. The retry stops it and makes the folder again.
TEST(MariaDbStart, ARetryOnAnUnfinishedSetUpMakesTheFolderAgain)
{
    DataFolder folder;
    const int port = test::FreeLoopbackPort();
    const Outcome first = folder.Start(port);
    ASSERT_EQ(first.status, 0) << first.output;
    // What the unfinished install leaves: no account for the system user, no mark, no passwords.
    const Outcome drop = folder.AsAdministrator("DROP USER CURRENT_USER()");
    ASSERT_EQ(drop.status, 0) << drop.output;
    std::filesystem::remove(folder.Path() / "install.done");
    std::filesystem::remove(folder.Path() / "app-password");
    std::filesystem::remove(folder.Path() / "server-password");
    ASSERT_NE(folder.AsAdministrator("SELECT 1").status, 0) << "the server still knows its user";

    const Outcome retry = folder.Start(port);
    ASSERT_EQ(retry.status, 0) << retry.output;
    EXPECT_NE(retry.output.find("never finished"), std::string::npos) << retry.output;
    ExpectUsable(folder, port);
}

// A starting server clears the temporary table files of its temporary folder. Neither the install
// nor the server may do so in the shared one, where those of another server beside it live.
TEST(MariaDbStart, ANewFolderLeavesTheSharedTemporaryFolderAlone)
{
    DataFolder folder;
    const std::filesystem::path shared = folder.Path().string() + "-shared";
    std::filesystem::create_directories(shared);
    const std::filesystem::path neighbours = shared / "#sql-temptable-1-2-3.MAI";
    std::FILE* file = std::fopen(neighbours.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    const Outcome start = folder.Start(test::FreeLoopbackPort(), "TMPDIR=" + Quoted(shared));
    EXPECT_EQ(start.status, 0) << start.output;
    EXPECT_TRUE(std::filesystem::exists(neighbours)) << start.output;
}

}  // namespace
}  // namespace marlox
