#include "link/http/PostJson.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace marlox {
namespace {

// A one-connection-at-a-time HTTP peer on a loopback port that the system picks. It reads a
// whole request, then sends the canned answer and closes, or, when stalling, holds the
// connection silent until it is destroyed.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string answer, bool stall = false)
        : answer_(std::move(answer)), stall_(stall)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot start the loopback HTTP server");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~LoopbackHttpServer()
    {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::string Url(const std::string& path = "/common/clbgateway") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    /// The bytes of the last request received.
    std::string Request() const
    {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    // Waits for `fd` to become readable; false when the server is told to stop.
    bool waitReadable(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    void run()
    {
        while (waitReadable(listener_)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            serve(client);
            ::close(client);
        }
    }

    void serve(int client)
    {
        std::string request;
        char buffer[4096];
        for (;;) {
            const std::size_t headerEnd = request.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const std::size_t lengthAt = request.find("Content-Length: ");
                const std::size_t bodyLength =
                    lengthAt < headerEnd ? std::stoul(request.substr(lengthAt + 16)) : 0;
                if (request.size() >= headerEnd + 4 + bodyLength)
                    break;
            }
            if (!waitReadable(client))
                return;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        {
            std::lock_guard lock(mutex_);
            request_ = request;
        }
        if (stall_) {
            waitReadable(wake_[0]);
            return;
        }
        ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    }

    std::string answer_;
    bool stall_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

std::string httpAnswer(const std::string& body, const std::string& extraHeaders = "",
                       const std::string& status = "200 OK")
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "Connection: close\r\n\r\n" + body;
}

std::string gzipped(const std::string& text)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, text.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

const TVelJSon& balanceRequest()
{
    static const TVelJSon request(std::string_view(R"({"TaskId":9})"));
    return request;
}

// An answer variable that already holds an array, to show that every call empties it.
JsonOwned<TVelJSonArray> staleAnswer()
{
    return MakeJSon<TVelJSonArray>(std::string_view("[1,2,3]"));
}

TEST(PostJsonRequest, PostsTheObjectAndReadsTheArray)
{
    LoopbackHttpServer server(
        httpAnswer(R"([{"NodeId":"n1","Weight":5},{"NodeId":"节点2","Weight":0}])"));
    auto answer = staleAnswer();
    std::string error = "untouched";

    ASSERT_TRUE(PostJsonRequest(server.Url(), balanceRequest(), answer, error));
    EXPECT_EQ(error, "untouched");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->length(), 2);
    EXPECT_EQ(answer->getJSon(0).GetString("NodeId"), "n1");
    EXPECT_EQ(answer->getJSon(0).GetInt("Weight"), 5);
    EXPECT_EQ(answer->getJSon(1).GetString("NodeId"), "节点2");

    const std::string request = server.Request();
    EXPECT_EQ(request.rfind("POST /common/clbgateway HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), R"({"TaskId":9})");
}

TEST(PostJsonRequest, GzipAnswerIsInflatedWhateverTheLetterCase)
{
    const std::string body = R"([{"NodeId":"n1","Weight":5}])";
    for (const char* encoding : {"gzip", "GZIP", "GZip"}) {
        LoopbackHttpServer server(
            httpAnswer(gzipped(body), std::string("Content-Encoding: ") + encoding + "\r\n"));
        JsonOwned<TVelJSonArray> answer;
        std::string error;
        ASSERT_TRUE(PostJsonRequest(server.Url(), balanceRequest(), answer, error))
            << encoding << ": " << error;
        ASSERT_EQ(answer->length(), 1);
        EXPECT_EQ(answer->getJSon(0).GetString("NodeId"), "n1");
        EXPECT_EQ(answer->getJSon(0).GetInt("Weight"), 5);
    }
}

struct FailureCase {
    const char* name;
    std::string answer;
    std::string expectedPrefix;
};

class PostJsonFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PostJsonFailures, GiveFalseAndTheErrorText)
{
    LoopbackHttpServer server(GetParam().answer);
    auto answer = staleAnswer();
    std::string error;
    EXPECT_FALSE(PostJsonRequest(server.Url(), balanceRequest(), answer, error));
    EXPECT_FALSE(answer);
    EXPECT_EQ(error.substr(0, GetParam().expectedPrefix.size()), GetParam().expectedPrefix)
        << error;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PostJsonFailures,
    ::testing::Values(
        FailureCase{"emptyBody", httpAnswer(""), "No response data received."},
        FailureCase{"object", httpAnswer(R"({"NodeId":"n1"})"), "[ParseException]-"},
        FailureCase{"notJson", httpAnswer("<html>busy</html>"), "[ParseException]-"},
        // Only "gzip" itself makes the body inflate.
        FailureCase{"otherEncoding", httpAnswer(gzipped("[1]"), "Content-Encoding: x-gzip\r\n"),
                    "[ParseException]-"},
        FailureCase{
            "corruptGzip",
            httpAnswer("\x1F\x8B\x08\0\0\0\0\0\0\x03\xFF\xFF", "Content-Encoding: gzip\r\n"),
            "[EZlibError]-ZLib Error ("},
        FailureCase{"notFound", httpAnswer("[]", "", "404 Not Found"),
                    "[EHttpProtocolError]-HTTP/1.1 404 Not Found"},
        FailureCase{"serverError", httpAnswer("oops", "", "500 Internal Server Error"),
                    "[EHttpProtocolError]-HTTP/1.1 500 Internal Server Error"},
        FailureCase{"redirect", httpAnswer("", "Location: http://127.0.0.1:1/\r\n", "302 Found"),
                    "[EHttpProtocolError]-HTTP/1.1 302 Found"},
        FailureCase{"cutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,2",
                    "[ECurlError]-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PostJsonRequest, EmptyArrayIsAnAnswer)
{
    LoopbackHttpServer server(httpAnswer("[]"));
    JsonOwned<TVelJSonArray> answer;
    std::string error;
    ASSERT_TRUE(PostJsonRequest(server.Url(), balanceRequest(), answer, error)) << error;
    EXPECT_EQ(answer->length(), 0);
}

TEST(PostJsonRequest, UnreachableAddressIsReported)
{
    // A port that was just free: nothing listens there, so the connect is refused.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    ::close(probe);

    auto answer = staleAnswer();
    std::string error;
    EXPECT_FALSE(PostJsonRequest("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                                     "/common/clbgateway",
                                 balanceRequest(), answer, error));
    EXPECT_FALSE(answer);
    EXPECT_EQ(error.rfind("[ECurlError]-", 0), 0u) << error;
}

TEST(PostJsonRequest, StalledServerEndsInATimeOut)
{
    LoopbackHttpServer server("", /*stall=*/true);
    JsonOwned<TVelJSonArray> answer;
    std::string error;
    const THttpTimeouts quick{std::chrono::milliseconds(500), std::chrono::milliseconds(300)};
    EXPECT_FALSE(PostJsonRequest(server.Url(), balanceRequest(), answer, error, quick));
    EXPECT_EQ(error.rfind("[ECurlError]-", 0), 0u) << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
}

TEST(PostJsonRequest, OnlyWebAddressesAreFetched)
{
    for (const char* url :
         {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not a url"}) {
        JsonOwned<TVelJSonArray> answer;
        std::string error;
        EXPECT_FALSE(PostJsonRequest(url, balanceRequest(), answer, error)) << url;
        EXPECT_EQ(error.rfind("[ECurlError]-", 0), 0u) << url << ": " << error;
    }
}

}  // namespace
}  // namespace marlox
