/*
 * Relays HTTP requests to allow-listed http and https targets through libcurl, and refuses
 * link-local, multicast and metadata addresses. ParseRelayUrl reads a URL with curl's URL API, and
 * DecodedPath drops any path that targets could read in different ways. RelayAllows then matches
 * the scheme, host, port and path prefix. Perform checks the URL again on every hop and connects
 * only through OnOpenSocket, which checks each address that curl tries. It caps the body and the
 * headers in the callbacks and follows redirects itself within one deadline. PerformLater runs
 * Perform on threads kept in later_, which the destructor joins.
 */
#include "appserver/plugin/HttpRelay.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

/// Most redirects one relayed request follows.
constexpr int kMaxRedirects = 5;
/// Largest header block of one answer.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
/// Longest wait for a connection.
constexpr std::chrono::seconds kConnectLimit{10};

// Perform and ParseRelayUrl both call this before they use curl. call_once runs curl_global_init
// once, even when the first calls come from several threads at the same time.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free curl handles, URL handles and header lists on every exit,
// including exceptions.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Folds case for ASCII only, whatever the locale. Bytes outside A-Z pass unchanged, so UTF-8 bytes
// stay as they are.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0)
{
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

bool RefusedIpv4(std::uint32_t hostOrder)
{
    const std::uint32_t a = hostOrder;
    return (a >> 16) == 0xA9FE ||  // 169.254.0.0/16, link-local and metadata
           (a >> 24) == 0 ||       // 0.0.0.0/8
           (a >> 28) == 0xE ||     // 224.0.0.0/4, multicast
           a == 0xFFFFFFFFu ||     // broadcast
           a == 0x646464C8u;       // 100.100.100.200, a cloud metadata address
}

/// What the connection callback saw.
struct Exchange {
    std::size_t maxBytes;
    RelayResponse response;
    bool tooLarge = false;
    bool headersTooLarge = false;
    std::string refusedAddress;
};

// Returning fewer bytes than curl gave aborts the transfer, and tooLarge lets Perform report
// TooLarge instead of a plain failure. body.size() never passes maxBytes, so the subtraction
// cannot wrap.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& e = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (bytes > e.maxBytes - e.response.body.size()) {
        e.tooLarge = true;
        return 0;
    }
    e.response.body.append(data, bytes);
    return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& e = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // curl hands over the status line of every response it reads, interim ones included. Clearing
    // here keeps only the headers of the last response.
    if (line.substr(0, 5) == "HTTP/") {  // a new response: an interim one came before
        e.response.headers.clear();
        return bytes;
    }
    if (TrimBlanks(line).empty())
        return bytes;
    // The cap counts each raw line before its line end is trimmed. The stored line always ends in
    // CRLF, so "X: 1\n" is stored as "X: 1\r\n".
    if (e.response.headers.size() + bytes > kMaxHeaderBytes) {
        e.headersTooLarge = true;
        return 0;
    }
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\r' || content.back() == '\n'))
        content.remove_suffix(1);
    e.response.headers.append(content);
    e.response.headers += "\r\n";
    return bytes;
}

// curl calls this for each address it tries after resolving a name. The check therefore sees the
// address the request actually connects to, even when a listed host name resolves to a refused
// one. CURL_SOCKET_BAD fails the connect, and refusedAddress lets Perform name the address.
// SOCK_CLOEXEC keeps the socket out of child processes.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto& e = *static_cast<Exchange*>(user);
    if (IsRefusedRelayAddress(&address->addr)) {
        char text[INET6_ADDRSTRLEN] = "?";
        if (address->family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr,
                        text, sizeof text);
        else if (address->family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr,
                        text, sizeof text);
        e.refusedAddress = text;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

/// The client's header lines without those the relay sets itself or that could smuggle a
/// second request.
std::vector<std::string> ForwardedHeaders(std::string_view block)
{
    static constexpr std::string_view kDropped[] = {
        "host",    "content-length", "transfer-encoding",   "connection",
        "expect",  "content-type",   "proxy-authorization", "te",
        "upgrade", "keep-alive"};
    std::vector<std::string> out;
    // Splits on '\n', so both CRLF and LF work. A line with no colon, an empty name, or a CR
    // inside it is dropped. For example, "Host: x\r\nX-A: 1" keeps only "X-A: 1".
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            line.find('\r') != std::string_view::npos)
            continue;
        // Names are compared trimmed and lowercased, so " HOST :" is dropped as well.
        const std::string name = Lower(TrimBlanks(line.substr(0, colon)));
        if (std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped))
            continue;
        out.emplace_back(line);
    }
    return out;
}

