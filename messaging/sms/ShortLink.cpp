#include "messaging/sms/ShortLink.h"

#include "link/formhost/UrlCoding.h"
#include "link/http/HttpClient.h"
#include "messaging/sms/SmsGateway.h"
#include "messaging/sms/SmsReplies.h"
#include "shell/util/TextRoutines.h"

namespace marlox {

std::string ShortLinkRequestUrl(std::string_view host, std::string_view token,
                                std::string_view timeKey, std::string_view longUrl)
{
    return std::string(host) + "/yourls-api.php?timestamp=" + std::string(timeKey) +
           "&signature=" + Md5Hex(std::string(timeKey) + std::string(token)) +
           "&action=shorturl&format=json&url=" + UrlEncode(longUrl);
}

TShortLinkResult FetchShortLink(const TSmsServiceSettings& services, TShortLinkStyle style,
                                std::string_view longUrl, const TShortLinkWait& wait,
                                std::chrono::milliseconds timeout,
                                const std::function<bool()>& abort)
{
    TShortLinkResult result;
    const THttpTimeouts timeouts{std::min(timeout, std::chrono::milliseconds(5000)), timeout};
    const std::string url = ShortLinkRequestUrl(services.ShortLinkHost, services.ShortLinkToken,
                                                UnixTimeKey(), longUrl);
    for (result.Attempts = 1; result.Attempts <= kShortLinkAttempts; ++result.Attempts) {
        // Both styles read the reply whatever its HTTP status: an error status may still carry
        // the link (an address shortened before).
        THttpRequest request;
        request.Url = url;
        if (style == TShortLinkStyle::Rest)
            request.Headers = {"Content-Type: application/octet-stream"};
        request.Timeouts = timeouts;
        request.CaBundle = services.CaBundle;
        request.Abort = abort;
        THttpResponse response;
        std::string error;
        const bool answered = HttpExchange(request, response, error);
        const std::string& reply = response.Body;
        std::string link;
        if (answered && ShortLinkOfReply(reply, link)) {
            result.Link = std::move(link);
            result.Shortened = true;
            return result;
        }
        if (abort && abort())
            break;  // stopped: the long address stands
        if (result.Attempts < kShortLinkAttempts && wait)
            wait(kShortLinkRetryPause);
    }
    result.Attempts = kShortLinkAttempts;
    result.Link.assign(longUrl);
    return result;
}

}  // namespace marlox
