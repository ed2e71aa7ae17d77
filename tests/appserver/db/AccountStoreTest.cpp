#include "appserver/accounts/AccountStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appserver/db/SchemaLoader.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

// The cheapest hash settings: the tests check behaviour, not cost.
constexpr PasswordHashLimits kFastHash{1, 8192};

class AccountStoreTest : public testing::Test {
protected:
    AccountStoreTest() : pool_(schema_.ServerSettings(), 2)
    {
        std::FILE* sink = std::tmpfile();
        Logger quiet(LogLevel::Error, sink);
        ApplySchema(schema_.Settings(), MARLOX_SOURCE_DIR "/db", false, quiet);
        std::fclose(sink);
    }
    test::TestSchema schema_;
    ConnectionPool pool_;
    AccountStore store_{pool_, kFastHash};
};

TEST_F(AccountStoreTest, FirstStartCreatesTheAdministratorOnce)
{
    EXPECT_THROW(store_.EnsureAdministrator("admin", ""),
                 AccountError);  // nothing to create it with
    EXPECT_TRUE(store_.EnsureAdministrator("admin", "first-pass"));
    EXPECT_FALSE(
        store_.EnsureAdministrator("admin", "other-pass"));  // the next start changes nothing

    auto admin = store_.Find("ADMIN");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->userId, "admin");
    EXPECT_EQ(admin->userType, kAdministratorType);
    EXPECT_EQ(store_.Verify("admin", "first-pass"), VerifyResult::Verified);
    EXPECT_EQ(store_.Verify("admin", "other-pass"), VerifyResult::WrongPassword);

    // Only a salted hash is stored.
    auto conn = pool_.Acquire();
    DbResult r = conn->Query("SELECT password_hash FROM server_account");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0]->rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(r.rows[0][0]->find("first-pass"), std::string::npos);
}

TEST_F(AccountStoreTest, VerifyTellsRightWrongAndUnknown)
{
    ASSERT_TRUE(store_.Add({"Op01", "张三", 1, "01-总部", "05-操作员"}, "口令-1"));
    struct {
        const char* id;
        std::string password;
        VerifyResult expected;
    } cases[] = {
        {"Op01", "口令-1", VerifyResult::Verified},
        {"op01", "口令-1", VerifyResult::Verified},  // ids match without regard to case
        {"Op01", "口令-2", VerifyResult::WrongPassword},
        {"Op01", "", VerifyResult::WrongPassword},
        {"Op01", std::string("口令-1\0x", 9), VerifyResult::WrongPassword},
        {"nobody", "口令-1", VerifyResult::UnknownAccount},
        {"", "口令-1", VerifyResult::UnknownAccount},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store_.Verify(c.id, c.password), c.expected) << c.id;
    EXPECT_EQ(store_.Verify(std::string(200, 'a'), "x"), VerifyResult::UnknownAccount);
    // Only the checks that passed are remembered, both spellings under the account's own id.
    EXPECT_EQ(store_.CachedCredentials(), 1u);
}

TEST_F(AccountStoreTest, APasswordChangeClearsRememberedCredentials)
{
    ASSERT_TRUE(store_.Add({"op", "", 1, "", ""}, "old"));
    ASSERT_EQ(store_.Verify("op", "old"), VerifyResult::Verified);
    ASSERT_EQ(store_.Verify("op", "old"), VerifyResult::Verified);  // now from the cache
    EXPECT_EQ(store_.CachedCredentials(), 1u);

    ASSERT_TRUE(store_.ChangePassword("OP", "new"));
    EXPECT_EQ(store_.CachedCredentials(), 0u);
    EXPECT_EQ(store_.Verify("op", "old"), VerifyResult::WrongPassword);
    EXPECT_EQ(store_.Verify("op", "new"), VerifyResult::Verified);

    ASSERT_TRUE(store_.Update({"op", "renamed", 1, "a", "d"}, std::string_view("newer")));
    EXPECT_EQ(store_.CachedCredentials(), 0u);
    EXPECT_EQ(store_.Verify("op", "new"), VerifyResult::WrongPassword);
    EXPECT_EQ(store_.Verify("op", "newer"), VerifyResult::Verified);

    EXPECT_EQ(store_.Remove("op"), "op");
    EXPECT_EQ(store_.CachedCredentials(), 0u);
    EXPECT_EQ(store_.Verify("op", "newer"), VerifyResult::UnknownAccount);
    EXPECT_FALSE(store_.Remove("op"));
    EXPECT_FALSE(store_.ChangePassword("op", "x"));
}