// Gives the value of a hex digit in either case, or -1, so that a bad escape can be told apart.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether a path segment, as a target that trims the blanks and dots around it reads it, names
// this folder or the one above: made of dots and blanks alone (".", "..", "...", ". ", " ..").
bool IsDotSegment(std::string_view segment)
{
    // Requiring a dot keeps segments made only of blanks, and the empty segment in "//", out of
    // this rule.
    return segment.find('.') != std::string_view::npos &&
           segment.find_first_not_of(". ") == std::string_view::npos;
}

// The path as the target reads it, its percent-escapes decoded; nothing when targets could read
// it in different ways, so that the allow-list could not tell where it leads. Targets, and what
// stands before them, decode a path once, twice or not at all, and some fold Unicode characters
// (NFKC, "best fit" code pages) into dots, slashes, blanks or '%'; the path is taken only when
// every such reading is the same one:
// - an escape decodes to no '%' (so decoding again changes nothing: "%252e" is refused) and is
//   well formed;
// - ASCII alone once decoded: no character is left that a target could fold into another (nor
//   overlong or broken UTF-8, such as the dot "%c0%ae"); the relayed APIs' paths are ASCII;
// - no backslash, raw or escaped; no escaped slash;
// - no ';' (path parameters: "..;" is ".." to some), no control character;
// - no dot segment in any spelling (the literal ones are resolved already, so one left here was
//   spelt with escapes or blanks around its dots).
std::optional<std::string> DecodedPath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            // An escape needs two characters after '%' inside the path, so "%2" at the end, or
            // "%zz", is refused.
            if (i + 2 >= path.size() || HexDigit(path[i + 1]) < 0 || HexDigit(path[i + 2]) < 0)
                return std::nullopt;
            // "%41" decodes to 'A' and i skips the two hex digits. "%2e" becomes '.', which the
            // segment check below then catches.
            c = static_cast<char>(HexDigit(path[i + 1]) * 16 + HexDigit(path[i + 2]));
            if (c == '/' || c == '%')
                return std::nullopt;
            i += 2;
        }
        const auto byte = static_cast<unsigned char>(c);
        // The check applies to raw and decoded characters alike, so both "%5c" and "\" are
        // refused. The 0x7F bound refuses every byte of non-ASCII UTF-8.
        if (c == '\\' || c == ';' || byte < 0x20 || byte >= 0x7F)
            return std::nullopt;
        out += c;
    }
    // The <= bound also visits the last segment, which is empty when the path ends in '/'. For
    // example, "/a/%2e%2e/b" decodes to "/a/../b", and its ".." segment refuses the path.
    for (std::size_t start = 0; start <= out.size();) {
        std::size_t end = out.find('/', start);
        if (end == std::string::npos)
            end = out.size();
        if (IsDotSegment(std::string_view(out).substr(start, end - start)))
            return std::nullopt;
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<RelayTarget> ParseRelayUrl(std::string_view url)
{
    InitCurlOnce();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    // CR, LF and NUL are refused before curl sees the string. Its parse then fixes the host and
    // port exactly as the request will use them.
    if (!u || url.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
        curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    RelayTarget t;
    t.scheme = Lower(Part(u.get(), CURLUPART_SCHEME).value_or(""));
    // A URL that carries a user or a password is refused.
    if ((t.scheme != "http" && t.scheme != "https") || Part(u.get(), CURLUPART_USER) ||
        Part(u.get(), CURLUPART_PASSWORD))
        return std::nullopt;
    t.host = Lower(Part(u.get(), CURLUPART_HOST).value_or(""));
    const auto port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (t.host.empty() || !port)
        return std::nullopt;
    t.port = std::strtol(port->c_str(), nullptr, 10);
    // The allow-list is matched against the decoded path. t.url keeps curl's encoded rendering,
    // which is what Perform sends.
    auto path = DecodedPath(Part(u.get(), CURLUPART_PATH).value_or("/"));
    if (!path)
        return std::nullopt;
    t.path = std::move(*path);
    // An empty path becomes "/", so every path starts with a slash.
    if (t.path.empty() || t.path.front() != '/')
        t.path.insert(t.path.begin(), '/');
    auto whole = Part(u.get(), CURLUPART_URL);
    if (!whole)
        return std::nullopt;
    t.url = std::move(*whole);
    return t;
}

bool RelayAllows(const std::vector<RelayTarget>& allowList, const RelayTarget& target)
{
    // An entry's path ends a segment: "/api" allows "/api" and "/api/x", not "/apix".
    return std::any_of(allowList.begin(), allowList.end(), [&](const RelayTarget& a) {
        // a.path.back() cannot fail, since ParseRelayUrl always yields a path that is not empty.
        // Entry "/api/" allows "/api/x" through its trailing slash.
        return a.scheme == target.scheme && a.host == target.host && a.port == target.port &&
               target.path.compare(0, a.path.size(), a.path) == 0 &&
               (target.path.size() == a.path.size() || a.path.back() == '/' ||
                target.path[a.path.size()] == '/');
    });
}

// Any family other than IPv4 and IPv6 is refused.
bool IsRefusedRelayAddress(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return RefusedIpv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family != AF_INET6)
        return true;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const unsigned char* b = a.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
        const std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                                 (std::uint32_t{b[14]} << 8) | b[15];
        return RefusedIpv4(v4);
    }
    static constexpr unsigned char kAwsMetadata[16] = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0,    0,
                                                       0,    0,    0,    0,    0, 0, 0x02, 0x54};
    // IPv6 link-local, multicast and unspecified addresses are refused, as is the one fixed
    // address in the table; other IPv6 addresses pass.
    return IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) ||
           std::memcmp(b, kAwsMetadata, 16) == 0;
}

