// TVelUpgrade against the whole application server, started in-process with a file root of its
// own: the module list read and announced, two modules fetched, checked against their digests and
// put in place, the program replaced in a folder whose name has blanks and started again, and a
// tampered module refused with the old program left running.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "appserver/runtime/AppServer.h"
#include "link/connection/UserConnection.h"
#include "link/core/UiServices.h"
#include "services/upgrade/VelUpgrade.h"
#include "tests/link/connection/ConnectionTestSupport.h"
#include "tests/link/connection/e2e/LoginServer.h"

namespace marlox {
namespace {

namespace fs = std::filesystem;
// The administrator password the server is created with and the connection logs in with; both must
// match, or the login that SetUp checks fails.
constexpr const char* kAdminPassword = "start-pass";

// Returns the SHA-256 of the bytes as lowercase hex, which is the form that the FileSha256 member
// of a list entry carries. Each byte is printed as its high four bits and then its low four bits,
// so a zero high half still gives a digit: 0x0f becomes "0f", and 0xa5 becomes "a5".
std::string Sha256(const std::string& bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr);
    std::ostringstream out;
    for (unsigned int i = 0; i < n; ++i)
        out << std::hex << (d[i] >> 4) << (d[i] & 15);
    return out.str();
}

// A missing or unreadable file gives an empty string rather than an error, so the WaitFor poll can
// keep reading "started" before the new program has written it.
std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent folders are made first and old content is replaced. The permissions are set after
// writing, so a program file can be given owner_all and be run.
void Write(const fs::path& file, const std::string& text,
           fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, perms);
}

/// A stand-in program: writes its version into "started" beside itself.
std::string Program(const std::string& version)
{
    // The quotes around the dirname keep the path whole when the folder name has blanks, as
    // "program folder" does.
    return "#!/bin/sh\necho " + version + " > \"$(dirname \"$0\")/started\"\n";
}

