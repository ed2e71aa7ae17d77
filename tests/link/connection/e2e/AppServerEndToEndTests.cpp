// The commit routines against the real marlox-appserver, started as a program on free loopback
// ports with a generated ini (its database is the private MariaDB of the ctest fixture "mariadb").
// Without the fixture (the program run on its own) these tests are skipped.
//
// The server is one node "NodeA" with two configured peers: "NodeB" (online, reached at the same
// task port) and "NodeOff" (offline). Tasks are answered without a login only for addressing;
// other tasks come back refused, which is enough to read the reply envelope end to end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "link/connection/UserConnection.h"
#include "link/parcel/VelParcel.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "tests/support/LoopbackPort.h"

extern char** environ;

namespace marlox {
namespace {

#if defined(MARLOX_TEST_MARIADB_INI) && defined(MARLOX_APPSERVER_PROGRAM)
constexpr const char* kFixtureIni = MARLOX_TEST_MARIADB_INI;
constexpr const char* kProgram = MARLOX_APPSERVER_PROGRAM;
#else
constexpr const char* kFixtureIni = "";
constexpr const char* kProgram = "";
#endif

constexpr std::string_view kKey = "Mx7kQ2vLr9Tz4Wp8Nd3GhB";
constexpr int kUnknownTask = 9999;

using test::FreeLoopbackPort;

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The running server, shared by the tests of the suite.
struct Server {
    std::filesystem::path folder;
    pid_t pid = -1;
    int taskPort = 0;
    int addressingPort = 0;
    std::string startError;

    std::string Log() const
    {
        std::ifstream in(folder / "server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

class AppServerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::filesystem::exists(kFixtureIni) || !std::filesystem::exists(kProgram))
            return;
        server_ = std::make_unique<Server>();
        Server& s = *server_;
        s.folder = std::filesystem::temp_directory_path() /
                   ("marlox-link-task-" + std::to_string(::getpid()));
        std::filesystem::remove_all(s.folder);
        std::filesystem::create_directories(s.folder);
        // A free port found here may be taken by another program before the server binds it:
        // such a start is tried again on other ports.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            s.startError.clear();
            if (Start(s) || s.startError.find("cannot listen") == std::string::npos)
                return;
        }
    }

