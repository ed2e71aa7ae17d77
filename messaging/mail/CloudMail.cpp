/*
 * Sends mail through two HTTP mail services and holds the helpers their requests need. A Direct
 * Mail send builds a fixed, name-sorted parameter list and percent-encodes it into a canonical
 * query. It signs "POST&%2F&" plus that query with HMAC-SHA1, keyed by the secret and "&", and
 * posts the signature and query as one form. A SendCloud send posts a multipart form carrying the
 * SendCloudVariablesJson object, and a failed post becomes an operator text through MessageOf and
 * PostFailureText. Every request starts from Post, so all share one set of time-outs and CA
 * bundle.
 */
#include "messaging/mail/CloudMail.h"

#include <QString>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <ctime>

#include "link/core/VelStrUtils.h"
#include "link/json/VelJSon.h"
#include "shell/log/LogWriter.h"

namespace marlox {
namespace {

// Upper-case hex digits, indexed by a nibble from 0 to 15.
constexpr std::string_view kHex = "0123456789ABCDEF";

// The RFC 3986 unreserved set. Only ASCII bytes qualify, so every byte of a multi-byte UTF-8
// character gets escaped.
bool Unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

THttpRequest Post(const TMailServiceSettings& services, std::string url)
{
    // Every request of both services starts here, so all of them share the settings' connection
    // and reply time-outs and CA bundle.
    THttpRequest request;
    request.Method = "POST";
    request.Url = std::move(url);
    request.Timeouts = services.Timeouts;
    request.CaBundle = services.CaBundle;
    return request;
}

// The error text's message part: what follows "[class]-".
std::string_view MessageOf(std::string_view errorText)
{
    // Example: "[E]-Couldn't connect" gives "Couldn't connect"; a text without "]-" comes back
    // whole.
    const std::size_t at = errorText.find("]-");
    return at == std::string_view::npos ? errorText : errorText.substr(at + 2);
}

// The SendCloud success test: status 200 and "result":true written without blanks.
bool SendCloudAccepted(const THttpResponse& response)
{
    // The match is exact and case-sensitive: a body with "result": true, with a blank after the
    // colon, counts as not accepted.
    return response.Status == 200 && response.Body.find("\"result\":true") != std::string::npos;
}

// What a failed SendCloud post tells the operator: nothing went out (a connection failure), the
// reply did not come in time (a receive failure; libcurl's texts for the two kinds of time-out
// differ), or the error's own message.
std::string PostFailureText(std::string_view message)
{
    const auto holds = [&](std::string_view part) {
        return message.find(part) != std::string_view::npos;
    };
    // The connection group is tested first, so a text matching both groups counts as a connection
    // failure. Matching is case-sensitive, so a lower-case "timeout" falls through to the raw
    // message.
    if (holds("Failed to connect") || holds("Couldn't connect") || holds("Connection timed out") ||
        holds("resolve"))
        return "Error:连接失败！";
    if (holds("Operation timed out") || holds("Timeout"))
        return "Error:接收失败，请延长接收超时时间！";
    return std::string(message);
}

void AddFiles(THttpRequest& request, const std::vector<std::string>& attachments)
{
    // Each file becomes its own part under the same field name "attachments", with an empty value
    // and the path in the third member.
    for (const std::string& file : attachments)
        request.Form.push_back({"attachments", {}, file});
}

}  // namespace

TMailServiceSettings ReadMailServiceSettings(const IniFile& ini)
{
    // Each read passes the current default as its fallback. The time-outs are not read from the
    // file and keep their defaults.
    TMailServiceSettings s;
    s.DirectMailHost = ini.ReadString(kMailServicesSection, "DirectMailHost", s.DirectMailHost);
    s.SendCloudHost = ini.ReadString(kMailServicesSection, "SendCloudHost", s.SendCloudHost);
    s.CaBundle = ini.ReadString(kMailServicesSection, "CaBundle", s.CaBundle);
    return s;
}

std::string HmacSha1Base64(std::string_view data, std::string_view key)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // HMAC stores the digest size in length: 20 bytes for SHA-1.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &length);
    // Base64 takes four characters per started group of three bytes: for 20 bytes, 4 * ((20 + 2) /
    // 3) = 28.
    std::string out(4 * ((length + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest.data(),
                                        static_cast<int>(length));
    // Keeps only the characters EVP_EncodeBlock reports writing, so no terminator byte stays in
    // the text.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string NewSignatureNonce()
{
    // A random QUuid, without braces and upper-cased, so each call gives a fresh nonce.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string PercentEncode(std::string_view text, bool spaceAsPlus)
{
    std::string out;
    // In the worst case every byte becomes three characters.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then low: '@' is 0x40, so "%" is followed by kHex[4] and kHex[0].
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string DirectMailTimestamp(std::chrono::system_clock::time_point now)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // gmtime_r converts to UTC, so the text does not depend on the machine's time zone.
    gmtime_r(&t, &utc);
    std::array<char, 32> text{};
    // The formatted text is always 20 characters, well inside the 32-byte buffer.
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text.data();
}

std::string DirectMailCanonicalQuery(const TDirectMailRequest& r)
{
    // Every value the RFC 3986 way, as the service rebuilds the query from the posted form: a
    // character such as "@", "'" or "~" in the subject or the body must encode the same on both
    // sides, or the signatures differ.
    const std::pair<std::string_view, std::string_view> parameters[] = {
        {"AccessKeyId", r.AccessKeyId},
        {"AccountName", r.AccountName},
        {"Action", "SingleSendMail"},
        {"AddressType", "1"},
        {"Format", "JSON"},
        {"HtmlBody", r.HtmlBody},
        {"RegionId", "cn-hangzhou"},
        {"ReplyToAddress", "true"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureNonce", r.Nonce},
        {"SignatureVersion", "1.0"},
        {"Subject", r.Subject},
        {"TagName", "2"},
        {"Timestamp", r.Timestamp},
        {"ToAddress", r.ToAddress},
        {"Version", "2015-11-23"},
    };
    // The array above is already ascending by name in byte order, which the canonical query needs,
    // so a new parameter must go in its sorted place. Every name consists of unreserved characters
    // and is written unencoded.
    std::string query;
    for (const auto& [name, value] : parameters) {
        // Puts an "&" before every pair except the first.
        if (!query.empty())
            query += '&';
        query += std::string(name) + "=" + PercentEncode(value, false);
    }
    return query;
}

std::string DirectMailStringToSign(const TDirectMailRequest& request)
{
    // The whole query is encoded a second time, with the default blank-as-"+", though no blank is
    // left. "%20" becomes "%2520", and each "=" and "&" becomes "%3D" and "%26".
    return "POST&%2F&" + PercentEncode(DirectMailCanonicalQuery(request));
}

std::string DirectMailSignature(const TDirectMailRequest& request)
{
    // The key is the secret followed by "&"; an empty secret gives the key "&".
    return HmacSha1Base64(DirectMailStringToSign(request), request.AccessKeySecret + "&");
}

bool AliSingleSendMail(const TMailServiceSettings& services, TDirectMailRequest r,
                       std::string& errorText)
{
    // Only empty fields are filled, so a request arriving with both set is signed as given. The
    // signature and the posted query then read the same values from r.
    if (r.Timestamp.empty())
        r.Timestamp = DirectMailTimestamp(std::chrono::system_clock::now());
    if (r.Nonce.empty())
        r.Nonce = NewSignatureNonce();
    // The form's fields: the signature, then the signed parameters as the query has them.
    THttpRequest request = Post(services, services.DirectMailHost + "/");
    // The Base64 signature can hold "+", "/" and "=", so it is encoded for the form. Signature and
    // query come from the same r, so the posted parameters are the signed ones.
    request.Body = "Signature=" + PercentEncode(DirectMailSignature(r), false) + "&" +
                   DirectMailCanonicalQuery(r);
    // The empty "Expect:" line leaves the Expect header out of the request.
    request.Headers = {"Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
                       "Accept-Charset: utf-8", "Expect:"};
    THttpResponse response;
    std::string transportError;
    if (!HttpExchange(request, response, transportError)) {
        // The transport error text goes only to the log; the caller sees "post error".
        Log().Error(transportError, "UAliMailMass");
        errorText = "post error";
        return false;
    }
    if (response.Status != 200) {
        errorText = response.Body;
        return false;
    }
    // Success means the quoted key "EnvId" appears in the body. A 200 without it returns false
    // with errorText untouched.
    return response.Body.find("\"EnvId\"") != std::string::npos;
}

std::string SendCloudVariablesJson(const TSendCloudVariables& v)
{
    const auto one = [](const std::string& text) {
        // Wraps one quoted, escaped text in a one-element array: "Li" gives ["Li"].
        return std::string("[").append(TVelJSon::quote(text)) + "]";
    };
    return R"({"to":)" + one(v.To) + R"(,"sub":{"%name%":)" + one(v.Name) + R"(,"%cardid%":)" +
           one(v.CardId) + R"(,"%seatno%":)" + one(v.SeatNo) + R"(,"%url%":)" + one(v.Url) +
           R"(,"%c1%":)" + one(v.c1) + R"(,"%c2%":)" + one(v.c2) + R"(,"%c3%":)" + one(v.c3) +
           R"(,"%c4%":)" + one(v.c4) + R"(,"%imgurl%":)" + one(v.ImgUrl) + "}}";
}

bool SendCloudTemplateMail(const TMailServiceSettings& services, const TSendCloudAccount& account,
                           std::string& errorText, const std::vector<std::string>& attachments,
                           std::string_view labelId, std::string_view variables,
                           std::string_view replyTo, std::string_view fromName,
                           std::string_view templateInvokeName)
{
    THttpRequest request = Post(services, services.SendCloudHost + "/apiv2/mail/sendtemplate");
    // Text fields carry their value in the second member with an empty third; AddFiles then
    // appends the file parts.
    request.Form = {{"apiUser", account.ApiUser, {}},
                    {"apiKey", account.ApiKey, {}},
                    {"from", account.From, {}},
                    {"fromName", std::string(fromName), {}},
                    {"replyTo", std::string(replyTo), {}},
                    {"templateInvokeName", std::string(templateInvokeName), {}},
                    {"xsmtpapi", std::string(variables), {}},
                    {"labelId", std::string(labelId), {}}};
    AddFiles(request, attachments);
    request.Headers = {"Expect:"};
    THttpResponse response;
    std::string transportError;
    if (!HttpExchange(request, response, transportError)) {
        Log().Error("post error " + transportError, "USendCloudMailMass");
        // Only a failed post sets errorText. A reply that is not accepted returns false and leaves
        // errorText as it was.
        errorText = PostFailureText(MessageOf(transportError));
        return false;
    }
    return SendCloudAccepted(response);
}

bool SendCloudMail(const TMailServiceSettings& services, const TSendCloudAccount& account,
                   std::string& errorText, const std::vector<std::string>& attachments,
                   std::string_view variables, std::string_view to, std::string_view replyTo,
                   std::string_view fromName, std::string_view html, std::string_view subject)
{
    // Reset on each call; a post failure appends to it, giving for example "1Error:连接失败！".
    errorText = "1";
    THttpRequest request = Post(services, services.SendCloudHost + "/apiv2/mail/send");
    request.Form = {{"apiUser", account.ApiUser, {}},
                    {"apiKey", account.ApiKey, {}},
                    {"from", account.From, {}},
                    {"to", std::string(to), {}},
                    {"subject", std::string(subject), {}},
                    {"html", std::string(html), {}},
                    {"fromName", std::string(fromName), {}},
                    {"replyTo", std::string(replyTo), {}},
                    {"xsmtpapi", std::string(variables), {}}};
    AddFiles(request, attachments);
    request.Headers = {"Expect:"};
    THttpResponse response;
    std::string transportError;
    if (!HttpExchange(request, response, transportError)) {
        const std::string_view message = MessageOf(transportError);
        errorText += PostFailureText(message);
        Log().Error("post error" + std::string(message), "SendCloudMailMass普通发送邮件");
        return false;
    }
    // A reply without "result":true returns false with errorText still "1".
    return SendCloudAccepted(response);
}

bool EMailAddCheck(std::string_view address, std::string& errorCode)
{
    const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
    const qsizetype n = text.size();
    // Positions count UTF-16 units. p is 1-based, so indexOf's -1 for a missing "@" becomes 0.
    const qsizetype p = text.indexOf(QLatin1Char('@')) + 1;  // 1-based, 0 none
    if (p == 0) {
        errorCode = "地址串中缺少\"@\"";
        return false;
    }
    if (p == 1) {
        errorCode = "第一位是\"@\",即缺少用户名";
        return false;
    }
    // Example: for "ab@", n is 3 and p is 3, so nothing follows the "@".
    if (p == n) {
        errorCode = "最后一位是\"@\",即缺少服务器名";
        return false;
    }
    const QString server = text.mid(p);
    const qsizetype d = server.indexOf(QLatin1Char('.')) + 1;
    if (d == 0) {
        errorCode = "服务器名中缺少\".\"";
        return false;
    }
    // For "b.c", d is 2 and the size is 3, so it passes; "b." (d 2, size 2) and ".c" (d 1) fail.
    // Only the first dot of the server part is tested.
    if (d == 1 || d == server.size()) {
        errorCode = "用户名第一位或最后一位是\".\"";
        return false;
    }
    if (text.count(QLatin1Char('@')) >= 2) {
        errorCode = "有多个\"@\"";
        return false;
    }
    return true;
}

bool IsHeaderSafe(std::string_view text)
{
    // True only when FirstControlChar finds nothing in the text.
    return !FirstControlChar(text);
}

}  // namespace marlox
