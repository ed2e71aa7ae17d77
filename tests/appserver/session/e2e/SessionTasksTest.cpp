// The login, heartbeat and session-property tasks and the credential check, run through the
// dispatch table on an account store in a schema of the test's own.
#include "appserver/session/SessionTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include "appserver/db/SchemaLoader.h"
#include "appserver/session/SessionAuthenticator.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

constexpr PasswordHashLimits kFastHash{1, 8192};
constexpr const char* kKey = "Session-Test-Key-01234";
/// A checked test task that answers who the authenticator found.
constexpr std::int32_t kWhoAmITask = 9101;

NodeEntry SelfNode()
{
    NodeEntry self;
    self.id = "china";
    self.name = "china";
    self.address = "127.0.0.1";
    self.messagePort = 5882;
    self.taskPort = 5881;
    self.webPort = 1880;
    self.wsPort = 1881;
    self.serverType = 2;
    return self;
}

class SessionTasksTest : public testing::Test {
protected:
    SessionTasksTest() : pool_(schema_.ServerSettings(), 2)
    {
        ApplySchema(schema_.Settings(), MARLOX_SOURCE_DIR "/db", false, log_);
        Account op, desk;
        op.userId = "op";
        desk.userId = "desk";
        accounts_.Add(op, "secret");
        accounts_.Add(desk, "");  // operators' server accounts have empty passwords
        InstallSessions(dispatcher_, nodes_, accounts_, sessions_, log_, &throttle_);
        dispatcher_.Register(
            kTaskRequestFlag, kWhoAmITask, TaskAccess::Checked,
            [](TVelParcel&, TaskRequestContext& context, TVelParcel& reply) -> TaskOutcome {
                reply.PutStringGoods("User", context.principal->userId);
                reply.PutInt64Goods("Session", context.principal->sessionId);
                return std::nullopt;
            });
    }
    ~SessionTasksTest() override { std::fclose(sink_); }

    /// Runs a request as the task service would: header read, then dispatched.
    TVelParcel Run(TVelParcel& request, std::string peer = "127.0.0.1:40000")
    {
        TaskRequestContext context;
        context.peer = std::move(peer);
        std::string error;
        EXPECT_TRUE(ReadRequestHeader(request, context.header, error)) << error;
        TVelParcel reply(kKey);
        dispatcher_.Dispatch(request, context, reply);
        return reply;
    }

    static TVelParcel Login(std::string_view user, std::string_view password)
    {
        TVelParcel p(kKey);
        p.PutEncryptStringGoods("SystemFlag", "Task_Request");
        p.PutEncryptStringGoods("RequestUserId", std::string(user) + "@china");
        p.PutIntegerGoods("TaskId", 999);
        p.PutEncryptStringGoods("UserId", user);
        p.PutEncryptStringGoods("UserPassword", password);
        p.PutBooleanGoods("FetchNodeList", true);
        return p;
    }

    /// A task with the common header: credentials, or the session id when `sessionId` is set.
    static TVelParcel Task(std::int32_t taskId, std::string_view user, std::string_view password,
                           std::int64_t sessionId = 0)
    {
        TVelParcel p(kKey);
        PutRequestHeaderGoods(p, kKey, user, password, sessionId, sessionId != 0);
        p.PutIntegerGoods("TaskId", taskId);
        return p;
    }

    static TReplyEnvelope Envelope(TVelParcel& reply)
    {
        TReplyEnvelope e;
        ReadReplyEnvelope(reply, e);
        return e;
    }

    Session LoggedIn(std::string_view user = "op", std::string_view password = "secret")
    {
        TVelParcel request = Login(user, password);
        TVelParcel reply = Run(request);
        EXPECT_TRUE(Envelope(reply).ProcessResult);
        auto s = sessions_.Find(reply.GetInt64Goods("ConnectionId"));
        EXPECT_TRUE(s);
        return s.value_or(Session{});
    }

