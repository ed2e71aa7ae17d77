// Accounts against the running server program: every spelling the account table takes for one id
// ("op1 ", "óp1", "op１", ...) is one account to the sessions, their cap, the removal and the
// login back-off; a new password ends the account's other sessions; blank passwords and ids with
// blanks at their ends are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appserver/data/DataErrors.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/IdSpellings.h"
#include "tests/support/Patience.h"

namespace marlox {
namespace {

using namespace test;

constexpr const char* kAdmin = "admin";
constexpr const char* kAdminPassword = "admin-pass-1";
constexpr std::uint32_t kLoopback = 0x7F00'0000;

/// A request keyed with the test key, its texts in UTF-8.
TVelParcel Task(std::int32_t taskId)
{
    TVelParcel p = Request(taskId);
    p.SetCodePage(65001);
    return p;
}

struct Answer {
    bool ok = false;
    std::string code;
    std::string text;
    TVelParcel reply{kTestKey};
};

struct Login {
    std::int64_t connectionId = 0;
    std::int64_t sessionId = 0;
    std::string code;
};

class AccountKeysTest : public testing::Test {
protected:
    /// Starts the program with `serverLines` and `accountLines` added to its configuration.
    void Start(std::string serverLines = "", std::string accountLines = "")
    {
        AppServerOptions options;
        options.adminId = kAdmin;
        options.adminPassword = kAdminPassword;
        options.serverLines = "Transfer Key=" + std::string(kTestKey) + "\n" + serverLines;
        options.accountLines = std::move(accountLines);
        // A port found free may be taken by another program before the server binds it.
        for (int attempt = 1;; ++attempt) {
            try {
                server_ =
                    std::make_unique<AppServerRun>("accountkeys", schema_.Settings(), options);
                break;
            } catch (const std::runtime_error& e) {
                if (attempt == 3 ||
                    std::string(e.what()).find("already in use") == std::string::npos)
                    throw;
            }
        }
        server_->Process().DiscardFurtherLog();
    }

    std::uint16_t Port() const { return server_->TaskPort(); }

    /// Sends `request` from the loopback address 127.0.0.`source`.
    Answer Send(TVelParcel& request, std::uint8_t source = 1)
    {
        Client client(Port(), kLoopback | source);
        Answer a;
        a.reply = client.Commit(request);
        const TReplyEnvelope e = Envelope(a.reply);
        a.ok = e.ProcessResult;
        a.code = e.ErrorCode;
        a.text = e.ErrorText;
        return a;
    }

    /// A checked task under credentials.
    static TVelParcel AsUser(std::int32_t taskId, std::string_view user, std::string_view password)
    {
        TVelParcel p = Task(taskId);
        PutRequestHeaderGoods(p, kTestKey, user, password, 0, false);
        return p;
    }

    /// A checked task under a session id.
    static TVelParcel InSession(std::int32_t taskId, std::int64_t sessionId)
    {
        TVelParcel p = Task(taskId);
        PutRequestHeaderGoods(p, kTestKey, "", "", sessionId, true);
        return p;
    }

    Login LogIn(std::string_view user, std::string_view password, std::uint8_t source = 1)
    {
        TVelParcel p = Task(tasks::kLogin);
        p.PutEncryptStringGoods("UserId", user);
        p.PutEncryptStringGoods("UserPassword", password);
        Answer a = Send(p, source);
        Login l;
        l.code = a.code;
        if (a.ok) {
            l.connectionId = a.reply.GetInt64Goods("ConnectionId");
            l.sessionId = a.reply.GetInt64Goods("PublicSessionId");
        }
        return l;
    }

    /// Task 2 as the administrator.
    Answer AddUser(std::string_view id, std::string_view password)
    {
        TVelParcel p = AsUser(tasks::kAddUser, kAdmin, kAdminPassword);
        p.PutEncryptStringGoods("UserId", id);
        p.PutEncryptStringGoods("UserName", "");
        p.PutEncryptStringGoods("UserPassword", password);
        p.PutIntegerGoods("UserType", 1);
        p.PutEncryptStringGoods("UserAttr", "");
        p.PutEncryptStringGoods("UserDesc", "");
        return Send(p);
    }

