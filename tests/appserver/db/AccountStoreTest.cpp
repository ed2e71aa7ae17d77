#include "appserver/accounts/AccountStore.h"

#include <gtest/gtest.h>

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
    // Only the checks that passed are remembered, each under the id as it was sent.
    EXPECT_EQ(store_.CachedCredentials(), 2u);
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

    ASSERT_TRUE(store_.Remove("op"));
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

}  // namespace
}  // namespace marlox