    std::atomic<std::chrono::steady_clock::time_point> now_{
        std::chrono::steady_clock::time_point{} + 1h};
    std::FILE* sink_ = std::tmpfile();
    Logger log_{LogLevel::Debug, sink_};
    test::TestSchema schema_;
    ConnectionPool pool_;
    AccountStore accounts_{pool_, kFastHash, 5s, [this] { return now_.load(); }};
    SessionTable sessions_{100s, [this] { return now_.load(); }};
    NodeDirectory nodes_{SelfNode(), {}};
    LoginThrottle throttle_{std::chrono::seconds(20), std::chrono::seconds(20),
                            [this] { return now_.load(); }};
    TaskDispatcher dispatcher_;
};

TEST_F(SessionTasksTest, LoginAnswersEveryGoodsWithTheTagTheClientReads)
{
    TVelParcel request = Login("op", "secret");
    TVelParcel reply = Run(request);
    ASSERT_TRUE(Envelope(reply).ProcessResult);

    // Type tags of the parcel: 1 Byte, 6 Integer, 7 Int64, 11 Boolean, 41 binary.
    const struct {
        const char* name;
        int tag;
    } goods[] = {{"ProcessResult", 11}, {"ConnectionId", 7}, {"PublicSessionId", 7},
                 {"RootWebPort", 6},    {"RootWsPort", 6},   {"RootServerType", 1},
                 {"ThisWebPort", 6},    {"ThisWsPort", 6},   {"NodeList", 41},
                 {"PortList", 41},      {"StatusList", 41}};
    for (const auto& g : goods)
        EXPECT_EQ(reply.GetGoodsType(g.name), g.tag) << g.name;

    EXPECT_NE(reply.GetInt64Goods("ConnectionId"), 0);
    EXPECT_NE(reply.GetInt64Goods("PublicSessionId"), 0);
    EXPECT_EQ(reply.GetIntegerGoods("RootWebPort"), 1880);
    EXPECT_EQ(reply.GetIntegerGoods("ThisWsPort"), 1881);
    EXPECT_EQ(reply.GetByteGoods("RootServerType"), 2);  // Linux
    EXPECT_EQ(reply.GetBinaryGoods("NodeList"), "china\tchina\t1\t127.0.0.1\t5882\t5881\r");
    EXPECT_EQ(reply.GetBinaryGoods("PortList"), "1880\t1881\r");

    auto session = sessions_.Find(reply.GetInt64Goods("ConnectionId"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->publicSessionId, reply.GetInt64Goods("PublicSessionId"));
    EXPECT_EQ(session->userId, "op");
    EXPECT_EQ(session->peerAddress, "127.0.0.1");
}

TEST_F(SessionTasksTest, LoginRefusesWrongPasswordAndUnknownAccountAlike)
{
    const struct {
        const char* user;
        const char* password;
    } cases[] = {{"op", "wrong"}, {"op", ""}, {"nobody", "secret"}, {"", ""}};
    for (const auto& c : cases) {
        TVelParcel request = Login(c.user, c.password);
        TVelParcel reply = Run(request);
        const TReplyEnvelope e = Envelope(reply);
        EXPECT_FALSE(e.ProcessResult) << c.user << "/" << c.password;
        EXPECT_EQ(e.ErrorCode, session_errors::kLoginRefused);
        EXPECT_EQ(e.ErrorText, session_errors::kLoginRefusedText);
        EXPECT_FALSE(reply.GoodsExists("ConnectionId"));
    }
    EXPECT_EQ(sessions_.Count(), 0u);

    TVelParcel empty = Login("desk", "");  // an empty password is a password like any other
    TVelParcel reply = Run(empty, "127.0.0.2:40000");  // not the address that guessed above
    EXPECT_TRUE(Envelope(reply).ProcessResult);
}

TEST_F(SessionTasksTest, CheckedTasksNeedCredentialsOrALiveSession)
{
    const Session s = LoggedIn();
    struct {
        const char* what;
        TVelParcel request;
        bool served;
        std::string_view code;
    } cases[] = {
        {"credentials", Task(kWhoAmITask, "op", "secret"), true, ""},
        {"wrong password", Task(kWhoAmITask, "op", "nope"), false, session_errors::kLoginRefused},
        {"unknown account", Task(kWhoAmITask, "ghost", "secret"), false,
         session_errors::kLoginRefused},
        {"session id", Task(kWhoAmITask, "op", "", s.publicSessionId), true, ""},
        {"made-up session id", Task(kWhoAmITask, "op", "", s.publicSessionId ^ 0x5A5A), false,
         session_errors::kSessionInvalid},
        {"nothing",
         [] {
             TVelParcel p(kKey);
             p.PutEncryptStringGoods("SystemFlag", "Task_Request");
             p.PutIntegerGoods("TaskId", kWhoAmITask);
             return p;
         }(),
         false, session_errors::kNoCredentials},
    };
    for (auto& c : cases) {
        TVelParcel reply = Run(c.request);
        const TReplyEnvelope e = Envelope(reply);
        EXPECT_EQ(e.ProcessResult, c.served) << c.what;
        EXPECT_EQ(e.ErrorCode, c.code) << c.what;
        if (c.served) {
            EXPECT_EQ(reply.GetStringGoods("User"), "op") << c.what;
        }
    }
}

TEST_F(SessionTasksTest, CredentialsAreServedAfterTheSessionLapsed)
{
    const Session s = LoggedIn();
    now_.store(now_.load() + 101s);

    TVelParcel bySession = Task(kWhoAmITask, "op", "", s.publicSessionId);
    TVelParcel refused = Run(bySession);
    EXPECT_EQ(Envelope(refused).ErrorCode, session_errors::kSessionInvalid);

    TVelParcel byCredentials = Task(kWhoAmITask, "op", "secret");
    TVelParcel served = Run(byCredentials);
    EXPECT_TRUE(Envelope(served).ProcessResult);
    EXPECT_EQ(served.GetInt64Goods("Session"), 0);
}

TEST_F(SessionTasksTest, RememberedCredentialsLastTheWindowUnlessChangedHere)
{
    int client = 0;  // each from an address of its own: the refusals below are no guessing
    const auto served = [&](std::string_view password) {
        TVelParcel request = Task(kWhoAmITask, "op", password);
        TVelParcel reply = Run(request, "10.0.0." + std::to_string(++client) + ":1");
        return Envelope(reply).ProcessResult;
    };
    ASSERT_TRUE(served("secret"));
    EXPECT_FALSE(served("wrong"));
    EXPECT_EQ(accounts_.CachedCredentials(), 1u);  // a refused check is never remembered

    // Within the window a repeated check reads no account row, so a change behind this server's
    // back (another node) shows only when the window ends.
    ConnectionPool otherPool(schema_.ServerSettings(), 1);
    AccountStore otherNode(otherPool, kFastHash);
    ASSERT_TRUE(otherNode.ChangePassword("op", "elsewhere"));
    EXPECT_TRUE(served("secret"));
    now_.store(now_.load() + 5s);
    EXPECT_FALSE(served("secret"));
    EXPECT_TRUE(served("elsewhere"));

    // A change made on this node is seen by the very next request.
    ASSERT_TRUE(served("elsewhere"));
    ASSERT_TRUE(accounts_.ChangePassword("OP", "here"));
    EXPECT_FALSE(served("elsewhere"));
    EXPECT_TRUE(served("here"));
    Account demoted;
    demoted.userId = "op";
    demoted.userType = 2;
    ASSERT_TRUE(accounts_.Update(demoted, std::nullopt));
    EXPECT_EQ(accounts_.CachedCredentials(), 0u);
    EXPECT_TRUE(served("here"));
    ASSERT_TRUE(accounts_.Remove("op"));
    EXPECT_FALSE(served("here"));
}

TEST_F(SessionTasksTest, HeartbeatKeepsItsOwnSessionAlive)
{
    const Session mine = LoggedIn();
    const Session other =
        LoggedIn();  // same account, same address: the connection id tells them apart

    for (int round = 0; round < 3; ++round) {
        now_.store(now_.load() + 60s);
        TVelParcel beat = Task(195, "op", "secret");
        beat.PutInt64Goods("ConnectionId", mine.connectionId);
        TVelParcel reply = Run(beat);
        ASSERT_TRUE(Envelope(reply).ProcessResult);
        EXPECT_EQ(reply.GetInt64Goods("ConnectionId"), mine.connectionId);
        EXPECT_EQ(reply.GetInt64Goods("PublicSessionId"), mine.publicSessionId);
        EXPECT_EQ(reply.GetGoodsType("NodeList"), 41);
    }
    EXPECT_TRUE(sessions_.Find(mine.connectionId));    // 180 s on, refreshed every 60 s
    EXPECT_FALSE(sessions_.Find(other.connectionId));  // lapsed at 100 s
}

TEST_F(SessionTasksTest, HeartbeatAfterTheSessionIsGoneOpensANewOne)
{
    const Session old = LoggedIn();
    sessions_.Close(old.connectionId);  // as after a server restart

    TVelParcel beat = Task(195, "op", "secret");
    beat.PutInt64Goods("ConnectionId", old.connectionId);
    TVelParcel reply = Run(beat);
    ASSERT_TRUE(Envelope(reply).ProcessResult);
    const std::int64_t fresh = reply.GetInt64Goods("ConnectionId");
    EXPECT_NE(fresh, old.connectionId);
    ASSERT_TRUE(sessions_.Find(fresh));
    EXPECT_EQ(sessions_.Find(fresh)->publicSessionId, reply.GetInt64Goods("PublicSessionId"));

    TVelParcel refused = Task(195, "op", "wrong");
    TVelParcel no = Run(refused);
    EXPECT_EQ(Envelope(no).ErrorCode, session_errors::kLoginRefused);
}

TEST_F(SessionTasksTest, PropertyTasksBindAndClearOnTheNamedConnection)
{
    const Session s = LoggedIn();
    auto run = [&](std::int32_t task, auto put) {
        TVelParcel p = Task(task, "op", "secret");
        p.PutInt64Goods("ConnectionId", s.connectionId);
        put(p);
        TVelParcel reply = Run(p);
        return Envelope(reply);
    };
    auto none = [](TVelParcel&) {};
    ASSERT_TRUE(run(115, [](TVelParcel& p) { p.PutIntegerGoods("IntProp", -7); }).ProcessResult);
    ASSERT_TRUE(
        run(116, [](TVelParcel& p) { p.PutStringGoods("StrProp", "签到台"); }).ProcessResult);
    ASSERT_TRUE(run(150, [](TVelParcel& p) { p.PutStringGoods("RoleId", "00"); }).ProcessResult);
    SessionProperties props = sessions_.Find(s.connectionId)->properties;
    EXPECT_EQ(props.intProp, -7);
    EXPECT_EQ(props.strProp, "签到台");
    EXPECT_EQ(props.roleId, "00");

    // A text past 1024 bytes is refused and the bound one stays: the properties of the sessions
    // an account may hold stay small.
    for (const auto& [task, goods] : {std::pair{116, "StrProp"}, std::pair{150, "RoleId"}}) {
        const std::string name = goods;
        const TReplyEnvelope longest =
            run(task, [&](TVelParcel& p) { p.PutStringGoods(name, std::string(1024, 'x')); });
        EXPECT_TRUE(longest.ProcessResult) << name;
        const TReplyEnvelope tooLong =
            run(task, [&](TVelParcel& p) { p.PutStringGoods(name, std::string(1025, 'y')); });
        EXPECT_FALSE(tooLong.ProcessResult) << name;
        EXPECT_EQ(tooLong.ErrorCode, session_errors::kPropertyTooLong) << name;
        EXPECT_EQ(tooLong.ErrorText, session_errors::kPropertyTooLongText) << name;
    }
    props = sessions_.Find(s.connectionId)->properties;
    EXPECT_EQ(props.strProp, std::string(1024, 'x'));
    EXPECT_EQ(props.roleId, std::string(1024, 'x'));

    for (std::int32_t task : {122, 123, 153})
        ASSERT_TRUE(run(task, none).ProcessResult) << task;
    props = sessions_.Find(s.connectionId)->properties;
    EXPECT_FALSE(props.intProp);
    EXPECT_FALSE(props.strProp);
    EXPECT_FALSE(props.roleId);
}

TEST_F(SessionTasksTest, PropertyTasksRefuseAnotherAccountsOrAnUnknownConnection)
{
    const Session theirs = LoggedIn("desk", "");
    for (std::int64_t connectionId : {theirs.connectionId, std::int64_t{12345}}) {
        TVelParcel p = Task(150, "op", "secret");
        p.PutInt64Goods("ConnectionId", connectionId);
        p.PutStringGoods("RoleId", "00");
        TVelParcel reply = Run(p);
        const TReplyEnvelope e = Envelope(reply);
        EXPECT_FALSE(e.ProcessResult);
        EXPECT_EQ(e.ErrorCode, session_errors::kUnknownConnection);
        EXPECT_EQ(e.ErrorText, session_errors::kUnknownConnectionText);
    }
    EXPECT_FALSE(sessions_.Find(theirs.connectionId)->properties.roleId);
}

TEST_F(SessionTasksTest, GuessingIsSlowedWithoutLockingOutRunningClients)
{
    // A client of "op" that logged in before the flood, from the address the flood comes from.
    TVelParcel before = Login("op", "secret");
    TVelParcel welcomed = Run(before, "10.9.9.9:0");
    ASSERT_TRUE(Envelope(welcomed).ProcessResult);
    for (int i = 0; i < 20; ++i) {
        TVelParcel guess = Login("desk", "guess-" + std::to_string(i));
        TVelParcel refused = Run(guess, "10.9.9.9:1");
        EXPECT_EQ(Envelope(refused).ErrorCode, "90020");
        TVelParcel task = Task(kWhoAmITask, "desk", "guess");
        TVelParcel refusedTask = Run(task, "10.9.9.9:2");
        EXPECT_EQ(Envelope(refusedTask).ErrorCode, "90020");
    }
    // In back-off the right password gets no slow check, neither from the guessing address nor
    // for the guessed account ...
    for (const char* peer : {"10.9.9.9:3", "10.1.1.1:3"}) {
        TVelParcel right = Login("desk", "");
        TVelParcel refused = Run(right, peer);
        EXPECT_EQ(Envelope(refused).ErrorCode, "90020") << peer;
    }
    // ... but credentials a client already proved there still pass.
    TVelParcel known = Task(kWhoAmITask, "op", "secret");
    TVelParcel served = Run(known, "10.9.9.9:4");
    EXPECT_TRUE(Envelope(served).ProcessResult);
    EXPECT_EQ(served.GetStringGoods("User"), "op");
    TVelParcel elsewhere = Task(kWhoAmITask, "op", "secret");
    TVelParcel servedElsewhere = Run(elsewhere, "10.1.1.9:4");
    EXPECT_TRUE(Envelope(servedElsewhere).ProcessResult);  // op itself is not in back-off
    // After the back-off the account logs in as usual.
    now_.store(now_.load() + 21s);
    TVelParcel later = Login("desk", "");
    TVelParcel welcome = Run(later, "10.1.1.2:5");
    EXPECT_TRUE(Envelope(welcome).ProcessResult);
}

// Right passwords that wait together for the one turn of the slow hash, from an address with two
// failures on it: the first is counted as the third failure before its hash, which puts the
// address into back-off while it runs. It proves the password, and that count is taken back and
// the credentials remembered before its turn goes to the next check, which may run at once: that
// one passes without a hash, where it would otherwise meet the back-off and be refused.
TEST_F(SessionTasksTest, ARightPasswordIsTakenBackBeforeItsTurnOfTheHashGoesOn)
{
    AccountStore store(pool_, PasswordHashLimits{1, 8192, 1});  // one turn
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store.Add({"probe-" + std::to_string(i), "", 1, "", ""}, "probe"));
    const std::string address = "10.7.7.7";
    // A request set aside for the turn runs again as soon as it gets it, on the thread that hands
    // the turn on, as a worker that is free at once would.
    struct Request {
        std::string user, password, address;
        TaskRequestContext context;
        std::optional<Verification> result;
    };
    LoginThrottle* gate = nullptr;
    const auto run = [&](const std::shared_ptr<Request>& r) {
        try {
            r->result =
                CheckCredentials(store, gate, r->address, r->user, r->password, true, &r->context);
        } catch (const TaskParked&) {
            return false;
        }
        r->context.parked.reset();  // the request is answered: its turn goes on
        r->context.spareHashTurn.reset();
        return true;
    };
    const auto request = [&](std::string user, std::string password, std::string from) {
        auto r = std::make_shared<Request>();
        r->user = std::move(user);
        r->password = std::move(password);
        r->address = std::move(from);
        r->context.resume = [&run, weak = std::weak_ptr<Request>(r)](std::shared_ptr<void> turn) {
            if (auto again = weak.lock()) {
                again->context.parked = std::move(turn);
                run(again);
            }
        };
        return r;
    };
    // The throttle's clock is read while the first check holds the turn (right before its
    // hash); a probe of an account of its own from elsewhere is set aside only then, and the
    // second check comes right behind it.
    std::vector<std::shared_ptr<Request>> probes;
    std::shared_ptr<Request> second;
    bool inside = false;
    LoginThrottle throttle(250ms, 30s, [&] {
        if (!second && !inside && probes.size() < 5) {
            inside = true;
            probes.push_back(request("probe-" + std::to_string(probes.size()), "probe",
                                     "10.8.8." + std::to_string(probes.size())));
            if (!run(probes.back())) {
                second = request("op", "secret", address);
                EXPECT_FALSE(run(second)) << "the second check found the turn free";
            }
            inside = false;
        }
        return now_.load();
    });
    gate = &throttle;
    throttle.Failed(address, "someone");
    throttle.Failed(address, "someone");

    auto first = request("op", "secret", address);
    ASSERT_TRUE(run(first));
    ASSERT_TRUE(first->result);
    EXPECT_EQ(first->result->result, VerifyResult::Verified);
    ASSERT_TRUE(second) << "the first check held no turn";
    ASSERT_TRUE(second->result) << "the second check never got its turn";
    EXPECT_EQ(second->result->result, VerifyResult::Verified)
        << "a right password was refused behind another";
    EXPECT_FALSE(second->result->hashed);
    EXPECT_FALSE(throttle.Blocked(address, "op"));
    for (const auto& probe : probes) {
        ASSERT_TRUE(probe->result);
        EXPECT_EQ(probe->result->result, VerifyResult::Verified);
    }
}

