/*
 * Serves scripted HTTP/1.1 answers on a loopback port that the system picks, over plain TCP or,
 * given a certificate, TLS. One acceptor thread (run) polls the listener and a wake pipe and hands
 * each connection to a thread of its own running serve. serve reads one request (headers and a
 * Content-Length body), parses it into a PeerRequest, asks the handler for a PeerAction under a
 * mutex, waits out its delay, and then writes one response with Connection: close or writes
 * nothing. The destructor sets `stopping_` and wakes run, which joins every connection thread
 * before returning.
 */
#include "tests/support/ScriptedHttpPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "link/formhost/UrlCoding.h"

namespace marlox::test {

// A connection being served, and whether its thread is done with it.
struct ScriptedHttpPeer::Served {
    // Set by the connection thread as its last step, after the socket is closed, so run can tell
    // which threads it may join without waiting long.
    std::atomic<bool> done{false};
    std::thread thread;
};

struct ScriptedHttpPeer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls()
    {
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

namespace {

// One connection, plain or TLS.
class Channel {
public:
    // With a context, the TLS handshake runs here on the blocking socket, bounded by the receive
    // and send timeouts set in run. On failure `failed_` is set and serve returns without reading.
    Channel(int fd, SSL_CTX* ctx) : fd_(fd)
    {
        if (!ctx)
            return;
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd);
        if (SSL_accept(ssl_) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
            failed_ = true;
        }
    }
    ~Channel()
    {
        // SSL_shutdown sends the TLS close notice; the socket itself is closed by the thread in
        // run after serve returns.
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    bool failed() const { return failed_; }
    // Returns the byte count, 0 at end of stream or a negative value on error; serve stops on
    // anything not positive.
    long read(char* buffer, std::size_t size)
    {
        if (ssl_)
            return SSL_read(ssl_, buffer, static_cast<int>(size));
        return ::recv(fd_, buffer, size, 0);
    }
    // Loops over partial writes and gives up without a report on an error or send timeout.
    void write(const std::string& data)
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const long n =
                ssl_ ? SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent))
                     : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool failed_ = false;
};

// Lowers ASCII letters only; used for header names and for finding Content-Length in any case.
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Drops spaces and tabs at both ends; text made only of them gives an empty string.
std::string trim(const std::string& text)
{
    const std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

}  // namespace

PeerAction PeerAction::Reply(std::string body, int status, std::string contentType)
{
    PeerAction action;
    action.Body = std::move(body);
    action.Status = status;
    action.ContentType = std::move(contentType);
    return action;
}

PeerAction PeerAction::AsService()
{
    PeerAction action;
    action.What = Kind::Service;
    return action;
}

PeerAction PeerAction::Dropped()
{
    PeerAction action;
    action.What = Kind::Drop;
    return action;
}

PeerCertificate MakeLoopbackCertificate(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    PeerCertificate cert{folder / "peer-cert.pem", folder / "peer-key.pem"};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        cert.KeyFile.string() + "' -out '" + cert.CertFile.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make the test certificate");
    return cert;
}

// Splits at each '&'. The key is what comes before the first '=' and the value what comes after,
// or empty when there is no '='; both are URL-decoded. A repeated key keeps its last value. For
// example, "a=1&b" gives {a: "1", b: ""}, a trailing '&' adds an empty key with an empty value,
// and empty text gives an empty map.
std::map<std::string, std::string> DecodeForm(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        std::size_t end = text.find('&', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        fields[UrlDecode(pair.substr(0, eq))] =
            eq == std::string::npos ? std::string() : UrlDecode(pair.substr(eq + 1));
        at = end + 1;
    }
    return fields;
}

ScriptedHttpPeer::ScriptedHttpPeer(Handler handler, const PeerCertificate* tls)
    : handler_(std::move(handler))
{
    // A client that gives up early must not kill the test program when TLS writes to it.
    std::signal(SIGPIPE, SIG_IGN);
    // The certificate and key are loaded before any socket exists. On a throw, `tls_` already owns
    // the context, so the context is freed as the partly built object unwinds.
    if (tls) {
        tls_ = std::make_unique<Tls>();
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        if (!tls_->ctx ||
            SSL_CTX_use_certificate_file(tls_->ctx, tls->CertFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_->ctx, tls->KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the test certificate");
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // Backlog of 8; port 0 lets the system choose, and getsockname reads the choice back into
    // `addr`.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("cannot start the loopback peer");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    // `stopping_` also cuts short any delay that serve threads are waiting out. The result of the
    // wake write is deliberately ignored.
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string ScriptedHttpPeer::BaseUrl() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void ScriptedHttpPeer::run()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        // Each time poll returns, finished connection threads are joined and dropped; threads
        // still serving stay in the list.
        std::erase_if(served_, [](const std::unique_ptr<Served>& s) {
            if (!s->done)
                return false;
            s->thread.join();
            return true;
        });
        if (ready < 0)
            continue;
        // A wake from the destructor is handled before any accept, so no connection is taken once
        // stopping has begun.
        if (fds[1].revents & POLLIN)
            break;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Five-second limits on receive and send keep a silent or stalled client, including one
        // stuck in the TLS handshake, from holding its thread forever.
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        auto& served = served_.emplace_back(std::make_unique<Served>());
        // The thread keeps a raw pointer to its Served entry; that entry lives behind a
        // unique_ptr, so it stays put when `served_` grows or is erased from.
        served->thread = std::thread([this, client, state = served.get()] {
            serve(client);
            ::close(client);
            state->done = true;
        });
    }
    // On stop, every connection thread is joined, including those still waiting out a delay; these
    // notice `stopping_` within one 20 ms sleep.
    for (const auto& s : served_)
        s->thread.join();
    served_.clear();
}

void ScriptedHttpPeer::serve(int client)
{
    Channel channel(client, tls_ ? tls_->ctx : nullptr);
    if (channel.failed())
        return;
    std::string raw;
    char buffer[8192];
    std::size_t headerEnd = std::string::npos;
    std::size_t bodyLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = raw.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const std::string head = lowered(raw.substr(0, headerEnd));
                // The search starts at a CRLF, so only a header line matches, never the request
                // line; 17 is the length of "\r\ncontent-length:", and strtoul skips the spaces
                // after it. Without the header the body length stays 0.
                const std::size_t cl = head.find("\r\ncontent-length:");
                if (cl != std::string::npos)
                    bodyLength = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
            }
        }
        // For example, headers ending at offset 100 with Content-Length 10 need 100 + 4 + 10 = 114
        // bytes; bytes past that are ignored.
        if (headerEnd != std::string::npos && raw.size() >= headerEnd + 4 + bodyLength)
            break;
        const long n = channel.read(buffer, sizeof buffer);
        // A connection that ends or fails before the whole request arrives gets no answer.
        if (n <= 0)
            return;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    PeerRequest request;
    // The request line is split at its first two spaces: "GET /a?b=1 HTTP/1.1" gives Method "GET",
    // Path "/a" and Query "b=1".
    const std::size_t lineEnd = raw.find("\r\n");
    const std::string line = raw.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    request.Method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::size_t q = target.find('?');
    request.Path = target.substr(0, q);
    request.Query = q == std::string::npos ? std::string() : target.substr(q + 1);
    // Header lines run from after the request line up to the blank line; names are lowered, values
    // trimmed, a line without ':' is skipped, and a repeated name keeps its last value.
    for (std::size_t at = lineEnd + 2; at < headerEnd;) {
        std::size_t end = raw.find("\r\n", at);
        if (end > headerEnd)
            end = headerEnd;
        const std::string header = raw.substr(at, end - at);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos)
            request.Headers[lowered(header.substr(0, colon))] = trim(header.substr(colon + 1));
        at = end + 2;
    }
    request.Body = raw.substr(headerEnd + 4, bodyLength);

    PeerAction action;
    {
        // The mutex lets the handler run for only one connection at a time, so it needs no locking
        // of its own.
        std::lock_guard lock(handlerMutex_);
        action = handler_(request);
    }
    // Held back by the clock, however late a loaded machine wakes the thread.
    const auto answerAt = std::chrono::steady_clock::now() + action.Delay;
    while (std::chrono::steady_clock::now() < answerAt && !stopping_)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A Drop action, or a stop during the delay, closes the connection with no response at all.
    if (action.What == PeerAction::Kind::Drop || stopping_)
        return;
    // The reason phrase is always "Status", and Connection: close makes each connection carry
    // exactly one exchange.
    channel.write("HTTP/1.1 " + std::to_string(action.Status) + " Status\r\nContent-Type: " +
                  action.ContentType + "\r\nContent-Length: " + std::to_string(action.Body.size()) +
                  "\r\nConnection: close\r\n\r\n" + action.Body);
}

}  // namespace marlox::test
