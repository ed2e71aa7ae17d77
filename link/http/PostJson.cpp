/*
 * Sends a JSON request as a UTF-8 POST and parses the answer into a JSON array. PostJsonRequest
 * converts the request text to the wire encoding, and post runs the exchange, rejecting error
 * statuses and empty bodies. ReadJsonArrayAnswer then inflates a gzip body, converts it back to
 * the model's code page and parses it. Every failure ends as false with errorText set; exceptions
 * are caught and turned into class-prefixed text.
 */
#include "link/http/PostJson.h"

#include "link/core/CodePage.h"
#include "link/core/ExceptionText.h"
#include "link/core/VelStrUtils.h"
#include "link/http/GZip.h"
#include "link/json/JSonValues.h"

namespace marlox {
namespace detail {
namespace {

constexpr const char* kNoResponseText = "No response data received.";

// The JSON model's texts are in its code page; the wire carries UTF-8.
std::string toWire(std::string text)
{
    // When the model's code page is UTF-8 the text passes through unchanged; only another code
    // page goes through a conversion call.
    const unsigned codePage = static_cast<unsigned>(JSonCodePage());
    return codePage == kCodePageUtf8 ? text : FromCodePage(text, codePage);
}

std::string fromWire(std::string text)
{
    const unsigned codePage = static_cast<unsigned>(JSonCodePage());
    return codePage == kCodePageUtf8 ? text : ToCodePage(text, codePage);
}

// Runs the POST; returns false with the error text set when no usable body arrived.
bool post(std::string_view url, std::string body, const THttpTimeouts& timeouts,
          THttpResponse& response, std::string& error)
{
    THttpRequest request;
    request.Method = "POST";
    request.Url.assign(url);
    // An empty Expect: header stops libcurl from adding Expect: 100-continue to larger POST
    // bodies, which would cost an extra round trip.
    request.Headers = {"Connection: Keep-Alive", "Content-Type: application/json", "Expect:"};
    request.Body = std::move(body);
    request.Timeouts = timeouts;
    request.MaxBodySize = kMaxJsonAnswerSize;
    if (!HttpExchange(request, response, error))
        return false;
    // Any status of 300 or more fails, redirects included, because this request does not follow
    // them. The status line is used as the message when there is one.
    if (response.Status >= 300) {
        error = ClassErrorText("EHttpProtocolError",
                               response.StatusLine.empty()
                                   ? "HTTP status " + std::to_string(response.Status)
                                   : response.StatusLine);
        return false;
    }
    if (response.Body.empty()) {
        // Unlike the other errors, this text carries no class prefix.
        error = kNoResponseText;
        return false;
    }
    return true;
}

}  // namespace

bool ReadJsonArrayAnswer(std::string body, bool gzip, JsonOwned<TVelJSonArray>& answer,
                         std::string& errorText) noexcept
{
    // answer is cleared first so that a failed inflate or parse leaves it empty; it is assigned
    // only after parsing succeeds.
    answer.reset();
    try {
        if (gzip)
            body = GZipDecodeString(body, kMaxJsonAnswerSize);
        auto array = MakeJSon<TVelJSonArray>(std::string_view(fromWire(std::move(body))));
        answer = std::move(array);
        return true;
    } catch (const std::exception& e) {
        errorText = ClassErrorText(ExceptionClassName(e), ExceptionMessage(e));
    }
    return false;
}

}  // namespace detail

bool PostJsonRequest(std::string_view url, const TVelJSon& request,
                     JsonOwned<TVelJSonArray>& answer, std::string& errorText,
                     const THttpTimeouts& timeouts)
{
    answer.reset();
    try {
        THttpResponse response;
        if (!detail::post(url, detail::toWire(request.toString()), timeouts, response, errorText))
            return false;
        return detail::ReadJsonArrayAnswer(std::move(response.Body),
                                           marlox::SameText(response.ContentEncoding, "gzip"),
                                           answer, errorText);
    } catch (const std::exception& e) {
        errorText = ClassErrorText(ExceptionClassName(e), ExceptionMessage(e));
    }
    return false;
}

}  // namespace marlox