TEST_F(AccountStoreTest, AChangeMadeByAnotherNodeIsNotHiddenByTheCache)
{
    ASSERT_TRUE(store_.Add({"op", "", 1, "", ""}, "old"));
    ASSERT_EQ(store_.Verify("op", "old"), VerifyResult::Verified);

    ConnectionPool otherPool(schema_.ServerSettings(), 1);
    AccountStore otherNode(otherPool, kFastHash);
    ASSERT_TRUE(otherNode.ChangePassword("op", "new"));

    EXPECT_EQ(store_.Verify("op", "old"), VerifyResult::WrongPassword);
    EXPECT_EQ(store_.Verify("op", "new"), VerifyResult::Verified);
    ASSERT_TRUE(otherNode.Remove("op"));
    EXPECT_EQ(store_.Verify("op", "new"), VerifyResult::UnknownAccount);
}

TEST_F(AccountStoreTest, AddUpdateAndListKeepTheAccountFields)
{
    ASSERT_TRUE(store_.Add({"b", "B", 1, "attr", "desc"}, "pw"));
    ASSERT_TRUE(store_.Add({"a", "A", 0, "", ""}, "pw"));
    EXPECT_FALSE(store_.Add({"A", "dup", 1, "", ""}, "pw"));  // same id in another case
    EXPECT_THROW(store_.Add({"", "x", 1, "", ""}, "pw"), AccountError);
    EXPECT_THROW(store_.Add({std::string(65, 'x'), "x", 1, "", ""}, "pw"), AccountError);
    for (const char* blankEdged : {" c", "c ", "c\t", "\u3000c", "c\u00A0"})
        EXPECT_THROW(store_.Add({blankEdged, "x", 1, "", ""}, "pw"), AccountError) << blankEdged;

    ASSERT_TRUE(store_.Update({"B", "Bee", 1, "attr2", "desc2"}, std::nullopt));
    EXPECT_TRUE(store_.Update({"B", "Bee", 1, "attr2", "desc2"},
                              std::nullopt));  // unchanged row still found
    EXPECT_FALSE(store_.Update({"zz", "", 1, "", ""}, std::nullopt));
    EXPECT_EQ(store_.Verify("b", "pw"), VerifyResult::Verified);  // password kept

    auto all = store_.List();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].userId, "a");
    EXPECT_EQ(all[1].userName, "Bee");
    EXPECT_EQ(all[1].userAttr, "attr2");
    EXPECT_EQ(all[1].userDesc, "desc2");
    EXPECT_FALSE(store_.Find("zz"));
}

// Spellings the account table's collation takes for "op1": case, accents, full-width forms,
// trailing blanks (also the ideographic space) and ignorable characters.
const char* const kSpellingsOfOp1[] = {"op1",  "OP1",    "Op1 ", "op1   ",    "óp1",       "ÓP1",
                                       "op１", "ｏｐ１", "öp1 ", "op1\u3000", "op1\u200B", "ȯṗ1"};