HttpRelay::HttpRelay(const PluginSettings& settings, Logger& log)
    : maxBytes_(settings.relayMaxBytes), limit_(settings.relayLimit), log_(log)
{
    // Each allow entry is parsed once at construction. A bad entry throws, so no relay is built
    // from a list it cannot read.
    for (const std::string& entry : settings.relayAllow) {
        auto target = ParseRelayUrl(entry);
        if (!target)
            throw std::runtime_error("[Relay] Allow: \"" + entry +
                                     "\" is no http or https address");
        allow_.push_back(std::move(*target));
    }
}

HttpRelay::~HttpRelay()
{
    // Waits for every background request, so none outlives the relay whose members it uses. This
    // can take up to the relay's time limit.
    std::lock_guard lock(laterMutex_);
    for (Later& l : later_)
        l.thread.join();
}

// Returns curl's rendering of the URL that passed the check, so the request goes to the exact
// string that matched. An unreadable or unlisted URL throws NotAllowed.
std::string HttpRelay::CheckTarget(const std::string& url) const
{
    auto target = ParseRelayUrl(url);
    if (!target || !RelayAllows(allow_, *target))
        throw RelayError(RelayError::Kind::NotAllowed, "The relay target is not allowed: " + url);
    return std::move(target->url);
}

namespace {

std::string WithScheme(const RelayRequest& request)
{
    if (request.url.find("://") != std::string::npos)
        return request.url;
    return (request.isHttps ? "https://" : "http://") + request.url;
}

void CheckRequest(const RelayRequest& request, std::size_t maxBytes, std::string& method)
{
    // The method is uppercased and POST when empty, so "get" passes as GET.
    method = Upper(request.method.empty() ? "POST" : request.method);
    static constexpr std::string_view kMethods[] = {"GET",   "POST",   "PUT",
                                                    "PATCH", "DELETE", "HEAD"};
    if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
        throw RelayError(RelayError::Kind::NotAllowed, "The relay does not send " + method + ".");
    if (request.body.size() > maxBytes)
        throw RelayError(RelayError::Kind::TooLarge, "The request body passes the relay's limit.");
    // A line break in the content type would start another header line.
    if (request.contentType.find_first_of("\r\n") != std::string::npos)
        throw RelayError(RelayError::Kind::NotAllowed, "The content type holds a line break.");
}

}  // namespace

