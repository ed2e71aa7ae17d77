/*
 * Talks to the SMS gateway's several interfaces. Free helpers build the time keys, the password
 * digests, the Basic authorization header, the JSON batch body and the SOAP envelope. TSmsGateway
 * sends through these helpers, using the service addresses, account and time limits fixed at
 * construction. Each send method picks its own host and time limit from those members and returns
 * a reply code. Transport failures show as -1 for the JSON batch and the batch identity send, as
 * 100 for notices, and as an IntlTransportCode result for international sends; SendSms throws
 * instead. The methods keep no state between calls.
 */
#include "messaging/sms/SmsGateway.h"

#include <openssl/evp.h>

#include <ctime>

#include "link/formhost/UrlCoding.h"
#include "link/json/VelJSon.h"
#include "shell/util/HttpRoutines.h"
#include "shell/util/TextRoutines.h"

namespace marlox {
namespace {

// Puts the separator only between parts. An empty vector gives an empty string, and a single part
// comes back unchanged.
std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

// Escapes the five XML special characters so an argument cannot end its element early; other
// bytes, UTF-8 included, pass through. A carriage return becomes a character reference because an
// XML parser would otherwise normalise it into a line feed.
std::string xmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace

// Whole seconds since the epoch in decimal; the duration_cast truncates, so 1.9 s after the epoch
// gives "1".
std::string UnixTimeKey(std::chrono::system_clock::time_point now)
{
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

// Local time as a four-digit year followed by two digits each for month, day, hour, minute and
// second. That is 14 characters plus the terminator, which fits the 32-byte buffer.
std::string TimestampKey(std::chrono::system_clock::time_point now)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

std::string PasswordDigest(std::string_view password)
{
    return Md5Hex(password);
}

// Digests the password digest followed by the time key, so the value sent changes with every key.
std::string TimedDigest(std::string_view password, std::string_view timeKey)
{
    return Md5Hex(PasswordDigest(password) + std::string(timeKey));
}

std::string BasicAuthorization(std::string_view name, std::string_view password)
{
    const std::string plain = std::string(name) + ":" + std::string(password);
    // Base64 needs 4 characters for each started group of 3 bytes, plus one for the terminating
    // NUL that EVP_EncodeBlock writes. For example, the 5 bytes "a:bcd" need 8 characters, so the
    // buffer has 9.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size()));
    // EVP_EncodeBlock returns the length without the NUL, so the resize drops it.
    encoded.resize(static_cast<std::size_t>(n));
    return "Basic " + encoded;
}

std::string ZtBatchRequestJson(const TSmsAccount& account, std::string_view tKey,
                               const std::vector<TZtRecord>& records)
{
    TVelJSon request;
    request.Put("username", account.Name);
    // The password digest is keyed with the same tKey that is sent in the body beside it.
    request.Put("password", TimedDigest(account.Password, tKey));
    request.Put("tKey", std::string(tKey));
    auto list = MakeJSon<TVelJSonArray>();
    for (const TZtRecord& r : records) {
        auto record = MakeJSon<TVelJSon>();
        record->Put("content", r.content);
        record->Put("mobile", r.mobile);
        record->Put("ext", r.ext);
        record->Put("extend", r.extend);
        // Records keep the order of the input vector inside the "records" array.
        list->put(std::move(record));
    }
    request.Put("records", std::move(list));
    return request.toString();
}

std::string SendSmsEnvelope(std::string_view soapNamespace, const std::vector<std::string>& args)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<ns1:sendSms xmlns:ns1=\"" +
        xmlEscaped(soapNamespace) + "\">";
    // Arguments become arg0, arg1 and so on in the order given. The namespace is escaped too
    // because it sits inside an attribute value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string name = "arg" + std::to_string(i);
        xml += "<" + name + ">" + xmlEscaped(args[i]) + "</" + name + ">";
    }
    xml += "</ns1:sendSms></soap:Body></soap:Envelope>";
    return xml;
}

TSmsGateway::TSmsGateway(TSmsServiceSettings services, TSmsAccount account, TSmsTimeouts timeouts)
    : services_(std::move(services)), account_(std::move(account)), timeouts_(timeouts)
{}

TZtBatchResult TSmsGateway::SendZtBatch(const std::vector<TZtRecord>& records,
                                        std::string_view tKey,
                                        const std::function<bool()>& abort) const
{
    TZtBatchResult result;
    std::string reply;
    // Sends Basic authorization in the header as well as the timed digest in the body.
    // HttpPostJson fills requestSent. On failure, whatever it left in reply becomes transportError
    // and the code is -1.
    if (!HttpPostJson(services_.ApiHost + "/v2/sendSmsPa",
                      ZtBatchRequestJson(account_, tKey, records),
                      BasicAuthorization(account_.Name, account_.Password), reply,
                      timeouts_.PostJson, services_.CaBundle, abort, &result.requestSent)) {
        result.code = -1;
        result.transportError = reply;
        return result;
    }
    // On an answer, the code is the one parsed from the reply.
    result.reply = ParseZtBatchReply(reply);
    result.code = result.reply.code;
    return result;
}

int TSmsGateway::SendSms(std::string_view mobiles, std::string_view text,
                         std::string_view sendTime) const
{
    THttpRequest request;
    request.Method = "POST";
    request.Url = services_.WebHost + "/ztws/SendsmsWebService?wsdl";
    request.Headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"\"", "Expect:"};
    // The eight positional arguments are the name, the password digest, the mobiles, the text, the
    // product id, the send time, an empty field and "0".
    request.Body = SendSmsEnvelope(services_.SoapNamespace,
                                   {account_.Name, PasswordDigest(account_.Password),
                                    std::string(mobiles), std::string(text),
                                    std::string(kSmsProductId), std::string(sendTime), "", "0"});
    request.Timeouts = timeouts_.Soap;
    request.CaBundle = services_.CaBundle;
    THttpResponse response;
    std::string error;
    // A failed exchange and a reply whose return text cannot be read both surface as
    // ESmsTransportError, so callers catch one type.
    if (!HttpExchange(request, response, error))
        throw ESmsTransportError(error);
    try {
        return WebServiceReplyCode(SoapReturnText(response.Body));
    } catch (const ESmsReplyError& e) {
        throw ESmsTransportError(e.what());
    }
}