TEST_F(AccountStoreTest, EverySpellingTheTableTakesNamesTheAccountByItsOwnId)
{
    ASSERT_TRUE(store_.Add({"op1", "", 1, "", ""}, "pw"));
    for (const char* spelling : kSpellingsOfOp1) {
        const Verification right = store_.Check(spelling, "pw");
        EXPECT_EQ(right.result, VerifyResult::Verified) << spelling;
        EXPECT_EQ(right.accountId, "op1") << spelling;
        EXPECT_EQ(right.throttleKey, "op1") << spelling;
        const Verification wrong = store_.Check(spelling, "guess");
        EXPECT_EQ(wrong.result, VerifyResult::WrongPassword) << spelling;
        EXPECT_EQ(wrong.throttleKey, "op1") << spelling;
        EXPECT_EQ(store_.Find(spelling)->userId, "op1") << spelling;
    }
    EXPECT_EQ(store_.CachedCredentials(), 1u);
    for (const char* spelling : kSpellingsOfOp1)
        if (!BlankAtEdge(spelling)) {
            EXPECT_FALSE(store_.Add({spelling, "", 1, "", ""}, "pw")) << spelling;
        }
    EXPECT_EQ(store_.Check(" op1", "pw").result, VerifyResult::UnknownAccount);  // leading blank
    EXPECT_EQ(store_.Check("op2", "pw").result, VerifyResult::UnknownAccount);
    EXPECT_EQ(store_.Remove("ÓP１ "), "op1");
    EXPECT_EQ(store_.Check("op1", "pw").result, VerifyResult::UnknownAccount);
}

TEST_F(AccountStoreTest, SpellingsOfAnIdWithoutAccountShareOneThrottleKey)
{
    const std::string key = store_.Check("ghost", "x").throttleKey;
    EXPECT_FALSE(key.empty());
    EXPECT_NE(key, "ghost");  // no row id: the key cannot be taken for an account's
    for (const char* spelling : {"GHOST", "ghóst ", "ｇｈｏｓｔ", "ghost\u3000"})
        EXPECT_EQ(store_.Check(spelling, "x").throttleKey, key) << spelling;
    for (const char* other : {"ghost1", " ghost", "host"})
        EXPECT_NE(store_.Check(other, "x").throttleKey, key) << other;
}

// With a credential window the checks find the accounts in memory: every spelling the table takes
// still names its account (an id without one gets the table's key), a change made here counts at
// once, another node's once the window has passed.
TEST_F(AccountStoreTest, TheAccountsKeptInMemoryFollowTheTable)
{
    auto now = std::chrono::steady_clock::now();
    AccountStore indexed(pool_, kFastHash, std::chrono::minutes(1), [&] { return now; });
    ASSERT_TRUE(store_.Add({"op1", "", 1, "", ""}, "pw"));
    for (int round = 0; round < 2; ++round)  // the second round from weights kept in memory
        for (const char* spelling : kSpellingsOfOp1) {
            EXPECT_EQ(indexed.Check(spelling, "guess").throttleKey, "op1") << spelling;
            EXPECT_EQ(indexed.Check(spelling, "pw").accountId, "op1") << spelling;
        }
    for (int round = 0; round < 2; ++round)
        for (const char* ghost : {"GHÓST", "ｇｈｏｓｔ\u3000", "ghost\u200B"})
            EXPECT_EQ(indexed.Check(ghost, "x").throttleKey, store_.Check(ghost, "x").throttleKey)
                << ghost;

    ASSERT_TRUE(indexed.ChangePassword("OP1", "new"));
    EXPECT_EQ(indexed.Verify("op1", "pw"), VerifyResult::WrongPassword);
    EXPECT_EQ(indexed.Verify("op1", "new"), VerifyResult::Verified);
    ASSERT_TRUE(indexed.Add({"op2", "", 1, "", ""}, "two"));
    EXPECT_EQ(indexed.Verify("Op2", "two"), VerifyResult::Verified);
    EXPECT_EQ(indexed.Remove("ÓP2"), "op2");
    EXPECT_EQ(indexed.Verify("op2", "two"), VerifyResult::UnknownAccount);

    ASSERT_TRUE(store_.Add({"op3", "", 1, "", ""}, "three"));  // another node's
    EXPECT_EQ(indexed.Verify("op3", "three"), VerifyResult::UnknownAccount);
    now += std::chrono::minutes(1);
    EXPECT_EQ(indexed.Verify("op3", "three"), VerifyResult::Verified);
}