    // Writes the configuration on fresh ports and starts the server; false, with the reason in
    // startError, when it does not open its ports.
    static bool Start(Server& s)
    {
        std::error_code ignored;
        std::filesystem::remove(s.folder / "server.log", ignored);
        s.taskPort = FreeLoopbackPort();
        s.addressingPort = FreeLoopbackPort();

        std::ifstream fixture(kFixtureIni);
        std::stringstream database;
        database << fixture.rdbuf();
        std::ofstream(s.folder / "server.ini")
            << "[Server]\nListen Address=127.0.0.1\n"
            << "Addressing Port=" << s.addressingPort << "\nTask Port=" << s.taskPort
            << "\nMessage Port=" << FreeLoopbackPort() << "\nWeb Port=" << FreeLoopbackPort()
            << "\n"
            << "Node Id=NodeA\nFile Root=" << (s.folder / "files").string() << "\n"
            << "Log File=" << (s.folder / "server.log").string() << "\nLog Level=debug\n"
            << "Transfer Key=" << kKey << "\n"
            << "[Accounts]\nInitial Administrator Password=start-pass\nHash Ops Limit=1\nHash "
               "Memory Limit=8192\n"
            << "[Node NodeB]\nAddress=127.0.0.1\nTask Port=" << s.taskPort << "\nServer Type=1\n"
            << "[Node NodeOff]\nAddress=127.0.0.1\nOnline=false\n"
            << database.str() << "\n";

        const std::string config = (s.folder / "server.ini").string();
        char* argv[] = {const_cast<char*>(kProgram), const_cast<char*>("--config"),
                        const_cast<char*>(config.c_str()), nullptr};
        if (::posix_spawn(&s.pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
            s.pid = -1;
            s.startError = "cannot spawn the server";
            return false;
        }
        // Ready once the task port takes connections; a server that exits has failed to start.
        for (int i = 0; i < 1200; ++i) {
            int status = 0;
            if (::waitpid(s.pid, &status, WNOHANG) == s.pid) {
                s.pid = -1;
                s.startError = "the server exited: " + s.Log();
                return false;
            }
            if (Accepts(s.taskPort) && Accepts(s.addressingPort))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        s.startError = "the server did not open its ports: " + s.Log();
        return false;
    }

    static void TearDownTestSuite()
    {
        if (!server_)
            return;
        GlobalSocketPool().FreeAndCloseAll();
        if (server_->pid > 0) {
            ::kill(server_->pid, SIGTERM);
            int status = 0;
            ::waitpid(server_->pid, &status, 0);
        }
        std::filesystem::remove_all(server_->folder);
        server_.reset();
    }

    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "needs the mariadb ctest fixture and marlox-appserver";
        ASSERT_TRUE(server_->startError.empty()) << server_->startError;
        conn_.SetTransferKey(kKey);
        conn_.SetUserId("clerk");
        conn_.SetUserPassword("pw");
        conn_.SetRootNodeId("NodeA");
        conn_.SetRootNodeAddress("127.0.0.1");
        conn_.SetRootNodeAddressingPort(server_->addressingPort);
        conn_.SetUserNodeId("NodeA");
        conn_.SetUserNodeAddress("127.0.0.1");
        conn_.SetUserNodeTaskPort(server_->taskPort);
        conn_.SetUserIP("127.0.0.1");
    }

    // A request for a task the server does not have.
    TVelParcel UnknownTask(std::string_view target)
    {
        TVelParcel p;
        PutRequestHeader(p, conn_, target);
        p.PutIntegerGoods("TaskId", kUnknownTask);
        return p;
    }

    // The envelope of an answer; the test fails when the answer is no reply parcel.
    static TReplyEnvelope Envelope(const std::string& response, int index, int length)
    {
        TVelParcel answer(kKey);
        TReplyEnvelope envelope;
        EXPECT_TRUE(
            answer.LoadFromMemory(response.data() + index - 1, static_cast<std::size_t>(length)));
        EXPECT_TRUE(ReadReplyEnvelope(answer, envelope));
        return envelope;
    }

    struct Connection : TUserConnection {
        void SetUserIP(std::string_view ip) { SetUserNodeIP(ip); }
    };

    static std::unique_ptr<Server> server_;
    Connection conn_;
};

std::unique_ptr<Server> AppServerEndToEnd::server_;

TEST_F(AppServerEndToEnd, AddressingRequestAnswersConfiguredNodes)
{
    std::string ip, code, text;
    int msg = 0, task = 0, web = 0, ws = 0;
    std::uint8_t type = 0;
    ASSERT_TRUE(conn_.QueryNodeAddress("nodeb", ip, msg, task, web, ws, type)) << conn_.LastError();
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(task, server_->taskPort);
    EXPECT_EQ(type, 1);

    for (const char* node : {"NodeOff", "NoSuchNode"}) {
        EXPECT_FALSE(conn_.QueryNodeAddress(node, ip, msg, task, web, ws, type));
        conn_.GetLastError(code, text);
        EXPECT_EQ(text, "Target node is offline.") << node;
    }
}

TEST_F(AppServerEndToEnd, SocketCommitsPlainAndEnciphered)
{
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "enciphered" : "plain");
        conn_.SetPacketEncrypt(encrypt);
        TVelParcel p = UnknownTask("NodeA");
        std::string response;
        int index = 0, length = 0;
        ASSERT_TRUE(CommitTaskToNode(conn_, "NodeA", p, false, 30, response, index, length))
            << response;
        const TReplyEnvelope reply = Envelope(response, index, length);
        EXPECT_FALSE(reply.ProcessResult);
        EXPECT_EQ(reply.ErrorCode, "90003");
        EXPECT_NE(reply.ErrorText.find(std::to_string(kUnknownTask)), std::string::npos)
            << reply.ErrorText;
    }
}

TEST_F(AppServerEndToEnd, ByNodeIdThroughTheRootNode)
{
    TVelParcel p = UnknownTask("NodeB");
    std::string response;
    int index = 0, length = 0;
    ASSERT_TRUE(CommitTaskToNode(conn_, "NodeB", p, false, 30, response, index, length))
        << response;
    EXPECT_EQ(Envelope(response, index, length).ErrorCode, "90003");
    const auto book = conn_.NodeAddressBook();
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0].NodeId, "NodeB");
    EXPECT_EQ(book[0].TaskPort, server_->taskPort);

    EXPECT_FALSE(CommitTaskToNode(conn_, "NodeOff", p, false, 30, response, index, length));
    EXPECT_EQ(response, "Locate target node fails.");
}

TEST_F(AppServerEndToEnd, ThroughTheUserNode)
{
    conn_.SetPacketEncrypt(true);  // proxy frames stay plain all the same
    TVelParcel p = UnknownTask("NodeA");
    std::string response;
    int index = 0, length = 0;
    ASSERT_TRUE(CommitTaskViaUserNode(conn_, "NodeA", p, 30, response, index, length)) << response;
    EXPECT_EQ(Envelope(response, index, length).ErrorCode, "90003");

    ASSERT_TRUE(CommitTaskViaUserNode(conn_, "Elsewhere", p, 30, response, index, length))
        << response;
    EXPECT_EQ(Envelope(response, index, length).ErrorCode, "90006");
}

TEST_F(AppServerEndToEnd, HttpPostsPlainAndEnciphered)
{
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "enciphered" : "plain");
        TVelParcel p = UnknownTask("NodeA");
        std::string text, response;
        ASSERT_TRUE(p.SaveToStringWithLength(text));
        int index = 0, length = 0;
        ASSERT_TRUE(CommitHttpTaskToHost("127.0.0.1", server_->taskPort, text, false, encrypt, kKey,
                                         30, response, index, length))
            << response;
        EXPECT_EQ(Envelope(response, index, length).ErrorCode, "90003");
    }
}

}  // namespace
}  // namespace marlox
