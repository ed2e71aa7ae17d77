#pragma once
// Short links of the personal pages through the signed short-link service: the request address
// (time key and signature from the service token), its reply, and the fetch with a bounded number
// of attempts.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "messaging/sms/SmsServices.h"

namespace marlox {

/// The two request styles (box "发送模式": "模式一", "模式二").
enum class TShortLinkStyle {
    Rest,
    HttpGet
};

/// Attempts of one link before the long address is used instead, and the pause between them.
inline constexpr int kShortLinkAttempts = 4;
inline constexpr std::chrono::milliseconds kShortLinkRetryPause{300};

/// The request address: host + "/yourls-api.php?timestamp=" + time key + "&signature=" +
/// Md5Hex(time key + token) + "&action=shorturl&format=json&url=" + the long address encoded.
std::string ShortLinkRequestUrl(std::string_view host, std::string_view token,
                                std::string_view timeKey, std::string_view longUrl);

/// Waits between attempts while the user interface keeps running.
using TShortLinkWait = std::function<void(std::chrono::milliseconds)>;

struct TShortLinkResult {
    /// The short link, or the long address when every attempt failed.
    std::string Link;
    /// Whether the service gave a link.
    bool Shortened = false;
    /// Requests made.
    int Attempts = 0;
};

/// Asks the service for a short link of `longUrl`, at most kShortLinkAttempts times with
/// `wait` (kShortLinkRetryPause) between attempts, all of it within services.ShortLinkWait;
/// `abort` (when given) is asked while a request waits and ends the fetch. Never throws for
/// service failures.
TShortLinkResult FetchShortLink(const TSmsServiceSettings& services, TShortLinkStyle style,
                                std::string_view longUrl, const TShortLinkWait& wait,
                                const std::function<bool()>& abort = {});

}  // namespace marlox