    /// Task 3 as the administrator: the account's fields, a new password unless empty.
    Answer UpdateUser(std::string_view id, std::string_view password)
    {
        TVelParcel p = AsUser(tasks::kUpdateUser, kAdmin, kAdminPassword);
        p.PutEncryptStringGoods("OldUserId", id);
        p.PutEncryptStringGoods("UserId", id);
        p.PutEncryptStringGoods("UserName", "renamed");
        p.PutEncryptStringGoods("UserPassword", password);
        p.PutIntegerGoods("UserType", 1);
        p.PutEncryptStringGoods("UserAttr", "");
        p.PutEncryptStringGoods("UserDesc", "");
        return Send(p);
    }

    static void PutPasswordChange(TVelParcel& p, std::string_view id, std::string_view oldPassword,
                                  std::string_view newPassword)
    {
        p.PutEncryptStringGoods("UserId", id);
        p.PutEncryptStringGoods("OldUserPassword", oldPassword);
        p.PutEncryptStringGoods("NewUserPassword", newPassword);
    }

    /// Whether the session still serves a checked task (task 83 on its own account).
    bool Live(const Login& l, std::string_view account = "op1")
    {
        TVelParcel p = InSession(tasks::kGetUserProperty, l.sessionId);
        p.PutEncryptStringGoods("UserId", account);
        const Answer a = Send(p);
        EXPECT_TRUE(a.ok || a.code == "90021") << a.code << " " << a.text;
        return a.ok;
    }

