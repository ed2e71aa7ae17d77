/*
 * Drives PostJsonRequest against a loopback HTTP peer that either replies with a fixed answer or
 * stalls, and that records the raw request it received. Every test posts the same small JSON
 * object and then checks the returned flag, the parsed array and the error text. The success cases
 * also inspect the request line, headers and body the peer saw. Answer variables start out holding
 * a stale array, so the failure cases can show that the call leaves them empty. Error texts are
 * matched only by their opening, which names the kind of failure.
 */
#include "link/http/PostJson.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <string>

namespace marlox {
namespace {

using test::Gzipped;
using test::HttpAnswer;

// The peer of these tests, with the gateway path as its default address.
class LoopbackHttpServer : public test::LoopbackHttpServer {
public:
    using test::LoopbackHttpServer::LoopbackHttpServer;
    // Only the default path differs from the base class, so each test can call Url() with no
    // argument.
    std::string Url(const std::string& path = "/common/clbgateway") const
    {
        return test::LoopbackHttpServer::Url(path);
    }
};

// A function-local static, parsed once and shared by every test. Its compact text is what the
// first test expects to find as the posted body.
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

// The stale answer and the preset error text show that success replaces the answer and leaves the
// error string alone.
TEST(PostJsonRequest, PostsTheObjectAndReadsTheArray)
{
    LoopbackHttpServer server(
        HttpAnswer(R"([{"NodeId":"n1","Weight":5},{"NodeId":"节点2","Weight":0}])"));
    auto answer = staleAnswer();
    std::string error = "untouched";

    ASSERT_TRUE(PostJsonRequest(server.Url(), balanceRequest(), answer, error));
    EXPECT_EQ(error, "untouched");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->length(), 2);
    EXPECT_EQ(answer->getJSon(0).GetString("NodeId"), "n1");
    EXPECT_EQ(answer->getJSon(0).GetInt("Weight"), 5);
    // A non-ASCII value must come back byte for byte.
    EXPECT_EQ(answer->getJSon(1).GetString("NodeId"), "节点2");

    const std::string request = server.Request();
    // rfind(prefix, 0) == 0 is a starts-with check: the request line must open the recorded
    // request.
    EXPECT_EQ(request.rfind("POST /common/clbgateway HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << request;
    // The body is everything after the first blank line, and it must equal the request object's
    // compact text exactly.
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), R"({"TaskId":9})");
}

TEST(PostJsonRequest, GzipAnswerIsInflatedWhateverTheLetterCase)
{
    const std::string body = R"([{"NodeId":"n1","Weight":5}])";
    // Each spelling gets a fresh server, because one server serves one exchange.
    for (const char* encoding : {"gzip", "GZIP", "GZip"}) {
        LoopbackHttpServer server(
            HttpAnswer(Gzipped(body), std::string("Content-Encoding: ") + encoding + "\r\n"));
        // Starts empty, so a failed parse cannot be hidden by leftover content.
        JsonOwned<TVelJSonArray> answer;
        std::string error;
        ASSERT_TRUE(PostJsonRequest(server.Url(), balanceRequest(), answer, error))
            << encoding << ": " << error;
        ASSERT_EQ(answer->length(), 1);
        EXPECT_EQ(answer->getJSon(0).GetString("NodeId"), "n1");
        EXPECT_EQ(answer->getJSon(0).GetInt("Weight"), 5);
    }
}

// name labels the generated test, answer is the raw bytes the peer sends back, and expectedPrefix
// is the opening the error text must have.
struct FailureCase {
    const char* name;
    std::string answer;
    std::string expectedPrefix;
};

class PostJsonFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PostJsonFailures, GiveFalseAndTheErrorText)
{
    // The answer goes to the peer as is, so the cutShort case can promise 100 body bytes and then
    // send four.
    LoopbackHttpServer server(GetParam().answer);
    auto answer = staleAnswer();
    std::string error;
    EXPECT_FALSE(PostJsonRequest(server.Url(), balanceRequest(), answer, error));
    EXPECT_FALSE(answer);
    // Comparing the substring of the prefix's length lets the rest of the message vary.
    EXPECT_EQ(error.substr(0, GetParam().expectedPrefix.size()), GetParam().expectedPrefix)
        << error;
}

