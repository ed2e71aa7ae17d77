/*
 * Plays the SMS gateway and the short-link service behind a ScriptedHttpPeer whose handler is
 * handle, so each request reaches it from a connection thread. Under mutex_, handle parses the
 * request by its path, recomputes the expected credentials from account_, password_ and token_
 * with its own MD5, Base64 and XML entity decoding, records the call, and builds the service's
 * acceptance or refusal. A queued action for that path then replaces the answer, or for a Service
 * action only adds its delay. The setters and Calls take the same mutex, so a test may change the
 * password, queue actions or read calls while requests are being served.
 */
#include "tests/support/SmsServicePeer.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "link/json/VelJSon.h"

namespace marlox::test {
namespace {

// The peer's own digest and encoding, so the client's are checked against independent code.
std::string md5(const std::string& text)
{
    // EVP_Digest sets `length` to 16 for MD5; each byte becomes two lower-case hex digits, 32
    // characters in all, and `two` holds the pair plus snprintf's terminating NUL.
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string base64(const std::string& text)
{
    // Room for 4 characters per started 3-byte group plus the NUL EVP_EncodeBlock writes: 5 bytes
    // need 8 + 1. The resize to its returned count drops the NUL.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

long long unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A "yyyyMMddHHmmss" key of the local clock, as seconds since the epoch; -1 when malformed.
long long timestampSeconds(const std::string& key)
{
    std::tm tm{};
    // Fourteen digits split as 4, 2, 2, 2, 2, 2 into year, month, day, hour, minute and second.
    if (key.size() != 14 || std::sscanf(key.c_str(), "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon,
                                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime decide daylight saving for the local clock. mktime's own -1 on failure
    // matches the malformed result, and near rejects it.
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

bool near(long long seconds, long long window)
{
    // The window is in seconds and inclusive on both sides: a key 700 s old fails a 600 s window.
    return std::llabs(seconds - unixNow()) <= window;
}

std::string xmlDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // The entity name lies between '&' and the next ';'. Unknown names add nothing, and moving
        // i to the ';' makes the loop's increment resume after it.
        const std::size_t semi = text.find(';', i);
        const std::string name = text.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name == "#13")
            out += '\r';
        else if (name == "#10")
            out += '\n';
        i = semi;
    }
    return out;
}

}  // namespace

std::string SoapReturnEnvelope(const std::string& text)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
           "<ns2:sendSmsResponse xmlns:ns2=\"http://service.ztws/\"><return>" +
           text + "</return></ns2:sendSmsResponse></soap:Body></soap:Envelope>";
}

// http_ is declared last, so account_, password_, token_ and the other state handle reads exist
// before it listens and outlive it when it stops.
SmsServicePeer::SmsServicePeer(std::string account, std::string password, std::string linkToken,
                               const PeerCertificate* tls)
    : account_(std::move(account)), password_(std::move(password)), token_(std::move(linkToken)),
      http_([this](const PeerRequest& r) { return handle(r); }, tls)
{}

void SmsServicePeer::SetPassword(std::string password)
{
    std::lock_guard lock(mutex_);
    password_ = std::move(password);
}

void SmsServicePeer::Queue(const std::string& path, PeerAction action)
{
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(action));
}

void SmsServicePeer::ClearQueue(const std::string& path)
{
    std::lock_guard lock(mutex_);
    queued_.erase(path);
}

void SmsServicePeer::RejectMobile(const std::string& mobile, std::string code, std::string msg)
{
    std::lock_guard lock(mutex_);
    rejected_[mobile] = {std::move(code), std::move(msg)};
}

std::vector<PeerCall> SmsServicePeer::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<PeerCall> SmsServicePeer::Calls(const std::string& path) const
{
    std::vector<PeerCall> out;
    // Calls() copies under the lock, so the filtering here runs on the copy without holding it.
    for (PeerCall& call : Calls())
        if (call.Path == path)
            out.push_back(std::move(call));
    return out;
}

PeerAction SmsServicePeer::handle(const PeerRequest& request)
{
    // Held for the whole request, which also keeps nextId_ increments and calls_ in request order.
    std::lock_guard lock(mutex_);
    PeerCall call;
    call.Path = request.Path;
    call.Headers = request.Headers;
    PeerAction answer;

    if (request.Path == kZtBatchPath) {
        try {
            // A body that is not JSON throws and leaves the fields and records empty; the empty
            // tKey then makes the request fail authorisation.
            const TVelJSon body(request.Body);
            call.Fields["username"] = body.OptString("username");
            call.Fields["password"] = body.OptString("password");
            call.Fields["tKey"] = body.OptString("tKey");
            const TVelJSonArray* records = body.OptJSonArray("records");
            for (int i = 0; records && i < records->length(); ++i) {
                const TVelJSon& r = records->getJSon(i);
                call.Records.push_back({r.OptString("content"), r.OptString("mobile"),
                                        r.OptString("ext"), r.OptString("extend")});
            }
        } catch (const std::exception&) {
        }
        // operator[] inserts an empty string for a field that was absent, so every comparison
        // below sees a string.
        const std::string& tKey = call.Fields["tKey"];
        const auto header = request.Headers.find("authorization");
        // Expected: "Basic " + base64("account:password"), password field = hex md5(hex
        // md5(password) + tKey), tKey read as Unix seconds within 600 s of now, and this exact
        // content type.
        call.Authorised = header != request.Headers.end() &&
                          header->second == "Basic " + base64(account_ + ":" + password_) &&
                          call.Fields["username"] == account_ && !tKey.empty() &&
                          call.Fields["password"] == md5(md5(password_) + tKey) &&
                          near(std::atoll(tKey.c_str()), 600) &&
                          request.Headers.count("content-type") &&
                          request.Headers.at("content-type") == "application/json;charset=UTF-8";
        if (!call.Authorised) {
            // The refusal still has status 200; the failure is only in the JSON code.
            answer = PeerAction::Reply(R"({"code":4009,"msg":"password error"})", 200,
                                       "application/json");
        } else {
            std::string success, invalid;
            for (const PeerRecord& r : call.Records) {
                // Ids go M1, M2, and so on, one per record, accepted or rejected; the counter is
                // shared with short links, so no number repeats.
                const std::string id = std::string("M").append(std::to_string(nextId_++));
                const auto rejected = rejected_.find(r.mobile);
                if (rejected == rejected_.end()) {
                    success += std::string(success.empty() ? "" : ",") +
                               "{\"mobile\":" + TVelJSon::quote(r.mobile) + ",\"msgId\":\"" + id +
                               "\",\"contNum\":" + (r.content.size() > 200 ? "2" : "1") + "}";
                } else {
                    invalid +=
                        std::string(invalid.empty() ? "" : ",") +
                        "{\"mobile\":" + TVelJSon::quote(r.mobile) + ",\"msgId\":\"" + id +
                        "\",\"contNum\":0,\"code\":" + TVelJSon::quote(rejected->second.first) +
                        ",\"msg\":" + TVelJSon::quote(rejected->second.second) + "}";
                }
            }
            // tKey is inserted unquoted, as the number it was sent as.
            answer = PeerAction::Reply("{\"code\":200,\"msg\":\"success\",\"tKey\":" + tKey +
                                           ",\"successList\":[" + success + "],\"invalidList\":[" +
                                           invalid + "]}",
                                       200, "application/json;charset=UTF-8");
        }
    } else if (request.Path == kSoapPath) {
        // Takes the first "<argN>" and "</argN>" of each argument; the value begins name.size() +
        // 2 characters after the opening tag, 6 for "<arg3>".
        for (int i = 0; i < 8; ++i) {
            const std::string name = "arg" + std::to_string(i);
            const std::size_t open = request.Body.find("<" + name + ">");
            const std::size_t close = request.Body.find("</" + name + ">");
            if (open != std::string::npos && close != std::string::npos)
                call.Fields[name] = xmlDecode(
                    request.Body.substr(open + name.size() + 2, close - open - name.size() - 2));
        }
        // arg1 must be the unsalted hex MD5 of the password.
        call.Authorised = call.Fields["arg0"] == account_ &&
                          call.Fields["arg1"] == md5(password_) &&
                          request.Body.find("sendSms") != std::string::npos;
        answer = PeerAction::Reply(SoapReturnEnvelope(call.Authorised ? "1,20260101" : "-1"), 200,
                                   "text/xml; charset=utf-8");
    } else if (request.Path == kNoticePath) {
        // The notice sends the plain password in the query.
        call.Fields = DecodeForm(request.Query);
        call.Authorised = call.Fields["username"] == account_ &&
                          call.Fields["password"] == password_ &&
                          call.Fields["productid"] == "291003";
        answer = PeerAction::Reply(call.Authorised ? "1,ok" : "-1");
    } else if (request.Path == kBatchIdentityPath || request.Path == kIntlPath ||
               request.Path == kBalancePath) {
        // Balance sends its fields in the query, the other two in a form body; tkey is a
        // yyyyMMddHHmmss local-time key and salts the double MD5 as in the JSON batch.
        call.Fields = DecodeForm(request.Path == kBalancePath ? request.Query : request.Body);
        const std::string& tkey = call.Fields["tkey"];
        call.Authorised = call.Fields["username"] == account_ &&
                          call.Fields["password"] == md5(md5(password_) + tkey) &&
                          near(timestampSeconds(tkey), 600);
        if (request.Path == kBatchIdentityPath)
            answer = PeerAction::Reply(call.Authorised ? "1,ok" : "5");
        else if (request.Path == kIntlPath)
            answer = PeerAction::Reply(call.Authorised ? "1" : "-1");
        else
            answer = PeerAction::Reply(call.Authorised ? "1234" : "-1");
    } else if (request.Path == kShortLinkPath) {
        call.Fields = DecodeForm(request.Query);
        const std::string& t = call.Fields["timestamp"];
        // signature must be hex md5(timestamp + token), with the timestamp in Unix seconds within
        // 43200 s (twelve hours) of now.
        call.Authorised = !t.empty() && call.Fields["signature"] == md5(t + token_) &&
                          near(std::atoll(t.c_str()), 43200) &&
                          call.Fields["action"] == "shorturl" && call.Fields["format"] == "json";
        // Each short URL takes the next value of the shared counter.
        answer = call.Authorised
                     ? PeerAction::Reply("{\"status\":\"success\",\"statusCode\":200,\"shorturl\":"
                                         "\"http://s.test/" +
                                             std::to_string(nextId_++) + "\"}",
                                         200, "application/json")
                     : PeerAction::Reply(R"({"statusCode":403,"message":"Please log in"})", 403,
                                         "application/json");
    } else {
        // Unknown paths get 404 and are still recorded.
        answer = PeerAction::Reply("not found", 404);
    }
    // Recorded before any queued action applies, so dropped or delayed requests still show in
    // Calls.
    calls_.push_back(std::move(call));
    // One queued action is used per request, first in first out; an emptied deque stays in the
    // map, and the computed answer applies again.
    if (auto it = queued_.find(request.Path); it != queued_.end() && !it->second.empty()) {
        if (it->second.front().What != PeerAction::Kind::Service)
            answer = std::move(it->second.front());
        else
            answer.Delay = it->second.front().Delay;  // the service's own answer, held back
        it->second.pop_front();
    }
    return answer;
}

}  // namespace marlox::test
