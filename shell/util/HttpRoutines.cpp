/*
 * Each public routine builds a request with makeRequest, adds its own headers and body, and passes
 * it to run together with a reader lambda that turns the response into the reply text. run calls
 * HttpExchange and returns false with the JSON text of HttpErrorText when no answer came or when a
 * Failure or std::exception is thrown; otherwise the reader's text is the reply. Readers use
 * plainBody for gzip inflation and decodedBody for charset conversion on top of it.
 */
#include "shell/util/HttpRoutines.h"

#include "link/core/CodePage.h"
#include "link/core/ExceptionText.h"
#include "link/core/VelStrUtils.h"
#include "link/formhost/UrlCoding.h"
#include "link/http/GZip.h"
#include "link/json/VelJSon.h"

namespace marlox {
namespace {

constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; Marlox)";

// An error of the exchange as "[class]-message", split for the error text.
struct Failure {
    std::string className;
    std::string message;
};

// Example: "[ESocketError]-timed out" gives class "ESocketError" and message "timed out". Text
// without a leading "[", without "]-", or of two characters or fewer becomes class "Exception"
// with the whole text as message.
Failure splitClassError(std::string_view text)
{
    if (text.size() > 2 && text.front() == '[') {
        const std::size_t close = text.find("]-");
        if (close != std::string_view::npos)
            return {std::string(text.substr(1, close - 1)), std::string(text.substr(close + 2))};
    }
    return {"Exception", std::string(text)};
}

// The body inflated when the answer says gzip.
std::string plainBody(THttpResponse& response)
{
    // Only a gzip content encoding is inflated; any other encoding leaves the body as received.
    if (SameText(response.ContentEncoding, "gzip"))
        return GZipDecodeString(response.Body);
    // The body is moved out rather than copied, so the response's body is not usable after this
    // call.
    return std::move(response.Body);
}

// The body converted from the answer's charset to UTF-8 (unchanged without a charset).
std::string decodedBody(THttpResponse& response)
{
    std::string body = plainBody(response);
    const std::string charset = CharsetOfContentType(response.ContentType);
    if (charset.empty())
        return body;
    const unsigned codePage = CodePageOfCodeset(charset);
    // A UTF-8 charset keeps the body as it is; any other charset is converted through its code
    // page.
    return codePage == kCodePageUtf8 ? body : FromCodePage(body, codePage);
}

// Runs the exchange and hands the answer to `read`, which gives the reply text; every failure
// becomes the error text.
template <class Read>
bool run(const THttpRequest& request, bool withCode, std::string& out, Read read,
         bool* requestSent = nullptr)
{
    // Cleared first, so that an exception thrown by HttpExchange leaves it false.
    if (requestSent)
        *requestSent = false;
    try {
        THttpResponse response;
        std::string error;
        const bool answered = HttpExchange(request, response, error);
        // Copied whether or not an answer came, so the caller learns that the request went out
        // even when the exchange failed.
        if (requestSent)
            *requestSent = response.RequestSent;
        if (!answered) {
            const Failure f = splitClassError(error);
            out = HttpErrorText(withCode, f.className, f.message);
            return false;
        }
        out = read(response);
        return true;
    } catch (const Failure& f) {
        out = HttpErrorText(withCode, f.className, f.message);
    } catch (const std::exception& e) {
        // Any other exception from the exchange or a reader keeps its class name and message.
        out = HttpErrorText(withCode, ExceptionClassName(e), ExceptionMessage(e));
    }
    return false;
}

THttpRequest makeRequest(std::string_view method, std::string_view url,
                         const THttpTimeouts& timeouts, std::string_view caBundle)
{
    THttpRequest request;
    request.Method = method;
    request.Url.assign(url);
    request.Timeouts = timeouts;
    request.UserAgent = kUserAgent;
    request.CaBundle.assign(caBundle);
    return request;
}

bool hasLineBreak(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; a view built from the bare literal would
    // stop at the NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string HttpErrorText(bool withCode, std::string_view className, std::string_view message)
{
    std::string detail = "Commit exception: [";
    detail.append(className).append("]-").append(message);
    // Only HttpPostJson asks for the "code":-1 member, both here and through run.
    std::string text = withCode ? R"({"code":-1,"errorcode": 1, "errortext": )"
                                : R"({"errorcode": 1, "errortext": )";
    text += TVelJSon::quote(detail);
    text += '}';
    return text;
}

bool HttpPostJson(std::string_view url, std::string_view json, std::string_view authorization,
                  std::string& reply, const THttpTimeouts& timeouts, std::string_view caBundle,
                  const std::function<bool()>& abort, bool* requestSent)
{
    if (requestSent)
        *requestSent = false;
    // A CR, LF or NUL would end the Authorization header line and start another, so such a value
    // is refused before any request is built.
    if (hasLineBreak(authorization)) {
        reply = HttpErrorText(true, "EHTTPError", "the authorization value holds a line break");
        return false;
    }
    THttpRequest request = makeRequest("POST", url, timeouts, caBundle);
    request.FollowRedirects = true;
    request.Headers = {"Content-Type: application/json;charset=UTF-8",
                       "Authorization: " + std::string(authorization), "Expect:"};
    request.Body.assign(json);
    request.Abort = abort;
    return run(
        request, true, reply, [](THttpResponse& r) { return decodedBody(r); }, requestSent);
}

bool HttpPostForm(std::string_view url, const std::vector<std::string>& fields, std::string& reply,
                  const THttpTimeouts& timeouts, std::string_view caBundle)
{
    THttpRequest request = makeRequest("POST", url, timeouts, caBundle);
    request.FollowRedirects = true;
    request.Headers = {"Content-Type: application/x-www-form-urlencoded", "Expect:"};
    // Each field splits at its first "=", and name and value are encoded separately, so later "="
    // signs stay part of the value; e.g. {"a=1=2", "b"} yields "a=" plus the encoded "1=2", then
    // "&b=".
    for (const std::string& field : fields) {
        const std::size_t eq = field.find('=');
        // The "&" goes before every field but the first, judged by the body still being empty.
        if (!request.Body.empty())
            request.Body += '&';
        request.Body += UrlEncode(std::string_view(field).substr(0, eq));
        request.Body += '=';
        if (eq != std::string::npos)
            request.Body += UrlEncode(std::string_view(field).substr(eq + 1));
    }
    // The form reply is inflated only, with no charset conversion.
    return run(request, false, reply, [](THttpResponse& r) { return plainBody(r); });
}

bool HttpGetDecoded(std::string_view url, std::string& reply, const THttpTimeouts& timeouts,
                    std::string_view caBundle)
{
    THttpRequest request = makeRequest("GET", url, timeouts, caBundle);
    request.FollowRedirects = true;
    // The reply is inflated and URL-decoded, with no charset conversion.
    return run(request, false, reply, [](THttpResponse& r) { return UrlDecode(plainBody(r)); });
}

bool HttpGetString(std::string_view url, std::string& body, const THttpTimeouts& timeouts,
                   std::string_view caBundle)
{
    // Unlike the other routines it does not set FollowRedirects; any answer that reaches the
    // reader with a status of 300 or more becomes an error.
    const THttpRequest request = makeRequest("GET", url, timeouts, caBundle);
    return run(request, false, body, [](THttpResponse& r) {
        if (r.Status >= 300)
            throw Failure{"EIdHTTPProtocolException", r.StatusLine};
        return decodedBody(r);
    });
}

}  // namespace marlox
