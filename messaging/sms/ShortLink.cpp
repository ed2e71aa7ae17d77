/*
 * Builds the signed request address once, then tries for a link within a single deadline. Each
 * attempt gets part of the time left. A reply that yields a link ends the fetch at once. Failing
 * or stopping leaves the long address in the result.
 */
#include "messaging/sms/ShortLink.h"

#include <algorithm>

#include "link/formhost/UrlCoding.h"
#include "link/http/HttpClient.h"
#include "messaging/sms/SmsGateway.h"
#include "messaging/sms/SmsReplies.h"
#include "shell/util/TextRoutines.h"

namespace marlox {

std::string ShortLinkRequestUrl(std::string_view host, std::string_view token,
                                std::string_view timeKey, std::string_view longUrl)
{
    // The signature is Md5Hex of the time key followed by the token, and only the long address is
    // URL-encoded.
    return std::string(host) + "/yourls-api.php?timestamp=" + std::string(timeKey) +
           "&signature=" + Md5Hex(std::string(timeKey) + std::string(token)) +
           "&action=shorturl&format=json&url=" + UrlEncode(longUrl);
}

TShortLinkResult FetchShortLink(const TSmsServiceSettings& services, TShortLinkStyle style,
                                std::string_view longUrl, const TShortLinkWait& wait,
                                const std::function<bool()>& abort)
{
    using std::chrono::milliseconds;
    TShortLinkResult result;
    // Starting from the long address means that every exit without a link still returns something
    // usable.
    result.Link.assign(longUrl);
    const auto deadline = std::chrono::steady_clock::now() + services.ShortLinkWait;
    const auto left = [&] {
        return std::chrono::duration_cast<milliseconds>(deadline -
                                                        std::chrono::steady_clock::now());
    };
    // The time key is taken once, so every retry sends the same signed address.
    const std::string url = ShortLinkRequestUrl(services.ShortLinkHost, services.ShortLinkToken,
                                                UnixTimeKey(), longUrl);
    // Both the count and the deadline bound the loop. A ShortLinkWait of zero or less makes no
    // request and leaves Attempts at 0.
    while (result.Attempts < kShortLinkAttempts && left() > milliseconds(0)) {
        ++result.Attempts;
        // Both styles read the reply whatever its HTTP status: an error status may still carry
        // the link (an address shortened before).
        THttpRequest request;
        request.Url = url;
        if (style == TShortLinkStyle::Rest)
            request.Headers = {"Content-Type: application/octet-stream"};
        const milliseconds remaining = std::max(left(), milliseconds(1));
        // The second limit is the whole time left, and the first is capped at 5000 ms. For
        // example, 12 s left gives {5000 ms, 12000 ms}, and 800 ms left gives {800 ms, 800 ms}.
        request.Timeouts = {std::min(remaining, milliseconds(5000)), remaining};
        request.CaBundle = services.CaBundle;
        request.Abort = abort;
        THttpResponse response;
        std::string error;
        const bool answered = HttpExchange(request, response, error);
        std::string link;
        if (answered && ShortLinkOfReply(response.Body, link)) {
            result.Link = std::move(link);
            result.Shortened = true;
            return result;
        }
        if (abort && abort())
            break;  // stopped: the long address stands
        // There is no pause after the last attempt or without a wait function. The pause is cut to
        // the time left, so 200 ms left gives a 200 ms wait rather than 300.
        if (result.Attempts < kShortLinkAttempts && wait && left() > milliseconds(0))
            wait(std::min(kShortLinkRetryPause, left()));
    }
    return result;
}

}  // namespace marlox
