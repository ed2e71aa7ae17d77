#include "appserver/accounts/CredentialCache.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

TEST(CredentialCache, MatchesOnlyTheSameIdPasswordAndStoredHash)
{
    CredentialCache cache;
    cache.Remember("admin", "secret", "$hash-1");
    EXPECT_TRUE(cache.Matches("admin", "secret", "$hash-1"));
    EXPECT_FALSE(cache.Matches("admin", "secreT", "$hash-1"));
    EXPECT_FALSE(cache.Matches("admin", "secret", "$hash-2"));  // the account changed elsewhere
    EXPECT_FALSE(cache.Matches("other", "secret", "$hash-1"));
    // The parts cannot slide into each other.
    cache.Remember("ab", "c", "h");
    EXPECT_FALSE(cache.Matches("a", "bc", "h"));
    EXPECT_FALSE(cache.Matches("ab", "", "ch"));

    cache.Remember("admin", "new", "$hash-3");  // replaces the account's entry
    EXPECT_FALSE(cache.Matches("admin", "secret", "$hash-1"));
    EXPECT_TRUE(cache.Matches("admin", "new", "$hash-3"));
    EXPECT_EQ(cache.Size(), 2u);

    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_FALSE(cache.Matches("admin", "new", "$hash-3"));
}

TEST(CredentialCache, EachProcessKeyIsItsOwn)
{
    // Two caches (two processes, or one before and after a restart) never share an entry.
    CredentialCache a, b;
    a.Remember("admin", "secret", "h");
    EXPECT_FALSE(b.Matches("admin", "secret", "h"));
}

}  // namespace
}  // namespace marlox
