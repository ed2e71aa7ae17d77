#include "appserver/accounts/CredentialCache.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

using namespace std::chrono_literals;

class CredentialCacheTest : public testing::Test {
protected:
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
    CredentialCache cache_{5s, [this] { return now_; }};
};

TEST_F(CredentialCacheTest, MatchesOnlyTheSameIdPasswordAndStoredHash)
{
    cache_.Remember("admin", "secret", "$hash-1", cache_.Generation());
    EXPECT_TRUE(cache_.Matches("admin", "secret", "$hash-1"));
    EXPECT_FALSE(cache_.Matches("admin", "secreT", "$hash-1"));
    EXPECT_FALSE(cache_.Matches("admin", "secret", "$hash-2"));  // the account changed elsewhere
    EXPECT_FALSE(cache_.Matches("other", "secret", "$hash-1"));
    EXPECT_FALSE(cache_.Matches("ADMIN", "secret", "$hash-1"));  // kept by the row's own id
    // The parts cannot slide into each other.
    cache_.Remember("ab", "c", "h", cache_.Generation());
    EXPECT_FALSE(cache_.Matches("a", "bc", "h"));
    EXPECT_FALSE(cache_.MatchesRecent("a", "bc"));

    cache_.Remember("admin", "new", "$hash-3", cache_.Generation());  // replaces the id's entry
    EXPECT_FALSE(cache_.Matches("admin", "secret", "$hash-1"));
    EXPECT_TRUE(cache_.Matches("admin", "new", "$hash-3"));
    EXPECT_EQ(cache_.Size(), 2u);

    cache_.Clear();
    EXPECT_EQ(cache_.Size(), 0u);
    EXPECT_FALSE(cache_.Matches("admin", "new", "$hash-3"));
    EXPECT_FALSE(cache_.MatchesRecent("admin", "new"));
}

TEST_F(CredentialCacheTest, RecentChecksPassWithoutTheRowUntilTheWindowEnds)
{
    cache_.Remember("op", "pw", "h", cache_.Generation());
    now_ += 4999ms;
    EXPECT_TRUE(cache_.MatchesRecent("op", "pw"));
    EXPECT_FALSE(cache_.MatchesRecent("op", "wrong"));
    now_ += 1ms;
    EXPECT_FALSE(cache_.MatchesRecent("op", "pw"));
    // A check against the row starts a new window; a changed row does not.
    EXPECT_FALSE(cache_.Matches("op", "pw", "changed"));
    EXPECT_FALSE(cache_.MatchesRecent("op", "pw"));
    EXPECT_TRUE(cache_.Matches("op", "pw", "h"));
    EXPECT_TRUE(cache_.MatchesRecent("op", "pw"));
}

TEST_F(CredentialCacheTest, ARowReadBeforeAClearIsNotRemembered)
{
    const std::uint64_t before = cache_.Generation();
    cache_.Clear();  // an account changed while the row was being read and hashed
    cache_.Remember("op", "old", "old-hash", before);
    EXPECT_EQ(cache_.Size(), 0u);
    EXPECT_FALSE(cache_.MatchesRecent("op", "old"));
}

TEST_F(CredentialCacheTest, ForgettingOneAccountKeepsTheOthersAndRefusesItsStaleRow)
{
    cache_.Remember("op", "op", "pw", "h", cache_.Generation(), "10.0.0.1", "key-op");
    cache_.Remember("ad", "ad", "pw", "h", cache_.Generation(), "10.0.0.2", "key-ad");
    const std::uint64_t before = cache_.Generation();
    cache_.Forget("key-ad");
    EXPECT_TRUE(cache_.ProvenFrom("op", "10.0.0.1"));
    EXPECT_TRUE(cache_.Matches("op", "pw", "h"));
    EXPECT_FALSE(cache_.ProvenFrom("ad", "10.0.0.2"));
    EXPECT_FALSE(cache_.MatchesRecent("ad", "pw"));

    // Rows read before the change: the changed account's is stale, another's is not.
    cache_.Remember("ad", "ad", "pw", "h", before, {}, "key-ad");
    cache_.Remember("x", "x", "pw", "h", before, {}, "key-x");
    EXPECT_FALSE(cache_.MatchesRecent("ad", "pw"));
    EXPECT_TRUE(cache_.MatchesRecent("x", "pw"));
}

