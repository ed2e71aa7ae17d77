/*
 * Checks KeyedCipher, which hands out a shared TBlowFish for a key, against ciphers built fresh
 * for each call. The checks cover several things: the bytes stay the same across key changes and
 * across more keys than one thread keeps; one object is kept per key and thread; threads sharing
 * keys agree; a change of the link settings' text alphabet is followed; and empty keys or short
 * alphabets are refused. Keys and Visits build the inputs, and FreshText gives the expected bytes.
 */
#include "link/cipher/KeyedCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/core/LinkSettings.h"

namespace marlox {
namespace {

// Fresh ciphers, one per key, as the reference for the cached ones.
std::string FreshText(const std::string& key, std::string_view plain)
{
    // A new cipher on every call, so the expected text never depends on what KeyedCipher has
    // cached.
    TBlowFish fish;
    fish.InitialiseString(key);
    return fish.EncString(plain);
}

std::vector<std::string> Keys(std::size_t count)
{
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back("key-" + std::to_string(i) + std::string(i % 5 * 13, 'x'));
    return keys;
}

// More keys than one thread keeps, visited back and forth, so that evicted keys come back.
std::vector<std::size_t> Visits(std::size_t keys)
{
    std::vector<std::size_t> order;
    for (std::size_t round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < keys; ++i)
            order.push_back(round == 1 ? keys - 1 - i : (i * 7 + round) % keys);
    return order;
}

TEST(KeyedCipherTest, GivesTheBytesOfAFreshCipherAcrossKeyChangesAndEvictions)
{
    // Five keys beyond what one thread keeps, so visiting them all forces evictions.
    const auto keys = Keys(kKeyedCiphersPerThread + 5);
    const std::string plain = "SystemFlag value 0123456789";
    for (std::size_t i : Visits(keys.size())) {
        const auto cipher = KeyedCipher(keys[i]);
        const std::string text = cipher->EncString(plain);
        EXPECT_EQ(text, FreshText(keys[i], plain)) << keys[i];
        // The cached cipher must also decipher its own output back to the plain text.
        EXPECT_EQ(cipher->DecString(text), plain);
    }
}

TEST(KeyedCipherTest, KeepsOneCipherPerKeyAndThread)
{
    const auto first = KeyedCipher("same-key");
    // Within one thread the same key gives the very same object, and a different key gives a
    // different one.
    EXPECT_EQ(KeyedCipher("same-key"), first);
    EXPECT_NE(KeyedCipher("other-key"), first);
    std::shared_ptr<const TBlowFish> elsewhere;
    std::thread([&] { elsewhere = KeyedCipher("same-key"); }).join();
    // Another thread builds its own object for the same key, yet its key boxes equal this
    // thread's.
    EXPECT_NE(elsewhere, first);
    EXPECT_EQ(elsewhere->KeyBoxes(), first->KeyBoxes());
}

TEST(KeyedCipherTest, ThreadsSharingKeysGetTheSameBytes)
{
    const auto keys = Keys(kKeyedCiphersPerThread + 3);
    const std::string plain = "credentials of operator 42";
    std::vector<std::string> expected;
    for (const auto& key : keys)
        expected.push_back(FreshText(key, plain));
    // One counter per thread, each written only by its own thread, so the counters need no lock.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 20; ++pass)
                for (std::size_t i : Visits(keys.size()))
                    if (KeyedCipher(keys[(i + t) % keys.size()])->EncString(plain) !=
                        expected[(i + t) % keys.size()])
                        ++mismatches[t];
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(KeyedCipherTest, FollowsAChangeOfTheTextAlphabet)
{
    // A copy of the settings in force, restored below before any expectation is checked.
    const auto saved = *CurrentLinkSettings();
    const auto before = KeyedCipher("alphabet-key")->EncString("value");
    LinkSettings changed = saved;
    std::reverse(changed.textAlphabet.begin(), changed.textAlphabet.end());
    ASSERT_TRUE(SetLinkSettings(changed));
    const auto after = KeyedCipher("alphabet-key")->EncString("value");
    // A fresh cipher made under the reversed alphabet must match the cached one, so the cache
    // cannot keep serving the cipher built under the old alphabet.
    const auto fresh = FreshText("alphabet-key", "value");
    ASSERT_TRUE(SetLinkSettings(saved));
    EXPECT_NE(after, before);
    EXPECT_EQ(after, fresh);
    // Once the settings are restored, the key gives the original text again.
    EXPECT_EQ(KeyedCipher("alphabet-key")->EncString("value"), before);
}

TEST(KeyedCipherTest, RefusesAnEmptyKeyOrAlphabet)
{
    EXPECT_THROW(KeyedCipher(""), std::invalid_argument);
    EXPECT_THROW(NewKeyedCipher("", CurrentLinkSettings()->textAlphabet), std::invalid_argument);
    // A three-letter alphabet is refused as well as an empty key.
    EXPECT_THROW(NewKeyedCipher("key", "abc"), std::invalid_argument);
}

}  // namespace
}  // namespace marlox
