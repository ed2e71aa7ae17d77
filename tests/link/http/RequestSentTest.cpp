// Whether an exchange tells that its whole request went out: a peer that took it in whole may
// have acted on it although the caller stopped waiting for the answer, while a request that
// never left in whole cannot have been acted on.
#include "link/http/HttpClient.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace marlox {
namespace {

using namespace std::chrono_literals;

// Stops the exchange once `after` has passed.
std::function<bool()> AbortAfter(std::chrono::milliseconds after)
{
    const auto until = std::chrono::steady_clock::now() + after;
    return [until] { return std::chrono::steady_clock::now() >= until; };
}

THttpRequest Post(const std::string& url, std::string body)
{
    THttpRequest request;
    request.Method = "POST";
    request.Url = url;
    request.Headers = {"Content-Type: application/json", "Expect:"};
    request.Body = std::move(body);
    request.Timeouts = {5s, 60s};
    return request;
}

// A listening socket on a loopback port that never takes a connection in, with a receive
// buffer of a few kilobytes: a large body cannot go out in whole.
class DeafListener {
public:
    DeafListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~DeafListener() { ::close(fd_); }
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v2/send"; }
    bool Listening() const { return port_ != 0; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(RequestSent, AnAnsweredRequestWentOut)
{
    test::LoopbackHttpServer server(test::HttpAnswer(R"({"code":200})"));
    THttpResponse response;
    std::string error;
    ASSERT_TRUE(HttpExchange(Post(server.Url("/v2/send"), R"({"records":[]})"), response, error))
        << error;
    EXPECT_TRUE(response.RequestSent);
}

TEST(RequestSent, AStopWhileThePeerIsSilentCutsARequestThatWentOut)
{
    test::LoopbackHttpServer server("", /*stall=*/true);
    THttpRequest request = Post(server.Url("/v2/send"), std::string(2000, 'x'));
    // The stop comes once the peer holds the whole request, however slowly it went out.
    request.Abort = [&server] { return !server.Request().empty(); };
    THttpResponse response;
    std::string error;
    EXPECT_FALSE(HttpExchange(request, response, error));
    EXPECT_TRUE(response.RequestSent) << error;
}

// Without an answer to a request the peer read in whole, the exchange fails, yet the request
// went out: a peer that drops the connection at once, and one silent beyond the time-out.
TEST(RequestSent, AnUnansweredRequestThatWentOutInWholeIsToldSo)
{
    struct Case {
        const char* name;
        bool stall;
    };
    for (const Case& c :
         {Case{"dropped after reading", false}, Case{"silent past the time-out", true}}) {
        SCOPED_TRACE(c.name);
        // An empty answer: the peer reads the whole request, then closes without a byte.
        test::LoopbackHttpServer server("", c.stall);
        THttpRequest request = Post(server.Url("/v2/send"), std::string(2000, 'x'));
        request.Timeouts = {5s, 1s};
        THttpResponse response;
        std::string error;
        EXPECT_FALSE(HttpExchange(request, response, error));
        EXPECT_TRUE(response.RequestSent) << error;
        if (!c.stall) {  // closed only once the request was read
            EXPECT_NE(server.Request().find(std::string(2000, 'x')), std::string::npos);
        }
    }
}

TEST(RequestSent, AStopBeforeTheBodyWentOutLeavesItUnsent)
{
    DeafListener deaf;
    ASSERT_TRUE(deaf.Listening());
    // Far more than the socket buffers of both ends hold.
    THttpRequest request = Post(deaf.Url(), std::string(std::size_t{48} << 20, 'x'));
    request.Abort = AbortAfter(500ms);
    THttpResponse response;
    std::string error;
    EXPECT_FALSE(HttpExchange(request, response, error));
    EXPECT_FALSE(response.RequestSent);
}

TEST(RequestSent, NoConnectionSendsNothing)
{
    THttpResponse response;
    std::string error;
    const std::uint16_t port = test::FreeLoopbackPort();
    EXPECT_FALSE(
        HttpExchange(Post("http://127.0.0.1:" + std::to_string(port) + "/", ""), response, error));
    EXPECT_FALSE(response.RequestSent);
}

}  // namespace
}  // namespace marlox
