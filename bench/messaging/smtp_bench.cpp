// Mails a second to the loopback SMTP peer (Debian's aiosmtpd): through our send, which opens a
// connection per mail, upgrades it with STARTTLS and logs in; and, as the peer's own ceiling,
// from a bare client that speaks plain SMTP to a peer without TLS, one connection a mail and
// one connection for every mail.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "messaging/mail/SmtpMail.h"
#include "tests/support/ScriptedHttpPeer.h"
#include "tests/support/SmtpPeer.h"

namespace {

using namespace marlox;
using namespace std::chrono_literals;

// Seconds each benchmark runs at least; a moment in the quick run that CI makes.
const double kMinSeconds = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 0.01 : 3;

// The login the TLS peer demands, also used as the sender address of every mail.
constexpr const char* kUser = "invite@mail.example.com";
constexpr const char* kPassword = "smtp-pass-1";

// The peers and their folder for the whole program.
struct Peers {
    // A per-process folder under the temp directory that holds the certificate and each peer's
    // files.
    std::filesystem::path folder;
    test::PeerCertificate cert;
    std::unique_ptr<test::SmtpPeer> tls;
    std::unique_ptr<test::SmtpPeer> plain;

    Peers()
    {
        folder = std::filesystem::temp_directory_path() /
                 ("marlox-smtp-bench-" + std::to_string(::getpid()));
        // One loopback certificate serves both peers. It is also given to our send as its CA
        // bundle, so the STARTTLS handshake verifies against it.
        cert = test::MakeLoopbackCertificate(folder);
        // The TLS peer is set up with the login from kUser and kPassword. The plain peer gets no
        // user or password.
        tls = std::make_unique<test::SmtpPeer>(
            test::SmtpPeer::Options{cert.CertFile, cert.KeyFile, kUser, kPassword, "", false},
            folder / "tls");
        plain = std::make_unique<test::SmtpPeer>(
            test::SmtpPeer::Options{cert.CertFile, cert.KeyFile, "", "", "", true},
            folder / "plain");
    }
    ~Peers()
    {
        // The peers are stopped before their folder is removed. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        tls.reset();
        plain.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Peers& SharedPeers()
{
    // A function-local static, so the peers start when the first benchmark asks for them. All
    // later benchmarks share them, and they are torn down at program exit.
    static Peers peers;
    return peers;
}

TMailMessage Invitation()
{
    return {kUser,
            "会务组",
            "guest@example.com",
            "邀请函：新品发布会",
            "<p>尊敬的张三您好，本公司将于6月30日召开新品发布会，凭二维码签到。</p>",
            {},
            ""};
}

void BM_OurSmtpSend(benchmark::State& state)
{
    Peers& peers = SharedPeers();
    // The port and CA bundle come from the TLS peer. The message is built once, outside the loop,
    // so only the send is timed.
    TSmtpSettings smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = peers.tls->Port();
    smtp.Password = kPassword;
    smtp.CaBundle = peers.cert.CertFile.string();
    const TMailMessage message = Invitation();
    std::string error;
    // Each call opens its own connection, so every iteration includes connect, STARTTLS, login and
    // the mail.
    for (auto _ : state)
        if (!AliSendMailBoxBySMTP(smtp, message, error))
            state.SkipWithError(error.c_str());
    state.counters["mails/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OurSmtpSend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kMinSeconds);

// A bare SMTP client on one socket: each command and the reply it waits for.
class PlainClient {
public:
    explicit PlainClient(int port)
    {
        // The socket result is checked together with connect, so failure of either throws before
        // any reply is read.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("no connection to the peer");
        // The peer's greeting must arrive as 220 before EHLO is sent.
        expect("220");
        say("EHLO bench\r\n", "250 ");
    }
    ~PlainClient()
    {
        if (fd_ >= 0) {
            // Only a connected client says QUIT, waits for 221 and closes the socket.
            say("QUIT\r\n", "221");
            ::close(fd_);
        }
    }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    void Mail(const std::string& body)
    {
        // The envelope comes first, then DATA, which must get 354 before the message is sent. The
        // message ends with a line holding only a dot, and the 250 after it means the mail was
        // taken.
        say("MAIL FROM:<invite@mail.example.com>\r\n", "250");
        say("RCPT TO:<guest@example.com>\r\n", "250");
        say("DATA\r\n", "354");
        say("From: invite@mail.example.com\r\nTo: guest@example.com\r\nSubject: bench\r\n\r\n" +
                body + "\r\n.\r\n",
            "250");
    }

private:
    void say(const std::string& text, const char* code)
    {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE. A partial send is treated as a failure.
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
            throw std::runtime_error("send failed");
        expect(code);
    }
    // Reads until a reply line that begins with `code` and ends the reply.
    void expect(const std::string& code)
    {
        std::string reply;
        char buffer[4096];
        // Each read is appended, and the whole reply is rescanned from its start. A line split
        // across reads is therefore parsed once its CRLF arrives.
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A zero or negative recv means the peer closed or failed, so no reply can come.
            if (n <= 0)
                throw std::runtime_error("peer closed");
            reply.append(buffer, std::size_t(n));
            for (std::size_t at = 0; at < reply.size();) {
                const std::size_t end = reply.find("\r\n", at);
                if (end == std::string::npos)
                    break;
                const std::string line = reply.substr(at, end - at);
                // A space in the fourth place marks a reply's last line, and a hyphen marks a
                // continuation. For "250-STARTTLS" then "250 OK", the first line is passed over
                // and the second is compared with the code's first three characters.
                if (line.size() >= 4 && line[3] == ' ') {
                    if (line.rfind(code.substr(0, 3), 0) != 0)
                        throw std::runtime_error("unexpected reply: " + line);
                    return;
                }
                at = end + 2;
            }
        }
    }

    int fd_ = -1;
};

void BM_PeerPlainConnectionPerMail(benchmark::State& state)
{
    const int port = SharedPeers().plain->Port();
    const std::string body = Invitation().Html;
    for (auto _ : state) {
        // The client is built and destroyed inside the loop, so each mail pays for connect,
        // greeting, EHLO and QUIT.
        PlainClient client(port);
        client.Mail(body);
    }
    state.counters["mails/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerPlainConnectionPerMail)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(kMinSeconds);

void BM_PeerPlainOneConnection(benchmark::State& state)
{
    // The client is made outside the timed loop, so only the four commands of each mail are
    // measured.
    PlainClient client(SharedPeers().plain->Port());
    const std::string body = Invitation().Html;
    for (auto _ : state)
        client.Mail(body);
    state.counters["mails/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerPlainOneConnection)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(kMinSeconds);

}  // namespace

BENCHMARK_MAIN();