    TestSchema schema_;
    std::unique_ptr<AppServerRun> server_;
};

TEST_F(AccountKeysTest, SpellingsOfOneIdShareTheAccountsSessionCap)
{
    Start("Max Sessions Per Account=4\n");
    ASSERT_TRUE(AddUser("op1", "pw-1").ok);
    std::vector<Login> logins;
    for (const std::string& spelling : SpellingsOfOp1()) {
        logins.push_back(LogIn(spelling, "pw-1"));
        ASSERT_NE(logins.back().sessionId, 0) << spelling << ": " << logins.back().code;
    }
    // The account holds its 4 newest sessions, not 4 per spelling.
    int live = 0;
    for (const Login& l : logins)
        live += Live(l) ? 1 : 0;
    EXPECT_EQ(live, 4);
    EXPECT_TRUE(Live(logins.back()));
    // Each session names the account by its own id.
    TVelParcel who = InSession(tasks::kGetUserProperty, logins.back().sessionId);
    who.PutEncryptStringGoods("UserId", "ｏｐ１");  // its own account, spelt otherwise
    Answer a = Send(who);
    ASSERT_TRUE(a.ok) << a.code << " " << a.text;
    EXPECT_EQ(a.reply.GetStringGoods("UserId"), "op1");
    ASSERT_TRUE(AddUser("desk", "pw-2").ok);  // the table has room for other accounts
    EXPECT_NE(LogIn("desk", "pw-2").sessionId, 0);
}

TEST_F(AccountKeysTest, RemovingAnAccountEndsTheSessionsOfEverySpelling)
{
    Start();
    ASSERT_TRUE(AddUser("op1", "pw-1").ok);
    const std::vector<std::string> spellings = SpellingsOfOp1();
    std::vector<Login> logins;
    for (std::size_t i = 0; i < spellings.size(); i += 37)
        logins.push_back(LogIn(spellings[i], "pw-1"));
    for (const Login& l : logins)
        ASSERT_TRUE(Live(l));

    TVelParcel remove = AsUser(tasks::kRemoveUser, kAdmin, kAdminPassword);
    remove.PutEncryptStringGoods("UserId", "ÓP１ ");
    ASSERT_TRUE(Send(remove).ok);
    for (const Login& l : logins)
        EXPECT_FALSE(Live(l));
    TVelParcel byCredentials = AsUser(tasks::kGetUserProperty, "óp1", "pw-1");
    byCredentials.PutEncryptStringGoods("UserId", "op1");
    EXPECT_EQ(Send(byCredentials).code, "90020");
}

TEST_F(AccountKeysTest, GuessingThroughSpellingsFromSeveralSourcesIsSlowedAsOne)
{
    // A back-off long enough that the test cannot outlast it.
    Start("", "Login Backoff=30000\n");
    ASSERT_TRUE(AddUser("op1", "pw-1").ok);
    ASSERT_TRUE(AddUser("desk", "pw-2").ok);
    const Login owner = LogIn("op1", "pw-1", 50);
    const std::vector<std::string> spellings = SpellingsOfOp1();
    // 16 sources, two guesses each: no source is ever in back-off on its own. The spellings all
    // end in blanks, so no two of them are the same id in any one letter case.
    for (int source = 0; source < 16; ++source)
        for (int guess = 0; guess < 2; ++guess)
            EXPECT_EQ(LogIn(spellings[64 + source * 2 + guess], "guess",
                            static_cast<std::uint8_t>(10 + source))
                          .code,
                      "90020");
    // The account is in back-off for every spelling and from anywhere: the right password gets no
    // check until it ends ...
    EXPECT_EQ(LogIn("op1", "pw-1", 100).code, "90020");
    EXPECT_EQ(LogIn("OP1", "pw-1", 101).code, "90020");
    // The owner's session goes on; its id used from elsewhere cannot have the old password
    // checked by a change, the owner at its own address can.
    EXPECT_TRUE(Live(owner));
    TVelParcel stolen = InSession(tasks::kChangeUserPassword, owner.sessionId);
    PutPasswordChange(stolen, "op1", "pw-1", "pw-3");
    EXPECT_EQ(Send(stolen, 60).code, "0208261");
    TVelParcel change = InSession(tasks::kChangeUserPassword, owner.sessionId);
    PutPasswordChange(change, "op1", "pw-1", "pw-3");
    EXPECT_TRUE(Send(change, 50).ok);
    // ... and no other account is held up.
    EXPECT_NE(LogIn("desk", "pw-2", 102).sessionId, 0);
}

TEST_F(AccountKeysTest, ANewPasswordEndsTheAccountsOtherSessions)
{
    Start();
    ASSERT_TRUE(AddUser("op1", "pw-1").ok);
    const Login mine = LogIn("op1", "pw-1");
    const Login other = LogIn("OP1 ", "pw-1", 2);
    const Login third = LogIn("óp1", "pw-1", 3);

    // Task 82 under a session keeps that session and ends the others.
    TVelParcel change = InSession(tasks::kChangeUserPassword, mine.sessionId);
    PutPasswordChange(change, "Op1", "pw-1", "pw-2");
    Answer a = Send(change);
    ASSERT_TRUE(a.ok) << a.code << " " << a.text;
    EXPECT_TRUE(Live(mine));
    EXPECT_FALSE(Live(other));
    EXPECT_FALSE(Live(third));
    EXPECT_EQ(LogIn("op1", "pw-1", 4).code, "90020");

    // Under credentials there is no session to keep.
    const Login again = LogIn("op1", "pw-2", 5);
    TVelParcel byCredentials = AsUser(tasks::kChangeUserPassword, "op1", "pw-2");
    PutPasswordChange(byCredentials, "op1", "pw-2", "pw-3");
    ASSERT_TRUE(Send(byCredentials).ok);
    EXPECT_FALSE(Live(mine));
    EXPECT_FALSE(Live(again));

    // A new password set by the administrator ends every session; other changes end none.
    const Login fourth = LogIn("op1", "pw-3", 6);
    ASSERT_TRUE(UpdateUser("op1", "").ok);
    EXPECT_TRUE(Live(fourth));
    ASSERT_TRUE(UpdateUser("OP1", "pw-4").ok);
    EXPECT_FALSE(Live(fourth));
    EXPECT_NE(LogIn("op1", "pw-4", 7).sessionId, 0);
}

TEST_F(AccountKeysTest, BlankPasswordsAndIdsWithBlankEndsAreRefused)
{
    Start();
    ASSERT_TRUE(AddUser("op1", "pw-1").ok);
    const struct {
        const char* what;
        Answer answer;
        const char* code;
    } cases[] = {
        {"new account, blank password", AddUser("op2", "   "), "0200262"},
        {"new account, ideographic blanks", AddUser("op2", "\u3000\u3000"), "0200262"},
        {"id with a leading blank", AddUser(" op2", "pw"), "0200251"},
        {"id with a trailing blank", AddUser("op2 ", "pw"), "0200251"},
        {"id with a trailing tab", AddUser("op2\t", "pw"), "0200251"},
        {"update to a blank password", UpdateUser("op1", " \t "), "0200362"},
        {"change to a blank password",
         [&] {
             TVelParcel p = AsUser(tasks::kChangeUserPassword, "op1", "pw-1");
             PutPasswordChange(p, "op1", "pw-1", "    ");
             return Send(p);
         }(),
         "0208262"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.answer.ok) << c.what;
        EXPECT_EQ(c.answer.code, c.code) << c.what;
        EXPECT_NE(c.answer.text.find("blank"), std::string::npos)
            << c.what << ": " << c.answer.text;
    }
    EXPECT_NE(LogIn("op1", "pw-1").sessionId, 0);  // the password stayed
    std::uint8_t source = 20;  // refused logins from one source would put it in back-off
    for (const char* id : {"op2", " op2", "op2 "})
        EXPECT_EQ(LogIn(id, "pw", source++).code, "90020") << id;
    ASSERT_TRUE(AddUser("op 2", "a b").ok);  // blanks inside are fine
    EXPECT_NE(LogIn("op 2", "a b").sessionId, 0);
}

// The guesses are refused by the account's back-off without a hash, so they hold no worker and
// no hash turn: the others' logins are served all along (their order behind guesses that do need
// a hash is HashTurnLoadTest's).
TEST_F(AccountKeysTest, OtherClientsLogInWhileSixteenSourcesGuessThroughSpellings)
{
    Start();
    ASSERT_TRUE(AddUser("op1", "pw-1").ok);
    constexpr int kOthers = 8;
    for (int i = 0; i < kOthers; ++i)
        ASSERT_TRUE(AddUser("desk" + std::to_string(i), "pw-" + std::to_string(i)).ok);
    const Login owner = LogIn("op1", "pw-1", 200);

    std::atomic<bool> guessing{true};
    std::atomic<long> guesses{0};
    std::vector<std::thread> guessers;
    const std::vector<std::string> spellings = SpellingsOfOp1();
    for (int g = 0; g < 16; ++g)
        guessers.emplace_back([&, g] {
            Client client(Port(), kLoopback | static_cast<std::uint32_t>(10 + g));
            for (std::size_t i = g; guessing; i += 16) {
                TVelParcel p = Task(tasks::kLogin);
                p.PutEncryptStringGoods("UserId", spellings[i % spellings.size()]);
                p.PutEncryptStringGoods("UserPassword", "guess-" + std::to_string(i));
                TVelParcel reply = client.Commit(p);
                if (Envelope(reply).ErrorCode != "90020")
                    break;
                ++guesses;
            }
        });
    // The others log in from addresses of their own, five rounds each, once the guessers have
    // made their volume (a machine loaded several times over slows them as well).
    constexpr long kGuesses = 16;
    const bool guessed = WaitFor([&] { return guesses.load() > kGuesses; });
    std::atomic<int> loggedIn{0};
    std::vector<std::string> refusals;
    std::mutex refusalsMutex;
    std::vector<std::thread> others;
    for (int i = 0; i < kOthers; ++i)
        others.emplace_back([&, i] {
            const std::string id = "desk" + std::to_string(i), pw = "pw-" + std::to_string(i);
            for (int round = 0; round < 5; ++round) {
                Client client(Port(), kLoopback | static_cast<std::uint32_t>(100 + i));
                TVelParcel p = Task(tasks::kLogin);
                p.PutEncryptStringGoods("UserId", id);
                p.PutEncryptStringGoods("UserPassword", pw);
                TVelParcel reply = client.Commit(p);
                const TReplyEnvelope e = Envelope(reply);
                if (e.ProcessResult) {
                    ++loggedIn;
                } else {
                    std::lock_guard lock(refusalsMutex);
                    refusals.push_back(id + ": " + e.ErrorCode + " " + e.ErrorText);
                }
            }
        });
    for (std::thread& t : others)
        t.join();
    const bool ownerServed = Live(owner);
    const long guessesBeside = guesses.load();
    guessing = false;
    for (std::thread& t : guessers)
        t.join();

    std::printf("the others' logins: %d served beside %ld guesses\n", loggedIn.load(),
                guessesBeside);
    EXPECT_TRUE(guessed) << "the guessers made " << guesses.load() << " guesses";
    EXPECT_EQ(loggedIn.load(), 5 * kOthers) << testing::PrintToString(refusals);
    EXPECT_TRUE(ownerServed) << "the owner's session lapsed under the guessing";
}

}  // namespace
}  // namespace marlox