RelayResponse HttpRelay::Perform(const RelayRequest& request) const
{
    InitCurlOnce();
    std::string method;
    CheckRequest(request, maxBytes_, method);
    std::string url = WithScheme(request);
    std::string body = request.body;
    auto limit = limit_;
    // The client's limit can only shorten the relay's. A 5 s client limit under a 30 s relay limit
    // gives 5 s; 0 keeps 30 s. One deadline covers all hops.
    if (request.clientSeconds > 0 && std::chrono::seconds(request.clientSeconds) < limit)
        limit = std::chrono::seconds(request.clientSeconds);
    const auto deadline = std::chrono::steady_clock::now() + limit;

    // The loop makes the first request plus at most kMaxRedirects redirects. One more redirect
    // leaves the loop and throws.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // The request goes to the address as it was checked, not as curl would read it again.
        const std::string checked = CheckTarget(url);
        std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
        if (!h)
            throw RelayError(RelayError::Kind::Failed, "The relay cannot start a request.");
        Exchange e{maxBytes_, {}, false, false, {}};
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        // curl_slist_append returns the list's head, which is the same pointer once the list
        // exists. Releasing first keeps reset from freeing the list it is handed back. On failure
        // the old list stays owned and is freed as the exception leaves.
        auto addHeader = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            if (next == nullptr)
                throw std::bad_alloc();
            (void)headers.release();
            headers.reset(next);
        };
        for (const std::string& line : ForwardedHeaders(request.headers))
            addHeader(line);
        if (!request.contentType.empty() && !body.empty())
            addHeader("Content-Type: " + request.contentType);
        // An empty "Expect:" stops curl from sending Expect: 100-continue, so the body goes
        // without waiting for the server.
        addHeader("Expect:");

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is measured at each hop, so no hop starts once the deadline has passed.
        if (left.count() <= 0)
            throw RelayError(RelayError::Kind::Failed, "The relayed request took too long.");
        CURL* c = h.get();
        curl_easy_setopt(c, CURLOPT_URL, checked.c_str());
        // Only http and https are allowed, and curl does not follow redirects itself: the loop
        // checks each target. The empty proxy and NOPROXY "*" ignore proxy settings from the
        // environment, so curl connects directly.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // NOSIGNAL keeps curl from using signals for time-outs, since requests run on several
        // threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // The connect time-out is the smaller of the time left and kConnectLimit.
        curl_easy_setopt(
            c, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::min<long long>(
                left.count(),
                std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit).count())));
        // This lets curl refuse an answer whose announced length passes the cap; OnBody caps
        // bodies that announce no length.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes_));
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &e);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &e);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &e);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        // GET and HEAD send no body. The other methods post the body, and CUSTOMREQUEST renames
        // the verb for PUT, PATCH and DELETE.
        if (method == "GET") {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            if (method != "POST")
                curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        const CURLcode rc = curl_easy_perform(c);
        // A refused address is checked before the return code, because the failed socket only
        // shows as a connect error.
        if (!e.refusedAddress.empty())
            throw RelayError(RelayError::Kind::NotAllowed,
                             "The relay does not connect to " + e.refusedAddress + ".");
        if (e.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
            throw RelayError(RelayError::Kind::TooLarge, "The answer passes the relay's limit.");
        if (rc != CURLE_OK)
            throw RelayError(RelayError::Kind::Failed,
                             std::string("The relayed request failed: ") + curl_easy_strerror(rc));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        e.response.status = static_cast<std::int32_t>(status);
        const char* type = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            e.response.contentType = type;
        // Only these codes are followed. Any other answer, or a redirect without a URL curl can
        // give, is returned as it is.
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const char* next = nullptr;
        if (!redirect || curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            return std::move(e.response);
        url = next;
        // A 303, and a 301 or 302 after POST, go on as GET with no body. A 307 or 308 keeps the
        // method and the body.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
        }
    }
    throw RelayError(RelayError::Kind::Failed, "The relayed request was redirected too often.");
}

bool HttpRelay::PerformLater(RelayRequest request)
{
    std::string method;
    // The request and its target are checked on the caller's thread, so errors throw there; only
    // the sending runs later.
    CheckRequest(request, maxBytes_, method);
    CheckTarget(WithScheme(request));
    std::lock_guard lock(laterMutex_);
    // Finished threads are joined and removed first, so the cap counts only those still running.
    for (auto it = later_.begin(); it != later_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = later_.erase(it);
        } else {
            ++it;
        }
    }
    // At most 16 requests run in the background; false tells the caller that this one was not
    // started.
    if (later_.size() >= 16)
        return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread owns its copy of the request. done is shared so that later calls see when it
    // ends. Failures are only logged, since no one waits for the answer.
    later_.push_back({std::thread([this, request = std::move(request), done] {
                          try {
                              Perform(request);
                          } catch (const std::exception& e) {
                              log_.Info(std::string("a relayed request nobody waits for failed: ") +
                                        e.what());
                          }
                          done->store(true);
                      }),
                      done});
    return true;
}

}  // namespace marlox