// Starts the server and logs in as the administrator. It puts a v1 program in place with a forked
// process standing for it as the running program, and records every upgrade callback as one line
// of text in events_.
class UpgradeOnServer : public testing::Test {
protected:
    UpgradeOnServer()
    {
        // The pid in the folder name keeps test processes that run at once apart; remove_all
        // clears anything left by an earlier run that had the same pid.
        root_ = fs::temp_directory_path() / ("marlox-upgrade-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        ServerConfig config;
        config.databases = {schema_.Settings()};
        config.accountDatabase = schema_.Settings().id;
        config.fileRoot = root_ / "files";
        config.schemaFolder = MARLOX_SOURCE_DIR "/db";
        config.initialAdministratorPassword = kAdminPassword;
        config.hashLimits = test::kFastHash;
        // Port 0 lets the system pick free ports; the connection later reads the chosen task port
        // back from the started server.
        config.taskPort = 0;
        config.addressingPort = 0;
        config.messagePort = 0;
        config.link.transferKey = test::kLoginTestKey;
        config.ports.nodeAddress = "127.0.0.1";
        // The server must be started before the connection is configured, because its task port is
        // only known after Start.
        server_ = std::make_unique<AppServer>(config, logs_.log);
        server_->Start();
        conn_.SetTransferKey(test::kLoginTestKey);
        conn_.SetRootNodeId("china");
        conn_.SetUserNodeId("china");
        conn_.SetRootNodeAddress("127.0.0.1");
        conn_.SetUserNodeTaskPort(server_->Ports().Server().TaskPort());
        conn_.SetUserId("admin");
        conn_.SetUserPassword(kAdminPassword);
        // The result is not checked here but in SetUp, where a failed ASSERT stops the test before
        // its body runs.
        conn_.Connect();
        up_.SetUserConnection(&conn_);
        // InstallUi hands back the UI services that were in place, and the destructor puts them
        // back; ui_ runs the message loop in ReadList.
        previousUi_ = InstallUi(ui_);

        // Blanks in both the folder name and the file name check that replacing and restarting the
        // program copes with such paths.
        app_ = root_ / "program folder" / "my app";
        Write(app_, Program("v1"), fs::perms::owner_all);
        up_.ProgramFile = app_;
        // The child becomes "sleep 60" and stands for the program that ReplaceSelf must end.
        // _exit(127) is reached only if execl fails, so the child never runs the test's code.
        stand_ = ::fork();
        if (stand_ == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        up_.ProgramPid = stand_;
        up_.Terminate = [this] { EndStandIn(); };
        // Each callback appends one line, so a test can compare the whole sequence and order of
        // events in one EXPECT_EQ.
        up_.OnCheckModule = [this](TVelUpgrade&, const std::string& type, const std::string& name,
                                   const std::string& version) {
            events_.push_back("check " + type + " " + name + " " + version);
        };
        up_.OnUpgradeProgress = [this](TVelUpgrade&, int all, int current) {
            events_.push_back("progress " + std::to_string(all) + " " + std::to_string(current));
        };
        up_.OnUpgradeComplete = [this](TVelUpgrade&) { events_.push_back("complete"); };
        up_.OnUpgradeFail = [this](TVelUpgrade&, const std::string& why) {
            events_.push_back("fail " + why);
        };
        up_.ReplaceSelfFail = [this](TVelUpgrade&, const std::string& why) {
            events_.push_back("replace-fail " + why);
        };
    }
    void SetUp() override
    {
        // A login that failed says why, with the server's side of it.
        ASSERT_TRUE(conn_.Connected()) << conn_.LastError() << "\n" << logs_.Text();
    }
    ~UpgradeOnServer() override
    {
        EndStandIn();
        InstallUi(previousUi_);
        up_.SetUserConnection(nullptr);
        conn_.Disconnect();
        server_.reset();
        fs::remove_all(root_);
    }

    // Does nothing once stand_ is -1, so both the Terminate hook and the destructor can call it;
    // waitpid reaps the child so that no zombie is left.
    void EndStandIn()
    {
        if (stand_ > 0) {
            ::kill(stand_, SIGTERM);
            ::waitpid(stand_, nullptr, 0);
            stand_ = -1;
        }
    }

    /// Puts a module list of the given modules (name, type, version, bytes, digest) on the server.
    void PublishList(const std::string& json)
    {
        // The list is put where the server's file root serves upgrade files from.
        Write(root_ / "files/upgradefiles/modulelist.txt", json);
    }
    // Gives one list entry of type "exe". For example, Entry("my app", "2.0", "ab") gives
    // {"FileName":"my app","FileType":"exe","FileVersion":"2.0","FileSha256":"ab"}.
    static std::string Entry(const std::string& name, const std::string& version,
                             const std::string& digest)
    {
        return R"({"FileName":")" + name + R"(","FileType":"exe","FileVersion":")" + version +
               R"(","FileSha256":")" + digest + R"("})";
    }

    // The message loop is run once, after checking that StartUpgrade called no callback by itself,
    // so that the list download and its events happen before the test reads events_.
    void ReadList()
    {
        events_.clear();
        up_.StartUpgrade();
        EXPECT_TRUE(events_.empty()) << "the list is read from the message loop, not at once";
        ui_->ProcessMessages();
    }

    test::TestSchema schema_;
    fs::path root_;
    test::LogCapture logs_;
    std::unique_ptr<AppServer> server_;
    TUserConnection conn_;
    TVelUpgrade up_;
    std::shared_ptr<RecordingUiServices> ui_ = std::make_shared<RecordingUiServices>();
    std::shared_ptr<UiServices> previousUi_;
    fs::path app_;
    pid_t stand_ = -1;
    std::vector<std::string> events_;
};

TEST_F(UpgradeOnServer, TwoModulesAreCheckedPutInPlaceAndTheNewProgramStarts)
{
    ASSERT_TRUE(conn_.Connected()) << conn_.LastError();
    const std::string v2 = Program("v2");
    // Non-ASCII text checks that the bytes arrive unchanged and that the digest is taken over the
    // UTF-8 bytes.
    const std::string greeting = "欢迎光临\n";
    Write(root_ / "files/upgradefiles/my app", v2);
    Write(root_ / "files/upgradefiles/data/greeting.txt", greeting);
    // The C++ literal holds data\\greeting.txt, which JSON decodes to data\greeting.txt; this is
    // the name in the check event and is installed as data/greeting.txt beside the program.
    PublishList(R"({"ModuleList":[)" + Entry("my app", "2.0", Sha256(v2)) + "," +
                Entry("data\\\\greeting.txt", "1.1", Sha256(greeting)) + "]}");

    ReadList();
    // Each module gives a check event and then a progress event with the total and its position
    // counted from 1; complete follows the last module.
    EXPECT_EQ(events_, (std::vector<std::string>{"check exe my app 2.0", "progress 2 1",
                                                 "check exe data\\greeting.txt 1.1", "progress 2 2",
                                                 "complete"}));

    std::string program, data, why;
    // The out string receives the local path of the downloaded and checked file, which
    // InstallModule and ReplaceSelf take.
    ASSERT_TRUE(up_.DownloadModule(0, program, why)) << why;
    ASSERT_TRUE(up_.DownloadModule(1, data, why)) << why;
    ASSERT_TRUE(up_.InstallModule(1, data, why)) << why;
    EXPECT_EQ(Read(app_.parent_path() / "data/greeting.txt"), greeting);

    up_.ReplaceSelf(program);
    EXPECT_EQ(stand_, -1) << "the application was asked to end";
    // The new program runs as a separate process, so its "started" file is polled for rather than
    // read at once.
    ASSERT_TRUE(test::WaitFor([&] { return Read(app_.parent_path() / "started") == "v2\n"; }));
    EXPECT_EQ(Read(app_), v2);
    // The old program is kept beside the new one with ".bak" appended to its name.
    EXPECT_EQ(Read(app_.string() + ".bak"), Program("v1"));
    EXPECT_NE(fs::status(app_).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(program));
}

