#pragma once
// One HTTP exchange over libcurl: the request goes out, the status line, the content headers and
// the body come back. Every HTTP routine of the program builds on it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// Time limits of one HTTP exchange: a silent or stalled server never holds the caller longer.
/// A zero leaves libcurl's default (300 s to connect, no overall limit).
struct THttpTimeouts {
    /// Longest wait for the TCP (and TLS) connection.
    std::chrono::milliseconds Connect{std::chrono::seconds(10)};
    /// Longest time for the whole exchange, connecting included.
    std::chrono::milliseconds Total{std::chrono::seconds(60)};
};

/// Largest answer body an exchange accepts by default, in bytes.
inline constexpr std::size_t kMaxHttpBodySize = std::size_t{64} << 20;

/// One part of a multipart/form-data body: a field with its text, or a file sent by its name.
struct THttpFormPart {
    std::string Name;
    /// The field's text (ignored for a file part).
    std::string Value;
    /// A file whose bytes the part carries, with the file's own name; empty for a field.
    std::string FilePath;
};

struct THttpRequest {
    /// "GET" or "POST".
    std::string Method = "GET";
    /// http or https address; other schemes are refused.
    std::string Url;
    /// Extra header lines, each "Name: value" without a line end.
    std::vector<std::string> Headers;
    /// The body of a POST.
    std::string Body;
    /// A POST whose parts are given here is sent as multipart/form-data (Body is then unused).
    std::vector<THttpFormPart> Form;
    THttpTimeouts Timeouts;
    /// Follow up to five redirects (to http and https addresses only).
    bool FollowRedirects = false;
    /// The User-Agent header; empty sends none.
    std::string UserAgent;
    /// Largest body accepted.
    std::size_t MaxBodySize = kMaxHttpBodySize;
    /// PEM file of the CA certificates that an https peer is verified against; empty: the
    /// system's.
    std::string CaBundle;
    /// Asked while the exchange runs (about once a second, and as data moves); true ends it as a
    /// failure at once. Empty: the exchange runs to its time limits.
    std::function<bool()> Abort;
};

struct THttpResponse {
    /// The status code of the last response (0 when none arrived).
    long Status = 0;
    /// The status line of the last response ("HTTP/1.1 200 OK").
    std::string StatusLine;
    /// Values of the last response's Content-Type and Content-Encoding headers.
    std::string ContentType;
    std::string ContentEncoding;
    /// The body as it arrived (not inflated).
    std::string Body;
    /// The whole request (its headers and its body; not a multipart form) went into the
    /// connection, whether or not an answer came: a peer that got it may have acted on it.
    bool RequestSent = false;
};

/// Runs the exchange. Returns true when a response arrived, whatever its status. Returns false
/// with `errorText` = "[ECurlError]-" + libcurl's message when none did (no connection, a
/// time-out, a body larger than the limit, a header line holding a line break). Never throws
/// for network failures.
bool HttpExchange(const THttpRequest& request, THttpResponse& response, std::string& errorText);

/// The charset parameter of a Content-Type value ("text/html; charset=GBK" gives "GBK"),
/// without quotes; empty when there is none.
std::string CharsetOfContentType(std::string_view contentType);

}  // namespace marlox