// After a restart (the remembered credentials and the back-off gone, the proofs read back), the
// owner's checks from an address it proved before pass a flood's back-off at its account, through
// the slow hash; a guesser there is held by a back-off of that address and account alone, and the
// right password from anywhere else gets no hash.
TEST_F(SessionTasksTest, AProofFromBeforeARestartPassesTheFloodsBackOffWithTheRightPassword)
{
    LoggedIn();  // proves 127.0.0.1 for op
    AccountStore restarted{pool_, kFastHash};
    LoginThrottle throttle{20s, 20s, [this] { return now_.load(); }};
    for (int i = 0; i < 5; ++i)
        CheckCredentials(restarted, &throttle, "10.9.9." + std::to_string(i), "op", "guess");
    ASSERT_TRUE(throttle.Blocked("10.1.1.1", "op"));
    const struct {
        const char* address;
        const char* password;
        VerifyResult result;
        bool hashed;
    } steps[] = {
        {"10.1.1.1", "secret", VerifyResult::WrongPassword, false},  // never proven there
        {"127.0.0.1", "secret", VerifyResult::Verified, true},
        {"127.0.0.1", "secret", VerifyResult::Verified, false},  // remembered now
        // A guesser at the owner's address: its third failure backs off that pair ...
        {"127.0.0.1", "guess-1", VerifyResult::WrongPassword, true},
        {"127.0.0.1", "guess-2", VerifyResult::WrongPassword, true},
        {"127.0.0.1", "guess-3", VerifyResult::WrongPassword, true},
        {"127.0.0.1", "guess-4", VerifyResult::WrongPassword, false},
        {"127.0.0.1", "secret", VerifyResult::Verified, false},  // ... the owner's client goes on
        {"10.1.1.1", "secret", VerifyResult::WrongPassword, false},
    };
    for (const auto& s : steps) {
        const Verification v = CheckCredentials(restarted, &throttle, s.address, "op", s.password);
        EXPECT_EQ(v.result, s.result) << s.address << " " << s.password;
        EXPECT_EQ(v.hashed, s.hashed) << s.address << " " << s.password;
    }
    // The owner's proven login gave the flood no fresh tries at the account.
    EXPECT_TRUE(throttle.Blocked("10.1.1.1", "op"));
}