TEST_F(CredentialCacheTest, AZeroWindowAlwaysAsksForTheRow)
{
    CredentialCache off(0ms, [this] { return now_; });
    off.Remember("op", "pw", "h", off.Generation());
    EXPECT_FALSE(off.MatchesRecent("op", "pw"));
    EXPECT_TRUE(off.Matches("op", "pw", "h"));
}

TEST_F(CredentialCacheTest, StaysBoundedByDroppingTheOldestCheck)
{
    for (std::size_t i = 0; i < CredentialCache::kMaxEntries; ++i) {
        cache_.Remember("user" + std::to_string(i), "pw", "h", cache_.Generation());
        now_ += 1us;
    }
    EXPECT_TRUE(cache_.Matches("user0", "pw", "h"));  // user0 is now the newest check
    cache_.Remember("one-more", "pw", "h", cache_.Generation());
    EXPECT_EQ(cache_.Size(), CredentialCache::kMaxEntries);
    EXPECT_TRUE(cache_.MatchesRecent("user0", "pw"));
    EXPECT_FALSE(cache_.MatchesRecent("user1", "pw"));
    EXPECT_TRUE(cache_.MatchesRecent("one-more", "pw"));
}

TEST_F(CredentialCacheTest, SpellingsOfOneAccountShareItsEntry)
{
    cache_.Remember("OP1 ", "op1", "pw", "h", cache_.Generation());
    EXPECT_EQ(cache_.MatchesRecent("OP1 ", "pw"), "op1");
    EXPECT_EQ(cache_.MatchesRecent("op1", "pw"), std::nullopt);  // a spelling not seen yet
    EXPECT_TRUE(cache_.Matches("óp1", "op1", "pw", "h"));        // the row was read for it
    EXPECT_EQ(cache_.MatchesRecent("óp1", "pw"), "op1");
    EXPECT_EQ(cache_.MatchesRecent("óp1", "wrong"), std::nullopt);

    // However many spellings pass, the account holds one entry and its last few spellings.
    for (std::size_t i = 0; i < 1024; ++i)
        cache_.Remember("op1" + std::string(i % 60, ' '), "op1", "pw", "h", cache_.Generation());
    EXPECT_EQ(cache_.Size(), 1u);
    EXPECT_EQ(cache_.MatchesRecent("op1" + std::string(1023 % 60, ' '), "pw"), "op1");
    EXPECT_EQ(cache_.MatchesRecent("OP1 ", "pw"), std::nullopt);
    EXPECT_TRUE(cache_.Matches("OP1 ", "op1", "pw", "h"));
}

TEST_F(CredentialCacheTest, KeepsTheLastSourcesThatProvedTheCredentials)
{
    cache_.Remember("op", "op", "pw", "h", cache_.Generation(), "10.0.0.1");
    EXPECT_TRUE(cache_.ProvenFrom("op", "10.0.0.1"));
    EXPECT_FALSE(cache_.ProvenFrom("op", "10.0.0.2"));
    EXPECT_FALSE(cache_.ProvenFrom("op", ""));
    EXPECT_FALSE(cache_.Matches("op", "op", "wrong", "h", "10.0.0.2"));
    EXPECT_FALSE(cache_.ProvenFrom("op", "10.0.0.2"));  // a failed match proves nothing
    for (int i = 2; i < 2 + static_cast<int>(CredentialCache::kMaxSources); ++i)
        cache_.AddSource("op", "10.0.0." + std::to_string(i));
    EXPECT_FALSE(cache_.ProvenFrom("op", "10.0.0.1"));  // the oldest made room
    EXPECT_TRUE(cache_.ProvenFrom("op", "10.0.0.9"));
    // Other credentials remembered for the account: the clients that proved the old ones go.
    cache_.Remember("op", "op", "new", "h", cache_.Generation(), "10.0.0.20");
    EXPECT_FALSE(cache_.ProvenFrom("op", "10.0.0.9"));
    EXPECT_TRUE(cache_.ProvenFrom("op", "10.0.0.20"));
}

TEST(CredentialCache, EachProcessKeyIsItsOwn)
{
    // Two caches (two processes, or one before and after a restart) never share an entry.
    CredentialCache a, b;
    a.Remember("admin", "secret", "h", a.Generation());
    EXPECT_FALSE(b.Matches("admin", "secret", "h"));
}

}  // namespace
}  // namespace marlox
