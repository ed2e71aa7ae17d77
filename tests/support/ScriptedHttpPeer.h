#pragma once
// A loopback HTTP or HTTPS peer whose answers come from a handler: the test decides per request
// to answer (status, body, an optional delay first) or to drop the connection unanswered. Each
// connection is served on a thread of its own, as a real service serves them, so an answer held
// back delays no other request; the handler is called for one request at a time. Each connection
// is closed after its answer. Requests are parsed (method, path, query, headers, body) before the
// handler sees them.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marlox::test {

struct PeerRequest {
    std::string Method;
    std::string Path;                            ///< without the query
    std::string Query;                           ///< after "?", still encoded
    std::map<std::string, std::string> Headers;  ///< names in lower case
    std::string Body;
};

struct PeerAction {
    /// Service: answer as the service itself would (peers that make their own answers).
    enum class Kind {
        Answer,
        Drop,
        Service
    };
    Kind What = Kind::Answer;
    int Status = 200;
    std::string Body;
    std::string ContentType = "text/plain; charset=utf-8";
    /// Wait before answering (a peer slower than the client's time-out).
    std::chrono::milliseconds Delay{0};

    static PeerAction Reply(std::string body, int status = 200,
                            std::string contentType = "text/plain; charset=utf-8");
    static PeerAction Dropped();
    static PeerAction AsService();
};

/// A certificate and key for 127.0.0.1 made by the openssl program in `folder`.
struct PeerCertificate {
    std::filesystem::path CertFile;  ///< also the CA bundle that trusts the peer
    std::filesystem::path KeyFile;
};

/// Makes a self-signed certificate for 127.0.0.1 (subject alternative name IP:127.0.0.1). Throws
/// std::runtime_error when openssl fails.
PeerCertificate MakeLoopbackCertificate(const std::filesystem::path& folder);

class ScriptedHttpPeer {
public:
    using Handler = std::function<PeerAction(const PeerRequest&)>;

    /// Starts a plain HTTP peer, or an HTTPS one with the certificate. Throws std::runtime_error
    /// when it cannot listen on loopback.
    explicit ScriptedHttpPeer(Handler handler, const PeerCertificate* tls = nullptr);
    ~ScriptedHttpPeer();
    ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
    ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

    /// "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string BaseUrl() const;

private:
    struct Tls;
    struct Served;
    void run();
    void serve(int client);

    Handler handler_;
    std::mutex handlerMutex_;  // one request at a time in the handler
    std::unique_ptr<Tls> tls_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<Served>> served_;  // only the listening thread touches it
    std::thread thread_;
};

/// Splits a query or form body into its decoded fields.
std::map<std::string, std::string> DecodeForm(const std::string& text);

}  // namespace marlox::test
