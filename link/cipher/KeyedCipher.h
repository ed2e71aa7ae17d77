#pragma once
// Keyed Blowfish ciphers kept for reuse: keying costs 521 block encipherings, far more than the
// few blocks of an encrypted goods or a small request, so a key is scheduled once per thread.
//
// A keyed cipher is never changed after keying, so the shared object may be read by several
// threads at once. Its tables are wiped when the last holder lets go of it.

#include <memory>
#include <string_view>

#include "link/cipher/BlowFish.h"

namespace marlox {

/// Most keys one thread keeps scheduled; the one used longest ago goes first.
inline constexpr std::size_t kKeyedCiphersPerThread = 8;

/// A cipher keyed with `key` under the text alphabet of the current LinkSettings, from the calling
/// thread's cache (scheduled on first use). Throws std::invalid_argument for an empty key.
std::shared_ptr<const TBlowFish> KeyedCipher(std::string_view key);

/// A newly scheduled cipher for `key` under the text alphabet of the 64 `alphabet` symbols, kept by
/// nobody else. Throws std::invalid_argument for an empty key or an unusable alphabet.
std::shared_ptr<const TBlowFish> NewKeyedCipher(std::string_view key, std::string_view alphabet);

/// Overwrites `size` bytes at `data` with zeros in a way the compiler does not drop.
void WipeBytes(void* data, std::size_t size) noexcept;

}  // namespace marlox