// A keep-alive login names its message connection by the greeting's id; one that sends no id (nor
// asks for the node list, as a close-mode login does) reaches the message port without one, which
// binds nothing for it unless binding by address is on.
TEST_F(SessionTasksTest, AKeepAliveLoginBindsItsMessageConnectionWithOrWithoutTheId)
{
    TaskDispatcher dispatcher;
    std::vector<std::int64_t> bound;
    // When the login's request came: a binding without the id holds it against the connection.
    const auto received = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    InstallSessions(dispatcher, nodes_, accounts_, sessions_, log_, &throttle_,
                    [&](std::int64_t pushedId, const Session&,
                        std::chrono::steady_clock::time_point loginBegan) {
                        EXPECT_EQ(loginBegan, received);
                        bound.push_back(pushedId);
                    });
    struct Case {
        const char* what;
        std::optional<std::int64_t> connectionId;
        bool fetchNodeList;
        std::optional<std::int64_t> binds;
    } cases[] = {
        {"the greeting's id", 77, false, 77},
        {"no id", std::nullopt, false, 0},
        {"a close-mode login", std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bound.clear();
        TVelParcel request = Login("op", "secret");
        request.RemoveGoods("FetchNodeList");
        if (c.fetchNodeList)
            request.PutBooleanGoods("FetchNodeList", true);
        if (c.connectionId)
            request.PutInt64Goods("ConnectionId", *c.connectionId);
        TaskRequestContext context;
        context.peer = "127.0.0.1:40000";
        context.received = received;
        std::string error;
        ASSERT_TRUE(ReadRequestHeader(request, context.header, error)) << error;
        TVelParcel reply(kKey);
        dispatcher.Dispatch(request, context, reply);
        ASSERT_TRUE(Envelope(reply).ProcessResult);
        EXPECT_EQ(bound,
                  c.binds ? std::vector<std::int64_t>{*c.binds} : std::vector<std::int64_t>{});
    }
}

}  // namespace
}  // namespace marlox
