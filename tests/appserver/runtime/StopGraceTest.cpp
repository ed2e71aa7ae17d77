// A stop that does not wait for the clients' long statements: past `Stop Grace` they are ended
// and the program exits.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/appserver/runtime/ProgramSupport.h"

namespace marlox {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

TEST(StopGrace, SigtermEndsLongStatementsAfterTheGrace)
{
    TestSchema schema;
    AppServerOptions options;
    options.serverLines = "Stop Grace=2\nPool Size=8\nPool Sessions Per Account=8\n";
    AppServerRun run("stopgrace", schema.Settings(), options);

    // Eight sessions busy with a minute's sleep each, as in a client's long report.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(run.TaskPort()));
        ASSERT_TRUE(clients.back()->Connected());
        TVelParcel request = ExecuteSqlRequest(run, "SELECT SLEEP(60)");
        ASSERT_TRUE(clients.back()->Send(FrameOf(request)));
    }
    // Their statements are running once the database shows them (or after a few seconds); each
    // pooled account sees only its own, the administrator all.
    auto db = AdminConnection();
    const std::string schemaName = schema.Settings().schema;
    for (int i = 0; i < 50 && RunningOn(*db, schemaName, "%SLEEP(60)%") != 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(run.Process().Pid(), SIGTERM), 0);
    const std::string log = run.Process().ReadUntil("stopped\n");
    const int status = run.Process().Wait();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - signalled);
    EXPECT_EQ(status, 0) << log;
    // Two seconds of grace and the kills: far below the statements' minute.
    EXPECT_LT(took.count(), 15) << log;
    EXPECT_NE(log.find("are ended"), std::string::npos) << log;
    EXPECT_EQ(RunningOn(*db, schemaName, "%SLEEP(60)%"), 0)
        << "a statement ran on after the server had stopped";
}

// A task that runs when SIGTERM comes is answered before its connection closes, while the stop
// takes no new connection meanwhile.
TEST(StopGrace, ATaskRunningAtSigtermIsAnsweredBeforeTheClose)
{
    TestSchema schema;
    AppServerOptions options;
    options.serverLines = "Stop Grace=120\n";
    AppServerRun run("stopanswer", schema.Settings(), options);

    // The task waits for a lock the test holds, so it surely runs when the signal comes.
    auto db = AdminConnection();
    ASSERT_TRUE(db->Query("SELECT GET_LOCK('marlox_stop_answer', 0)").rows.at(0).at(0) ==
                DbValue("1"));
    Client client(run.TaskPort());
    ASSERT_TRUE(client.Connected());
    TVelParcel request = ExecuteSqlRequest(run, "SELECT GET_LOCK('marlox_stop_answer', 120)");
    ASSERT_TRUE(client.Send(FrameOf(request)));
    bool running = false;
    for (int i = 0; i < 600 && !running; ++i) {
        running =
            RunningOn(*db, schema.Settings().schema, "%GET_LOCK('marlox_stop_answer', 120)%") == 1;
        if (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(running);

    ASSERT_EQ(::kill(run.Process().Pid(), SIGTERM), 0);
    run.Process().ReadUntil("stopping on SIGTERM");
    // The listener goes while the task still runs: a new connection is refused.
    bool refused = false;
    for (int i = 0; i < 600 && !refused; ++i) {
        refused = !Client(run.TaskPort()).Connected();
        if (!refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(refused);
    db->Query("SELECT RELEASE_LOCK('marlox_stop_answer')");

    const auto body = client.ReadAnswer();
    ASSERT_TRUE(body) << "the running task's answer was dropped";
    TVelParcel reply(kDefaultTransferKey);
    ASSERT_TRUE(reply.LoadFromString(*body));
    TReplyEnvelope envelope;
    ASSERT_TRUE(ReadReplyEnvelope(reply, envelope));
    EXPECT_TRUE(envelope.ProcessResult) << envelope.ErrorCode << " " << envelope.ErrorText;
    const std::string log = run.Process().ReadUntil("stopped\n");
    EXPECT_EQ(run.Process().Wait(), 0) << log;
    // The connection closes after the answer: nothing follows it.
    EXPECT_FALSE(client.ReadAnswer());
}

}  // namespace
}  // namespace marlox