TEST_F(AccountStoreTest, InBackOffOnlyCredentialsProvenFromThatSourcePass)
{
    ASSERT_TRUE(store_.Add({"op", "", 1, "", ""}, "pw"));
    ASSERT_EQ(store_.Check("op", "pw", {}, "10.0.0.1").result, VerifyResult::Verified);
    std::vector<std::string> asked;
    const auto closed = [&](std::string_view key) {
        asked.emplace_back(key);
        return false;
    };
    // The client that proved them goes on, in any spelling of the id ...
    EXPECT_EQ(store_.Check("OP", "pw", closed, "10.0.0.1").result, VerifyResult::Verified);
    // ... anyone else, even with the right password, learns nothing and costs no slow hash.
    for (const char* password : {"pw", "other"}) {
        const Verification held = store_.Check("Op ", password, closed, "10.0.0.2");
        EXPECT_EQ(held.result, VerifyResult::WrongPassword) << password;
        EXPECT_TRUE(held.heldBack) << password;
        EXPECT_FALSE(held.hashed) << password;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"op", "op", "op"}));
}

// Two operators sharing an office address each keep their own proof of it, also across a restart;
// neither proof puts a third account's checks from there first.
TEST_F(AccountStoreTest, EachAccountKeepsItsOwnProofOfASharedAddressAcrossARestart)
{
    for (const char* id : {"op1", "op2", "other"})
        ASSERT_TRUE(store_.Add({id, "", 1, "", ""}, "pw"));
    ASSERT_EQ(store_.Check("OP1", "pw", {}, "10.0.0.1").result, VerifyResult::Verified);
    ASSERT_EQ(store_.Check("op2", "pw", {}, "10.0.0.1").result, VerifyResult::Verified);
    ASSERT_EQ(store_.Check("other", "wrong", {}, "10.0.0.1").result, VerifyResult::WrongPassword);
    {
        auto conn = pool_.Acquire();
        DbResult r = conn->Query(
            "SELECT address, account_id FROM marlox_proven_address ORDER BY account_id");
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.rows[0][1], DbValue("op1"));
        EXPECT_EQ(r.rows[1][1], DbValue("op2"));
    }
    AccountStore restarted{pool_, kFastHash};
    restarted.Check("nobody", "x", {}, "10.9.9.9");  // the first check brings the proofs back
    EXPECT_TRUE(restarted.ProvenSource("10.0.0.1", "op1"));
    EXPECT_TRUE(restarted.ProvenSource("10.0.0.1", "op2"));
    EXPECT_FALSE(restarted.ProvenSource("10.0.0.1", "other"));
    EXPECT_FALSE(restarted.ProvenSource("10.0.0.2", "op1"));
}

// A flood of wrong passwords holds the account in back-off; its running client goes on while
// other accounts change, and must prove itself again only when its own account changes.
TEST_F(AccountStoreTest, AnotherAccountsChangeKeepsAProvenClientWorkingInBackOff)
{
    ASSERT_TRUE(store_.Add({"op", "", 1, "", ""}, "pw"));
    ASSERT_TRUE(store_.Add({"other", "", 1, "", ""}, "x"));
    ASSERT_EQ(store_.Check("op", "pw", {}, "10.0.0.1").result, VerifyResult::Verified);
    const auto closed = [](std::string_view) { return false; };

    ASSERT_TRUE(store_.ChangePassword("OTHER", "y"));
    ASSERT_TRUE(store_.Update({"other", "renamed", 1, "", ""}, std::nullopt));
    ASSERT_TRUE(store_.Add({"third", "", 1, "", ""}, "z"));
    ASSERT_TRUE(store_.Remove("third"));
    EXPECT_EQ(store_.Check("op", "pw", closed, "10.0.0.1").result, VerifyResult::Verified);
    EXPECT_EQ(store_.CachedCredentials(), 1u);

    ASSERT_TRUE(store_.Update({"OP", "renamed", 1, "", ""}, std::nullopt));
    EXPECT_EQ(store_.CachedCredentials(), 0u);
    const Verification held = store_.Check("op", "pw", closed, "10.0.0.1");
    EXPECT_EQ(held.result, VerifyResult::WrongPassword);
    EXPECT_TRUE(held.heldBack);
}

