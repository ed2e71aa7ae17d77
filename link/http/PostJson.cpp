#include "link/http/PostJson.h"

#include "link/core/CodePage.h"
#include "link/core/ConvertError.h"
#include "link/core/VelStrUtils.h"
#include "link/http/GZip.h"
#include "link/json/JSonErrors.h"
#include "link/json/JSonValues.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

namespace marlox {
namespace detail {
namespace {

constexpr const char* kNoResponseText = "No response data received.";

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange collects from libcurl's callbacks.
struct Exchange {
    std::string body;
    bool bodyTooLarge = false;
    /// Status line of the last response ("HTTP/1.1 200 OK"); interim responses are replaced.
    std::string statusLine;
    /// Value of the last response's Content-Encoding header.
    std::string contentEncoding;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (bytes > kMaxJsonAnswerSize - exchange.body.size()) {
        exchange.bodyTooLarge = true;
        return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    exchange.body.append(data, bytes);
    return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line = marlox::TrimBlanks(std::string_view(data, bytes));
    if (line.substr(0, 5) == "HTTP/") {
        exchange.statusLine.assign(line);
        exchange.contentEncoding.clear();
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        marlox::SameText(marlox::TrimBlanks(line.substr(0, colon)), "Content-Encoding"))
        exchange.contentEncoding.assign(marlox::TrimBlanks(line.substr(colon + 1)));
    return bytes;
}

// The JSON model's texts are in its code page; the wire carries UTF-8.
std::string toWire(std::string text)
{
    const unsigned codePage = static_cast<unsigned>(JSonCodePage());
    return codePage == kCodePageUtf8 ? text : FromCodePage(text, codePage);
}

std::string fromWire(std::string text)
{
    const unsigned codePage = static_cast<unsigned>(JSonCodePage());
    return codePage == kCodePageUtf8 ? text : ToCodePage(text, codePage);
}

// Runs the POST; returns false with the error text set when no usable body arrived.
bool post(std::string_view url, const std::string& body, const THttpTimeouts& timeouts,
          Exchange& exchange, std::string& error)
{
    initCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        error = ClassErrorText("ECurlError", "cannot create an HTTP client");
        return false;
    }
    curl_slist* headers = nullptr;
    for (const char* header :
         {"Connection: Keep-Alive", "Content-Type: application/json", "Expect:"}) {
        curl_slist* longer = curl_slist_append(headers, header);
        if (longer == nullptr) {
            curl_slist_free_all(headers);
            throw std::bad_alloc();
        }
        headers = longer;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headerList(headers);

    const std::string urlText(url);
    char curlError[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(h, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.Connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.Total.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

    const CURLcode rc = curl_easy_perform(h);
    if (exchange.bodyTooLarge) {
        error = ClassErrorText("ECurlError", "answer larger than " +
                                                 std::to_string(kMaxJsonAnswerSize) + " bytes");
        return false;
    }
    if (rc != CURLE_OK) {
        error =
            ClassErrorText("ECurlError", curlError[0] != '\0' ? curlError : curl_easy_strerror(rc));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300) {
        error = ClassErrorText("EHttpProtocolError", exchange.statusLine.empty()
                                                         ? "HTTP status " + std::to_string(status)
                                                         : exchange.statusLine);
        return false;
    }
    if (exchange.body.empty()) {
        error = kNoResponseText;
        return false;
    }
    return true;
}

}  // namespace

bool ReadJsonArrayAnswer(std::string body, bool gzip, JsonOwned<TVelJSonArray>& answer,
                         std::string& errorText) noexcept
{
    answer.reset();
    try {
        if (gzip)
            body = GZipDecodeString(body, kMaxJsonAnswerSize);
        auto array = MakeJSon<TVelJSonArray>(std::string_view(fromWire(std::move(body))));
        answer = std::move(array);
        return true;
    } catch (const JSonException& e) {
        errorText = ClassErrorText(e.ClassName(), e.what());
    } catch (const EZlibError& e) {
        errorText = ClassErrorText(EZlibError::className(), e.what());
    } catch (const EConvertError& e) {
        errorText = ClassErrorText(EConvertError::className(), e.what());
    } catch (const std::bad_alloc&) {
        errorText = ClassErrorText("EOutOfMemory", "Out of memory");
    } catch (const std::exception& e) {
        errorText = ClassErrorText("Exception", e.what());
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
        detail::Exchange exchange;
        if (!detail::post(url, detail::toWire(request.toString()), timeouts, exchange, errorText))
            return false;
        return detail::ReadJsonArrayAnswer(std::move(exchange.body),
                                           marlox::SameText(exchange.contentEncoding, "gzip"),
                                           answer, errorText);
    } catch (const EConvertError& e) {
        errorText = ClassErrorText(EConvertError::className(), e.what());
    } catch (const std::bad_alloc&) {
        errorText = ClassErrorText("EOutOfMemory", "Out of memory");
    } catch (const std::exception& e) {
        errorText = ClassErrorText("Exception", e.what());
    }
    return false;
}

}  // namespace marlox
