/*
 * Keeps one program-wide settings value behind a mutex-guarded shared pointer to an immutable
 * LinkSettings. Readers copy the pointer under the lock and then work on that snapshot without
 * locking. SetLinkSettings validates first, builds the new snapshot outside the lock and swaps
 * only the pointer under it. A reader still holding an older snapshot keeps it alive after a swap,
 * so no reader sees a half-written value.
 */
#include "link/core/LinkSettings.h"

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace marlox {
namespace {

struct SettingsSlot {
    std::mutex mutex;
    // Default-constructed, so readers get the built-in values until SetLinkSettings succeeds.
    std::shared_ptr<const LinkSettings> current = std::make_shared<const LinkSettings>();
};

SettingsSlot& Slot()
{
    // Built in place on first use and never destroyed: a thread still running while the process
    // tears down its statics reads live settings, not a destroyed slot.
    alignas(SettingsSlot) static std::byte storage[sizeof(SettingsSlot)];
    static SettingsSlot* const slot = std::construct_at(reinterpret_cast<SettingsSlot*>(storage));
    return *slot;
}

}  // namespace

std::optional<std::string> ValidateLinkSettings(const LinkSettings& settings)
{
    if (settings.textAlphabet.size() != kTextAlphabetSize)
        return "the text alphabet must have 64 symbols";
    // Indexed by the byte as unsigned char, so all 256 values fit. A repeated symbol is caught on
    // its second occurrence.
    std::array<bool, 256> seen{};
    for (unsigned char c : settings.textAlphabet) {
        if (c < 0x21 || c > 0x7E || c == '=')
            return "the text alphabet may hold only printable ASCII characters other than '='";
        if (seen[c])
            return "the text alphabet holds a symbol twice";
        seen[c] = true;
    }
    if (settings.scramblerFallbackKey.empty())
        return "the scrambler fallback key must not be empty";
    if (settings.passwordKey.empty())
        return "the password key must not be empty";
    if (settings.transferKey.empty() || settings.transferKey.size() > kMaxTransferKeyLength)
        return "the transfer key must have 1 to 56 characters";
    return std::nullopt;
}

std::shared_ptr<const LinkSettings> CurrentLinkSettings()
{
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.current;
}

bool SetLinkSettings(const LinkSettings& settings, std::string* why)
{
    if (auto reason = ValidateLinkSettings(settings)) {
        if (why)
            *why = *reason;
        return false;
    }
    // The copy is made before locking, so the allocation stays out of the locked section and
    // readers wait only for the pointer swap.
    auto fresh = std::make_shared<const LinkSettings>(settings);
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.current = std::move(fresh);
    return true;
}

}  // namespace marlox