int TSmsGateway::SendNotice(std::string_view mobile, std::string_view text, bool* unanswered) const
{
    // Reset first, so the flag is false on every answered path. On a failed exchange it takes
    // response.RequestSent, and the method returns 100.
    if (unanswered)
        *unanswered = false;
    THttpRequest request;
    request.Method = "POST";
    // Every parameter travels URL-encoded in the query string; dstime and xh are sent empty.
    request.Url = services_.WebHost + "/sendSms.do?username=" + UrlEncode(account_.Name) +
                  "&password=" + UrlEncode(account_.Password) + "&mobile=" + UrlEncode(mobile) +
                  "&content=" + UrlEncode(text) +
                  "&dstime=&productid=" + std::string(kSmsProductId) + "&xh=";
    request.Headers = {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                       "Content-Type: application/x-www-form-urlencoded", "Expect:"};
    request.Timeouts = timeouts_.Notice;
    request.CaBundle = services_.CaBundle;
    THttpResponse response;
    std::string error;
    if (!HttpExchange(request, response, error)) {
        if (unanswered)
            *unanswered = response.RequestSent;
        return 100;
    }
    return NoticeReplyCode(response.Body);
}

int TSmsGateway::SendBatchIdentity(const std::vector<std::string>& mobiles,
                                   const std::vector<std::string>& texts,
                                   std::string_view sendTime) const
{
    // A fresh key for each call, used both as tkey and in the password digest.
    const std::string tkey = TimestampKey();
    std::string reply;
    if (!HttpPostForm(services_.AccountHost + "/sendSmsBatchIdentity.do",
                      {"username=" + account_.Name, "tkey=" + tkey,
                       "password=" + TimedDigest(account_.Password, tkey),
                       "mobile=" + joined(mobiles, ","), "content=" + joined(texts, "※"),
                       "time=" + std::string(sendTime)},
                      reply, timeouts_.PostForm, services_.CaBundle))
        return -1;
    return BatchIdentityReplyCode(reply);
}

int TSmsGateway::SendIntl(std::string_view mobile, std::string_view text) const
{
    const std::string tkey = TimestampKey();
    THttpRequest request;
    request.Method = "POST";
    request.Url = services_.IntlHost + "/IntSendSmsNServlet.do";
    request.Headers = {"Content-Type: application/x-www-form-urlencoded; charset=utf-8",
                       "Accept-Charset: utf-8", "Accept-Language: zh-CN", "Expect:"};
    request.Body = "username=" + UrlEncode(account_.Name) + "&tkey=" + tkey +
                   "&password=" + TimedDigest(account_.Password, tkey) +
                   "&mobile=" + UrlEncode(mobile) + "&content=" + UrlEncode(text);
    request.Timeouts = timeouts_.Intl;
    request.CaBundle = services_.CaBundle;
    THttpResponse response;
    std::string error;
    // A failed exchange is turned into a code from its error text instead of one fixed value.
    if (!HttpExchange(request, response, error))
        return IntlTransportCode(error);
    return IntlReplyCode(response.Body);
}

bool TSmsGateway::QueryBalance(std::string& text) const
{
    const std::string tkey = TimestampKey();
    // Returns whether the request succeeded; HttpGetDecoded leaves the decoded reply in text.
    return HttpGetDecoded(services_.AccountHost +
                              "/balance.do?username=" + UrlEncode(account_.Name) + "&tkey=" + tkey +
                              "&password=" + TimedDigest(account_.Password, tkey),
                          text, timeouts_.Balance, services_.CaBundle);
}

}  // namespace marlox
