#pragma once
// The HTTP requests the server performs for a client (task 173), in a form that cannot be turned
// against the server's own network: a target is reached only when its address matches a prefix
// of the allow-list ([Relay] Allow, empty by default: every target refused), never at a
// link-local or cloud metadata address whatever name leads there, and each redirect is checked
// the same way before it is followed. Bodies and time are capped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appserver/config/PluginSettings.h"
#include "appserver/log/Logger.h"

struct sockaddr;

namespace marlox {

/// What a client asks the relay for.
struct RelayRequest {
    bool isHttps = false;  ///< the scheme when Url names none
    std::string url;
    std::string method = "POST";  ///< GET, POST, PUT, PATCH, DELETE or HEAD
    std::string headers;          ///< "Name: value\r\n" lines
    std::string body;
    std::string contentType;
    int clientSeconds = 0;  ///< the client's task time-out; 0 when not given
};

/// What came back.
struct RelayResponse {
    std::int32_t status = 0;
    std::string contentType;
    std::string headers;  ///< the final response's header lines, each ending "\r\n"
    std::string body;     ///< as it arrived (not inflated)
};

/// Why a relayed request was not done.
class RelayError : public std::runtime_error {
public:
    enum class Kind {
        NotAllowed,  ///< off the allow-list, a refused address, an unsupported method or scheme
        TooLarge,    ///< a body past the limit
        Failed,      ///< no answer: connection, time-out, too many redirects
    };
    RelayError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind GetKind() const noexcept { return kind_; }

private:
    Kind kind_;
};

/// One allow-list entry: scheme, host, port and path prefix.
struct RelayTarget {
    std::string scheme;
    std::string host;  ///< lower case
    long port = 0;
    std::string path;  ///< starts with '/'; dot segments resolved, escapes decoded
    std::string url;   ///< the whole address as the relay sends it (dot segments resolved)
};

/// The parts of an http or https address; nothing for anything else (another scheme, user
/// information, no host) and for a path that targets read in different ways: one that still holds
/// an escape once decoded ("%252e"), a broken escape, an escaped slash, a backslash in any
/// spelling, a ';' (path parameters), a control character, UTF-8 that is not well formed
/// (overlong "%c0%ae"), a slash or dot that Unicode folding makes, or a dot segment in any
/// spelling ("%2e%2e", ".%2e", "..%20", "...").
std::optional<RelayTarget> ParseRelayUrl(std::string_view url);

/// Whether a target lies under an allow-list entry: the same scheme, host and port, and a path
/// that is the entry's path or lies beneath it ("/api" covers "/api/x", not "/apix").
bool RelayAllows(const std::vector<RelayTarget>& allowList, const RelayTarget& target);

/// Whether the relay never connects to this address: link-local (169.254.0.0/16, fe80::/10),
/// "this network" 0.0.0.0/8, multicast and broadcast, the cloud metadata addresses
/// 100.100.100.200 and fd00:ec2::254, and their IPv4-mapped forms.
bool IsRefusedRelayAddress(const sockaddr* address);

class HttpRelay {
public:
    /// Throws std::runtime_error naming an allow-list entry that is no http(s) address.
    HttpRelay(const PluginSettings& settings, Logger& log);
    /// Waits for the relayed requests nobody waits for (each bounded by its time limit).
    ~HttpRelay();
    HttpRelay(const HttpRelay&) = delete;
    HttpRelay& operator=(const HttpRelay&) = delete;

    /// Performs the request, following allowed redirects. Throws RelayError.
    RelayResponse Perform(const RelayRequest& request) const;
    /// Checks the request as Perform does (throws RelayError), then performs it on a thread of
    /// its own; its answer is dropped. False when as many run already as may.
    bool PerformLater(RelayRequest request);

private:
    /// The address to send, as checked; throws RelayError when it is not allowed.
    std::string CheckTarget(const std::string& url) const;

    std::vector<RelayTarget> allow_;
    std::size_t maxBytes_;
    std::chrono::seconds limit_;
    Logger& log_;

    struct Later {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex laterMutex_;
    std::list<Later> later_;  // guarded by laterMutex_
};

}  // namespace marlox
