/*
 * Runs one HTTP exchange through a libcurl easy handle. HttpExchange checks the header lines, then
 * builds the handle, the header list and an optional multipart form, and sets the options. It
 * gives the body and header callbacks a shared Collector, which fills the caller's response while
 * curl_easy_perform runs. The handle, list and form are held by unique_ptr deleters, so every
 * return and throw frees them; they must outlive curl_easy_perform because libcurl keeps only
 * their pointers. CharsetOfContentType is a separate parser for a Content-Type value.
 */
#include "link/http/HttpClient.h"

#include "link/core/VelStrUtils.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

namespace marlox {
namespace {

void initCurlOnce()
{
    // call_once runs curl_global_init once per process, even when several threads start their
    // first exchange at the same time, and always before any easy handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// The multipart body of the form's parts; a file that cannot be read fails the exchange.
std::unique_ptr<curl_mime, MimeDeleter> makeForm(CURL* h, const std::vector<THttpFormPart>& form,
                                                 std::string& error)
{
    // Parts are added in the order of the form vector. Allocation failures throw bad_alloc, while
    // a part that libcurl does not accept returns nullptr with error set, which HttpExchange
    // reports as a failed exchange.
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
    if (!mime)
        throw std::bad_alloc();
    for (const THttpFormPart& field : form) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr)
            throw std::bad_alloc();
        curl_mime_name(part, field.Name.c_str());
        // A part with a FilePath sends the file's bytes and ignores Value; otherwise Value is
        // passed with its explicit size, so embedded zero bytes are sent too.
        const CURLcode rc = field.FilePath.empty()
                                ? curl_mime_data(part, field.Value.data(), field.Value.size())
                                : curl_mime_filedata(part, field.FilePath.c_str());
        if (rc != CURLE_OK) {
            error = "cannot attach " + field.FilePath + ": " + curl_easy_strerror(rc);
            return nullptr;
        }
    }
    return mime;
}

// What libcurl's callbacks collect.
struct Collector {
    // The callbacks write straight into the caller's response, so it must be cleared before the
    // transfer: onBody measures the limit against whatever Body already holds.
    THttpResponse& response;
    std::size_t maxBody;
    bool bodyTooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& c = *static_cast<Collector*>(user);
    const std::size_t bytes = size * count;
    // Written as a subtraction so nothing can wrap: Body never grows past maxBody, so maxBody -
    // Body.size() never underflows. With maxBody 100 and 90 bytes held, a 20-byte chunk is refused
    // while a 10-byte chunk fills Body exactly.
    if (bytes > c.maxBody - c.response.Body.size()) {
        c.bodyTooLarge = true;
        return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    c.response.Body.append(data, bytes);
    return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& r = static_cast<Collector*>(user)->response;
    const std::size_t bytes = size * count;
    const std::string_view line = TrimBlanks(std::string_view(data, bytes));
    // With redirects or interim responses, libcurl passes each response's headers in turn;
    // clearing the content fields at every status line keeps only the last response's values.
    if (line.substr(0, 5) == "HTTP/") {  // a new response (after an interim one or a redirect)
        r.StatusLine.assign(line);
        r.ContentType.clear();
        r.ContentEncoding.clear();
        return bytes;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon, such as the blank line that ends the headers, are passed over;
    // returning the full byte count tells libcurl the line was taken, and a repeated header
    // overwrites the earlier value.
    if (colon == std::string_view::npos)
        return bytes;
    const std::string_view name = TrimBlanks(line.substr(0, colon));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (SameText(name, "Content-Type"))
        r.ContentType.assign(value);
    else if (SameText(name, "Content-Encoding"))
        r.ContentEncoding.assign(value);
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // user is the address of request.Abort, which is registered only when it is non-empty, so the
    // call never meets an empty std::function.
    const auto& abort = *static_cast<const std::function<bool()>*>(user);
    return abort() ? 1 : 0;  // non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

bool hasLineBreak(std::string_view text)
{
    // The three-character view includes the NUL, which a plain literal would drop. A NUL would cut
    // the header at c_str(), and CR or LF would let one entry carry further header lines.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool HttpExchange(const THttpRequest& request, THttpResponse& response, std::string& errorText)
{
    // Clearing drops any earlier exchange's fields and empties Body, which onBody's limit check
    // relies on.
    response = {};
    for (const std::string& header : request.Headers) {
        // Checked before any libcurl work, so a bad header fails without touching the network.
        if (hasLineBreak(header)) {
            errorText = ClassErrorText("ECurlError", "a header line holds a line break");
            return false;
        }
    }
    initCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        errorText = ClassErrorText("ECurlError", "cannot create an HTTP client");
        return false;
    }
    curl_slist* headers = nullptr;
    for (const std::string& header : request.Headers) {
        // curl_slist_append returns nullptr on failure and leaves the old list as it was. The list
        // built so far is therefore freed here before the throw, since headerList does not own it
        // yet.
        curl_slist* longer = curl_slist_append(headers, header.c_str());
        if (longer == nullptr) {
            curl_slist_free_all(headers);
            throw std::bad_alloc();
        }
        headers = longer;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headerList(headers);

    Collector collector{response, request.MaxBodySize};
    // libcurl writes its message into this stack buffer, so the buffer must live through
    // curl_easy_perform; a zero first byte shows that nothing was written.
    char curlError[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!request.CaBundle.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, request.CaBundle.c_str());
    std::unique_ptr<curl_mime, MimeDeleter> form;
    // A POST with form parts goes out as multipart. A POST without them sends Body with an
    // explicit length, so Body may hold zero bytes; libcurl does not copy it, and request outlives
    // the transfer. Any other method is sent as GET.
    if (request.Method == "POST" && !request.Form.empty()) {
        std::string formError;
        form = makeForm(h, request.Form, formError);
        if (!form) {
            errorText = ClassErrorText("ECurlError", formError);
            return false;
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    } else if (request.Method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.Body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (request.FollowRedirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        // Redirects are capped at five and limited to http and https, the same schemes allowed for
        // the first URL.
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (!request.UserAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.UserAgent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.Timeouts.Connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.Timeouts.Total.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collector);
    if (request.Abort) {
        // libcurl calls the progress callback only when NOPROGRESS is 0, so it is switched on just
        // for an Abort predicate.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.Abort);
    }

    const CURLcode rc = curl_easy_perform(h);
    long headerBytes = 0;
    curl_off_t bodyBytes = 0;
    // These sizes are read whether or not perform succeeded, so RequestSent also reports a request
    // that went out before a failure. For a POST with a 100-byte Body, an upload count of 60 gives
    // false; a multipart form always gives false.
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &headerBytes);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &bodyBytes);
    response.RequestSent =
        headerBytes > 0 && !form &&
        bodyBytes >= static_cast<curl_off_t>(request.Method == "POST" ? request.Body.size() : 0);
    // Tested before rc because the refused write makes perform fail with a generic write error;
    // this branch names the size limit as the reason instead.
    if (collector.bodyTooLarge) {
        errorText = ClassErrorText(
            "ECurlError", "answer larger than " + std::to_string(request.MaxBodySize) + " bytes");
        return false;
    }
    if (rc != CURLE_OK) {
        // curlError holds libcurl's detailed message when it wrote one; otherwise the generic text
        // for the code is used.
        errorText =
            ClassErrorText("ECurlError", curlError[0] != '\0' ? curlError : curl_easy_strerror(rc));
        return false;
    }
    // Status is read only after a successful perform; a failed exchange keeps the 0 from the
    // reset, though any header fields already collected remain.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.Status);
    return true;
}

std::string CharsetOfContentType(std::string_view contentType)
{
    std::size_t at = 0;
    // Each pass starts just past a ';' and looks at the parameter up to the next one. Parameters
    // without '=' or with another name are skipped, and the first charset wins. For text/html;
    // charset="utf-8" the value is trimmed, stripped of its quotes and gives utf-8.
    while ((at = contentType.find(';', at)) != std::string_view::npos) {
        ++at;
        std::string_view param = contentType.substr(at);
        param = param.substr(0, param.find(';'));
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !SameText(TrimBlanks(param.substr(0, eq)), "charset"))
            continue;
        std::string_view value = TrimBlanks(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

}  // namespace marlox
