/*
 * Keeps keyed Blowfish ciphers per thread so each key is scheduled once. KeyedCipher rejects an
 * empty key and asks a thread_local Cache. Cache::Get looks up the pair of key and current text
 * alphabet and otherwise calls Schedule. An entry holds a copy of the key and a shared_ptr to the
 * cipher, which is never changed after keying. On eviction the key copy is wiped, while callers'
 * shared_ptrs keep the cipher itself alive.
 */
#include "link/cipher/KeyedCipher.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/core/LinkSettings.h"

namespace marlox {
namespace {

// One cached key; it stays where it was built (no moved-from copies of the key bytes).
struct Entry {
    std::string key;
    std::string alphabet;
    std::shared_ptr<const TBlowFish> cipher;
    std::uint64_t lastUse = 0;

    Entry(std::string_view k, std::string_view a, std::shared_ptr<const TBlowFish> c,
          std::uint64_t use)
        : key(k), alphabet(a), cipher(std::move(c)), lastUse(use)
    {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Wipes the key copy before its memory is released. Copying is deleted so no unwiped duplicate
    // of the key bytes can exist.
    ~Entry() { WipeBytes(key.data(), key.size()); }
};

std::shared_ptr<const TBlowFish> Schedule(std::string_view key, std::string_view alphabet)
{
    // The alphabet is checked before the costly key schedule runs.
    auto table = TextAlphabet::Make(alphabet);
    if (!table)
        throw std::invalid_argument("unusable text alphabet");
    auto cipher = std::make_shared<TBlowFish>(*table);
    cipher->InitialiseString(key);
    return cipher;
}

// The calling thread's keyed ciphers, at most kKeyedCiphersPerThread of them.
class Cache {
public:
    std::shared_ptr<const TBlowFish> Get(std::string_view key)
    {
        // The alphabet is part of the lookup, so after a settings change a key gets a new entry
        // instead of a cipher built on the old table.
        const auto settings = CurrentLinkSettings();
        const std::string_view alphabet = settings->textAlphabet;
        // clock_ counts lookups on this thread. lastUse stores it, so the smallest value marks the
        // entry used longest ago.
        ++clock_;
        for (const auto& e : entries_)
            if (e->key == key && e->alphabet == alphabet) {
                e->lastUse = clock_;
                return e->cipher;
            }
        auto cipher = Schedule(key, alphabet);
        // Eviction happens only after Schedule succeeded, so a throwing Schedule leaves the cache
        // as it was.
        if (entries_.size() >= kKeyedCiphersPerThread) {
            const auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
            entries_.erase(oldest);
        }
        entries_.push_back(std::make_unique<Entry>(key, alphabet, cipher, clock_));
        return cipher;
    }

private:
    std::vector<std::unique_ptr<Entry>> entries_;
    std::uint64_t clock_ = 0;
};

}  // namespace

void WipeBytes(void* data, std::size_t size) noexcept
{
    if (size > 0)
        ::explicit_bzero(data, size);
}

std::shared_ptr<const TBlowFish> NewKeyedCipher(std::string_view key, std::string_view alphabet)
{
    return Schedule(key, alphabet);
}

std::shared_ptr<const TBlowFish> KeyedCipher(std::string_view key)
{
    if (key.empty())
        throw std::invalid_argument("Blowfish key must not be empty");
    thread_local Cache cache;
    return cache.Get(key);
}

}  // namespace marlox
