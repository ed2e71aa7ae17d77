#pragma once
// The built-in values that the client and the application server must share: the symbol table
// of the cipher's text form, the scrambler's fallback key, the connection's transfer key and the
// operator-password key. Each is a setting whose default is the built-in value; a deployment that
// changes one must change it on both sides.
//
// The settings are program-wide. Set them once at start-up (SetLinkSettings) before any parcel,
// cipher or connection is created; reading them is safe from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marlox {

/// Built-in 64-symbol table of the cipher's text form (printable ASCII, no '=').
inline constexpr std::string_view kDefaultTextAlphabet =
    "Xq3Lm9Ts7Wb1Zk5Rv0Nd8Hg2Pc6Jf4Ay-Bu_CeDhEiFjGlIKMnOoQpSrUtVwYxaz";

/// Built-in fallback key of the hex scrambler (seven ASCII letters), used when a caller's key is empty.
inline constexpr std::string_view kDefaultScramblerFallbackKey = "Quillon";

/// Built-in transfer key of the user connection (22 printable characters).
inline constexpr std::string_view kDefaultTransferKey = "Mx7kQ2vLr9Tz4Wp8Nd3GhB";

/// Built-in key of the stored operator passwords (10 printable ASCII characters).
inline constexpr std::string_view kDefaultPasswordKey = "pR7@mLx2Qe";

/// Number of symbols of the text form.
inline constexpr std::size_t kTextAlphabetSize = 64;

/// Longest transfer key that a parcel accepts as its cipher key.
inline constexpr std::size_t kMaxTransferKeyLength = 56;

struct LinkSettings {
    /// The 64 symbols of the cipher's text form, in value order 0..63.
    std::string textAlphabet{kDefaultTextAlphabet};
    /// Key of the hex scrambler when the caller passes an empty one.
    std::string scramblerFallbackKey{kDefaultScramblerFallbackKey};
    /// Key of encrypted goods and of the connection check.
    std::string transferKey{kDefaultTransferKey};
    /// Key of the operator-password scrambler (client only; stored passwords depend on it).
    std::string passwordKey{kDefaultPasswordKey};
};

/// Checks a settings value: returns the reason it is unusable, or nothing when it is good.
/// The alphabet must hold 64 distinct printable ASCII characters other than '=', the fallback and
/// password keys must not be empty, the transfer key must have 1 to 56 characters.
std::optional<std::string> ValidateLinkSettings(const LinkSettings& settings);

/// The current settings (the built-in values until SetLinkSettings is called).
std::shared_ptr<const LinkSettings> CurrentLinkSettings();

/// Replaces the current settings. Returns false, and changes nothing, when ValidateLinkSettings
/// refuses them (the reason goes to *why when given).
bool SetLinkSettings(const LinkSettings& settings, std::string* why = nullptr);

}  // namespace marlox