TEST_F(UpgradeOnServer, ATamperedModuleIsRefusedAndTheOldProgramStays)
{
    const std::string v2 = Program("v2");
    // The digest in the list is taken over v2 alone, so the bytes served with the extra line
    // cannot match it.
    Write(root_ / "files/upgradefiles/my app", v2 + "rm -rf /\n");
    // The second entry has no FileSha256 member and is still counted as a module; it fails only
    // when it is downloaded.
    PublishList(R"({"ModuleList":[)" + Entry("my app", "2.0", Sha256(v2)) + "," +
                R"({"FileName":"unsigned","FileType":"dll","FileVersion":"1"}]})");
    ReadList();
    ASSERT_EQ(up_.ModuleCount(), 2);

    std::string file, why;
    EXPECT_FALSE(up_.DownloadModule(0, file, why));
    EXPECT_EQ(why, "The module my app does not match its digest!");
    EXPECT_FALSE(up_.DownloadModule(1, file, why));
    EXPECT_EQ(why, "The module list gives no digest for unsigned!");

    // This file is written straight to disk and never goes through DownloadModule, so ReplaceSelf
    // refuses it; the missing path gives a different message, and it is the last event.
    const fs::path unchecked = root_ / "unchecked";
    Write(unchecked, v2);
    up_.ReplaceSelf(unchecked.string());
    up_.ReplaceSelf((root_ / "missing").string());
    EXPECT_EQ(events_.back(), "replace-fail The new program file not found!");
    EXPECT_EQ(events_[events_.size() - 2],
              "replace-fail The new program file has not been checked!");
    // A positive stand_ shows that Terminate was never called.
    EXPECT_GT(stand_, 0) << "the program keeps running";
    EXPECT_EQ(Read(app_), Program("v1"));
}

TEST_F(UpgradeOnServer, ListFailuresAreToldThroughTheFailEvent)
{
    // An empty list gives only complete, with no check or progress event.
    PublishList(R"({"ModuleList":[]})");
    ReadList();
    EXPECT_EQ(events_, std::vector<std::string>{"complete"});

    PublishList("not json");
    ReadList();
    EXPECT_EQ(events_, std::vector<std::string>{"fail Load config file failed!"});

    // One incomplete entry fails the whole list and leaves no module counted, rather than keeping
    // part of the list.
    PublishList(R"({"ModuleList":[{"FileName":"x"}]})");  // members missing
    ReadList();
    EXPECT_EQ(events_, std::vector<std::string>{"fail Load config file failed!"});
    EXPECT_EQ(up_.ModuleCount(), 0);

    up_.SetConfigFile("upgradefiles\\missing.txt");
    ReadList();
    EXPECT_EQ(events_, std::vector<std::string>{"fail Download module config file failed!"});

    // A name of one blank gets the same message as no name at all.
    up_.SetConfigFile(" ");
    ReadList();
    EXPECT_EQ(events_, std::vector<std::string>{"fail Config filename not assigned!"});
}

TEST_F(UpgradeOnServer, AModulePathThatLeavesTheProgramFolderIsNotInstalled)
{
    const std::string bytes = "x";
    Write(root_ / "files/upgradefiles/evil", bytes);
    // JSON decodes the name to ..\evil. The program folder is root_/"program folder", so this name
    // would resolve to root_/evil.
    PublishList(R"({"ModuleList":[)" + Entry("..\\\\evil", "1", Sha256(bytes)) + "]}");
    ReadList();
    std::string file, why;
    // The server refuses the name too; a list that passed it would still be stopped here.
    EXPECT_FALSE(up_.DownloadModule(0, file, why));
    // InstallModule also refuses when it is handed the served file directly, so the check does not
    // depend on the download having failed.
    EXPECT_FALSE(up_.InstallModule(0, (root_ / "files/upgradefiles/evil").string(), why));
    EXPECT_FALSE(fs::exists(root_ / "evil"));
}

}  // namespace
}  // namespace marlox