// An id without an account waits for a turn of the slow hash behind a running check, is counted
// and runs the hash like a wrong password of a real account, so its refusal takes as long, spread
// the same way.
TEST_F(AccountStoreTest, AnUnknownIdTakesATurnAndAHashAsAWrongPasswordDoes)
{
    ASSERT_TRUE(store_.Add({"op", "", 1, "", ""}, "pw"));
    AccountStore oneTurn{pool_, PasswordHashLimits{1, 8192, 1}};
    const struct {
        const char* id;
        VerifyResult result;
    } cases[] = {{"op", VerifyResult::WrongPassword}, {"nobody", VerifyResult::UnknownAccount}};
    for (const auto& c : cases) {
        std::vector<std::string> counted;
        std::shared_ptr<void> given;
        HashWait wait;
        wait.resume = [&](std::shared_ptr<void> turn) { given = std::move(turn); };
        wait.admit = [&](std::string_view key) {
            counted.emplace_back(key);
            return true;
        };
        // The one turn is held by another check while this one comes.
        HashWait running;
        running.resume = [](std::shared_ptr<void>) {};
        running.admit = [&](std::string_view) {
            const Verification queued = oneTurn.Check(c.id, "wrong", {}, "10.0.0.2", &wait);
            EXPECT_TRUE(queued.waiting) << c.id;
            EXPECT_EQ(oneTurn.WaitingForHash(), 1u) << c.id;
            return true;
        };
        oneTurn.Check("op", "other", {}, "10.0.0.1", &running);
        ASSERT_TRUE(given) << c.id << ": the turn came when the running check ended";
        EXPECT_TRUE(counted.empty()) << c.id;

        wait.turn = std::move(given);
        const Verification v = oneTurn.Check(c.id, "wrong", {}, "10.0.0.2", &wait);
        EXPECT_EQ(v.result, c.result) << c.id;
        EXPECT_TRUE(v.hashed) << c.id;
        EXPECT_TRUE(v.countedBefore) << c.id;
        EXPECT_EQ(counted, std::vector<std::string>{v.throttleKey}) << c.id;
        EXPECT_EQ(oneTurn.WaitingForHash(), 0u) << c.id;
    }
}

TEST(AccountIds, BlanksAreSpacesTabsLineBreaksAndTheWideSpaces)
{
    EXPECT_TRUE(OnlyBlanks(""));
    EXPECT_TRUE(OnlyBlanks(" \t\r\n\u3000\u00A0 "));
    EXPECT_FALSE(OnlyBlanks(" x "));
    EXPECT_FALSE(OnlyBlanks("\xE3\x80"));  // a cut ideographic space is no blank
    EXPECT_TRUE(BlankAtEdge(" x"));
    EXPECT_TRUE(BlankAtEdge("x\u3000"));
    EXPECT_FALSE(BlankAtEdge("x y"));
    EXPECT_FALSE(BlankAtEdge(""));
}

TEST_F(AccountStoreTest, TheLookupUsesTheCollationOfTheAccountTable)
{
    auto conn = pool_.Acquire();
    DbResult r = conn->Execute(
        "SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = 'server_account' AND COLUMN_NAME = 'user_id'");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], "utf8mb4_unicode_ci");
}

}  // namespace
}  // namespace marlox