// The lambda names each instance after its case, for example
// PostJsonFailures.GiveFalseAndTheErrorText/Answers.corruptGzip.
INSTANTIATE_TEST_SUITE_P(
    Answers, PostJsonFailures,
    ::testing::Values(
        FailureCase{"emptyBody", HttpAnswer(""), "No response data received."},
        FailureCase{"object", HttpAnswer(R"({"NodeId":"n1"})"), "[ParseException]-"},
        FailureCase{"notJson", HttpAnswer("<html>busy</html>"), "[ParseException]-"},
        // Only "gzip" itself makes the body inflate.
        FailureCase{"otherEncoding", HttpAnswer(Gzipped("[1]"), "Content-Encoding: x-gzip\r\n"),
                    "[ParseException]-"},
        FailureCase{
            "corruptGzip",
            HttpAnswer("\x1F\x8B\x08\0\0\0\0\0\0\x03\xFF\xFF", "Content-Encoding: gzip\r\n"),
            "[EZlibError]-ZLib Error ("},
        FailureCase{"notFound", HttpAnswer("[]", "", "404 Not Found"),
                    "[EHttpProtocolError]-HTTP/1.1 404 Not Found"},
        FailureCase{"serverError", HttpAnswer("oops", "", "500 Internal Server Error"),
                    "[EHttpProtocolError]-HTTP/1.1 500 Internal Server Error"},
        FailureCase{"redirect", HttpAnswer("", "Location: http://127.0.0.1:1/\r\n", "302 Found"),
                    "[EHttpProtocolError]-HTTP/1.1 302 Found"},
        FailureCase{"cutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,2",
                    "[ECurlError]-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PostJsonRequest, EmptyArrayIsAnAnswer)
{
    LoopbackHttpServer server(HttpAnswer("[]"));
    JsonOwned<TVelJSonArray> answer;
    std::string error;
    ASSERT_TRUE(PostJsonRequest(server.Url(), balanceRequest(), answer, error)) << error;
    // An empty array is still a valid answer, unlike an empty body or a JSON object.
    EXPECT_EQ(answer->length(), 0);
}

TEST(PostJsonRequest, UnreachableAddressIsReported)
{
    // A port that was just free: nothing listens there, so the connect is refused.
    const std::uint16_t port = test::FreeLoopbackPort();
    auto answer = staleAnswer();
    std::string error;
    // The whole address is built by hand because no server object exists for it.
    EXPECT_FALSE(PostJsonRequest("http://127.0.0.1:" + std::to_string(port) + "/common/clbgateway",
                                 balanceRequest(), answer, error));
    EXPECT_FALSE(answer);
    EXPECT_EQ(error.rfind("[ECurlError]-", 0), 0u) << error;
}

TEST(PostJsonRequest, StalledServerEndsInATimeOut)
{
    LoopbackHttpServer server("", /*stall=*/true);
    JsonOwned<TVelJSonArray> answer;
    std::string error;
    // Both limits are far below anything used elsewhere, so the stalled peer ends the exchange in
    // well under a second.
    const THttpTimeouts quick{std::chrono::milliseconds(500), std::chrono::milliseconds(300)};
    EXPECT_FALSE(PostJsonRequest(server.Url(), balanceRequest(), answer, error, quick));
    EXPECT_EQ(error.rfind("[ECurlError]-", 0), 0u) << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
}

TEST(PostJsonRequest, OnlyWebAddressesAreFetched)
{
    // None of these is an http address, and the call must refuse each one with a transport error
    // rather than reading it.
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
