#pragma once
// The SMS gateway and the short-link service as loopback peers. Every request is checked the way
// the real services check it: the Basic authorization and the timed digests of the JSON batch
// send recomputed from the known password and a time key within ten minutes of the clock, the
// password digest of the SOAP send, the plain password of the notice, the timestamp-key digests
// of the batch-identity, international and balance requests, the short-link signature from the
// token. A request that does not check out gets the service's refusal; one that does gets an
// acceptance made from it, unless the test queued a scripted action for that path (a reply code,
// non-JSON text, a slow reply, a dropped connection). Every request is recorded.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ScriptedHttpPeer.h"

namespace marlox::test {

/// Paths of the services.
inline constexpr const char* kZtBatchPath = "/v2/sendSmsPa";
inline constexpr const char* kSoapPath = "/ztws/SendsmsWebService";
inline constexpr const char* kNoticePath = "/sendSms.do";
inline constexpr const char* kBatchIdentityPath = "/sendSmsBatchIdentity.do";
inline constexpr const char* kIntlPath = "/IntSendSmsNServlet.do";
inline constexpr const char* kBalancePath = "/balance.do";
inline constexpr const char* kShortLinkPath = "/yourls-api.php";

struct PeerRecord {
    std::string content, mobile, ext, extend;
};

struct PeerCall {
    std::string Path;
    /// Whether the credentials (or the link signature) checked out.
    bool Authorised = false;
    /// Decoded query and form fields, or the SOAP arguments arg0 ... arg7, or the JSON batch's
    /// username, password and tKey.
    std::map<std::string, std::string> Fields;
    /// Records of a JSON batch send.
    std::vector<PeerRecord> Records;
    std::map<std::string, std::string> Headers;
};

class SmsServicePeer {
public:
    SmsServicePeer(std::string account, std::string password, std::string linkToken,
                   const PeerCertificate* tls = nullptr);

    std::string BaseUrl() const { return http_.BaseUrl(); }

    /// The password the gateway accepts from now on.
    void SetPassword(std::string password);
    /// The next request to `path` gets `action` instead of the made-up answer.
    void Queue(const std::string& path, PeerAction action);
    /// Drops the actions still queued for `path`.
    void ClearQueue(const std::string& path);
    /// The JSON batch send lists this number among the rejected ones with `code` and `msg`.
    void RejectMobile(const std::string& mobile, std::string code, std::string msg);
    /// Every request so far, in order.
    std::vector<PeerCall> Calls() const;
    /// The calls to one path.
    std::vector<PeerCall> Calls(const std::string& path) const;

private:
    PeerAction handle(const PeerRequest& request);

    mutable std::mutex mutex_;
    std::string account_;
    std::string password_;
    std::string token_;
    std::map<std::string, std::deque<PeerAction>> queued_;
    std::map<std::string, std::pair<std::string, std::string>> rejected_;
    std::vector<PeerCall> calls_;
    int nextId_ = 1;
    ScriptedHttpPeer http_;  ///< Last: it stops before the state it uses goes.
};

/// A SOAP reply envelope whose sendSmsResponse returns `text`.
std::string SoapReturnEnvelope(const std::string& text);

}  // namespace marlox::test
