#pragma once
// The requests to the SMS gateway: the JSON batch send, the web-service (SOAP) send, the sign-in
// notice, the batch-identity send, the international send and the balance query, with the
// account's three password forms and the time keys. Plain C++ on the shell's HTTP routines; each
// call blocks until the reply or its time-out. Addresses that carry the password are never
// written to the log.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/http/HttpClient.h"
#include "messaging/sms/SmsReplies.h"
#include "messaging/sms/SmsServices.h"

namespace marlox {

/// The gateway account (settings gSmsSerialNumber and gSmsPassword).
struct TSmsAccount {
    std::string Name;
    std::string Password;
};

/// A request that got no reply it could read (no connection, a time-out, a SOAP fault). what()
/// holds the transport's error text.
class ESmsTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Product id of the web-service and notice sends.
inline constexpr std::string_view kSmsProductId = "291003";

/// The Unix time of `now` in whole seconds, as decimal text (the JSON batch send's key).
std::string
UnixTimeKey(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// The local clock at `now` as "yyyyMMddHHmmss".
std::string
TimestampKey(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Md5Hex of the password.
std::string PasswordDigest(std::string_view password);

/// Md5Hex of (the password digest followed by the time key).
std::string TimedDigest(std::string_view password, std::string_view timeKey);

/// "Basic " + Base64 of name ":" password.
std::string BasicAuthorization(std::string_view name, std::string_view password);

/// One record of a JSON batch send.
struct TZtRecord {
    std::string content;
    std::string mobile;
    std::string ext;
    std::string extend;  ///< meeting id "|" person number "|" time key
};

/// The JSON batch request: username, password (timed digest), tKey, records, in this order.
std::string ZtBatchRequestJson(const TSmsAccount& account, std::string_view tKey,
                               const std::vector<TZtRecord>& records);

/// The SOAP envelope of the web-service operation sendSms with arg0 to arg7 (values escaped).
std::string SendSmsEnvelope(std::string_view soapNamespace, const std::vector<std::string>& args);

/// Time limits of the requests; tests shorten them.
struct TSmsTimeouts {
    THttpTimeouts PostJson{std::chrono::milliseconds(2000), std::chrono::milliseconds(12000)};
    THttpTimeouts Soap{std::chrono::milliseconds(2000), std::chrono::milliseconds(12000)};
    THttpTimeouts Notice{std::chrono::milliseconds(2000), std::chrono::milliseconds(12000)};
    THttpTimeouts PostForm{std::chrono::milliseconds(5000), std::chrono::milliseconds(11000)};
    THttpTimeouts Intl{std::chrono::milliseconds(2000), std::chrono::milliseconds(12000)};
    THttpTimeouts Balance{std::chrono::milliseconds(3000), std::chrono::milliseconds(8000)};
};

/// Outcome of one JSON batch send.
struct TZtBatchResult {
    /// The reply code; -1 when no reply arrived.
    int code = -1;
    /// The reply's report lists (empty unless a reply arrived).
    TZtBatchReply reply;
    /// The transport's error text when no reply arrived.
    std::string transportError;
    /// The whole request went to the gateway: without a reply, it may have taken the records.
    bool requestSent = false;
};

class TSmsGateway {
public:
    TSmsGateway(TSmsServiceSettings services, TSmsAccount account, TSmsTimeouts timeouts = {});

    /// Posts the records as one JSON batch with the key `tKey`. Throws ESmsReplyError when a reply
    /// arrived but cannot be read.
    /// `abort` (when given) is asked while the request waits; true ends it as a transport error.
    TZtBatchResult SendZtBatch(const std::vector<TZtRecord>& records, std::string_view tKey,
                               const std::function<bool()>& abort = {}) const;

    /// Calls sendSms for the numbers (joined by ","), the text and the send time
    /// ("yyyy-MM-dd HH:mm" or empty) and returns the reply code. Throws ESmsTransportError when
    /// no reply arrived or the reply is a SOAP fault or unreadable.
    int SendSms(std::string_view mobiles, std::string_view text, std::string_view sendTime) const;

    /// The sign-in notice to one number; returns the reply code (100 when no reply arrived).
    /// `unanswered` (when given) tells whether no reply came to a request that had gone out in
    /// whole: the gateway may have sent the notice.
    int SendNotice(std::string_view mobile, std::string_view text,
                   bool* unanswered = nullptr) const;

    /// The batch-identity send: numbers and their texts in the same order (at most 50), send time
    /// or empty. Returns the reply code (-1 when no reply arrived).
    int SendBatchIdentity(const std::vector<std::string>& mobiles,
                          const std::vector<std::string>& texts, std::string_view sendTime) const;

    /// The international send of one number (country code directly in front). Returns the code.
    int SendIntl(std::string_view mobile, std::string_view text) const;

    /// The balance query: true with the balance text, or false with the error text.
    bool QueryBalance(std::string& text) const;

    const TSmsServiceSettings& Services() const noexcept { return services_; }
    const TSmsAccount& Account() const noexcept { return account_; }

private:
    TSmsServiceSettings services_;
    TSmsAccount account_;
    TSmsTimeouts timeouts_;
};

}  // namespace marlox
