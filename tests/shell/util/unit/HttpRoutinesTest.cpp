// The HTTP routines against a loopback peer: what goes out, status codes, gzip, charsets, a closed
// port, a server that never answers, and the JSON error texts.
#include "shell/util/HttpRoutines.h"

#include "link/core/CodePage.h"
#include "link/json/VelJSon.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackPort.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

using test::Gzipped;
using test::HttpAnswer;
using test::LoopbackHttpServer;

// Two short timeouts let the closed port and the silent server fail within about half a second
// instead of the defaults.
const THttpTimeouts kQuick{std::chrono::milliseconds(500), std::chrono::milliseconds(400)};

// Returns everything after the blank line that ends the header block.
std::string bodyOf(const std::string& request)
{
    return request.substr(request.find("\r\n\r\n") + 4);
}

bool hasHeader(const std::string& request, const std::string& line)
{
    // Putting CR LF on both sides makes this match a whole header line, never a piece of a longer
    // line or the request line.
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// The error text read back as JSON: its errortext member, after checking the fixed members.
std::string errorTextOf(const std::string& reply, bool withCode)
{
    // The reply is parsed as JSON. The checks are non-fatal, so errortext is still returned for
    // the caller's own test. withCode says whether a "code" of -1 is expected; the POST JSON and
    // form errors carry it, the GET errors do not.
    const TVelJSon error{std::string_view(reply)};
    EXPECT_EQ(error.GetInt("errorcode"), 1) << reply;
    EXPECT_EQ(error.Has("code"), withCode) << reply;
    if (withCode) {
        EXPECT_EQ(error.GetInt("code"), -1) << reply;
    }
    return error.GetString("errortext");
}

TEST(HttpPostJson, PostsTheTextWithItsHeadersAndReturnsAnyAnswer)
{
    // Any HTTP status counts as success for HttpPostJson, including 400 and 500, and the body
    // comes back unchanged.
    for (const char* status : {"200 OK", "400 Bad Request", "500 Internal Server Error"}) {
        LoopbackHttpServer server(HttpAnswer(R"({"ok":"是"})", "", status));
        std::string reply;
        ASSERT_TRUE(HttpPostJson(server.Url("/api/send"), R"({"to":"张三"})", "Bearer k1", reply))
            << reply;
        EXPECT_EQ(reply, R"({"ok":"是"})");
        const std::string request = server.Request();
        EXPECT_EQ(request.rfind("POST /api/send HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_TRUE(hasHeader(request, "Content-Type: application/json;charset=UTF-8")) << request;
        EXPECT_TRUE(hasHeader(request, "Authorization: Bearer k1")) << request;
        EXPECT_EQ(bodyOf(request), R"({"to":"张三"})");
    }
}

TEST(HttpPostJson, AnswersAreInflatedAndDecodedByTheirCharset)
{
    // The body travels GBK-encoded and gzipped, with the charset named in quotes. The routine must
    // inflate it first and then decode it back to UTF-8.
    const std::string gbk = ToCodePage(R"({"msg":"发送成功"})", kCodePageGbk);
    LoopbackHttpServer server(HttpAnswer(
        Gzipped(gbk),
        "Content-Type: application/json; charset=\"GBK\"\r\nContent-Encoding: gzip\r\n"));
    std::string reply;
    ASSERT_TRUE(HttpPostJson(server.Url(), "{}", "", reply)) << reply;
    EXPECT_EQ(reply, R"({"msg":"发送成功"})");

    // Bytes that do not inflate, or are no text of the named charset: an error, not a garbled
    // reply.
    LoopbackHttpServer notGzip(HttpAnswer("\xFF\xFF", "Content-Encoding: gzip\r\n"));
    EXPECT_FALSE(HttpPostJson(notGzip.Url(), "{}", "", reply));
    EXPECT_EQ(errorTextOf(reply, true).rfind("Commit exception: [EZlibError]-", 0), 0u) << reply;
    LoopbackHttpServer notGbk(HttpAnswer("ok\x81", "Content-Type: text/plain; charset=GBK\r\n"));
    EXPECT_FALSE(HttpPostJson(notGbk.Url(), "{}", "", reply));
    EXPECT_EQ(errorTextOf(reply, true).rfind("Commit exception: [EConvertError]-", 0), 0u) << reply;
}

TEST(HttpPostJson, ALineBreakInTheAuthorizationSendsNothing)
{
    LoopbackHttpServer server(HttpAnswer("{}"));
    std::string reply;
    // CR LF inside the Authorization value would turn it into a second header line. The routine
    // fails with EHTTPError before connecting, so the server records no request.
    EXPECT_FALSE(HttpPostJson(server.Url(), "{}", "k\r\nX-Evil: 1", reply));
    EXPECT_EQ(errorTextOf(reply, true).rfind("Commit exception: [EHTTPError]-", 0), 0u) << reply;
    EXPECT_EQ(server.Request(), "");
}

TEST(HttpRoutines, AClosedPortAndASilentServerGiveTheErrorText)
{
    // The closed URL uses a port with no listener. The silent server, built with stall set,
    // accepts the connection but never answers.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    LoopbackHttpServer silent("", /*stall=*/true);
    for (const std::string& url : {closed, silent.Url()}) {
        std::string reply;
        EXPECT_FALSE(HttpPostJson(url, "{}", "", reply, kQuick));
        // The exact prefix fixes the JSON layout: "code" first, then "errorcode" with a space
        // after its colon.
        EXPECT_EQ(reply.rfind(R"({"code":-1,"errorcode": 1, "errortext": "Commit exception: )"
                              R"([ECurlError]-)",
                              0),
                  0u)
            << reply;
        // The result is unused; the call is made for its checks that the whole reply parses with
        // errorcode 1 and code -1.
        errorTextOf(reply, true);

        // Form posts report errors in the same text but without the "code" member.
        EXPECT_FALSE(HttpPostForm(url, {"a=1"}, reply, kQuick));
        EXPECT_EQ(
            reply.rfind(R"({"errorcode": 1, "errortext": "Commit exception: [ECurlError]-)", 0), 0u)
            << reply;
        EXPECT_FALSE(HttpGetDecoded(url, reply, kQuick));
        EXPECT_EQ(errorTextOf(reply, false).rfind("Commit exception: [ECurlError]-", 0), 0u);
        EXPECT_FALSE(HttpGetString(url, reply, kQuick));
        EXPECT_EQ(errorTextOf(reply, false).rfind("Commit exception: [ECurlError]-", 0), 0u);
    }
    std::string reply;
    EXPECT_FALSE(HttpGetString(silent.Url(), reply, kQuick));
    // Only the silent server exceeds the timeout, and its error text names it as "timed out".
    EXPECT_NE(reply.find("timed out"), std::string::npos) << reply;
}

TEST(HttpRoutines, QuotesAndLineBreaksInAMessageStayValidJson)
{
    // The quote, CR, LF and backslash are escaped so that the text parses back to the original
    // message, while the Chinese characters pass through unescaped.
    const std::string text = HttpErrorText(true, "ESocketError", "say \"no\"\r\n\\ 错误");
    EXPECT_EQ(text, R"({"code":-1,"errorcode": 1, "errortext": "Commit exception: )"
                    R"([ESocketError]-say \"no\"\r\n\\ 错误"})");
    EXPECT_EQ(errorTextOf(text, true), "Commit exception: [ESocketError]-say \"no\"\r\n\\ 错误");
    EXPECT_EQ(HttpErrorText(false, "E", "m"),
              R"({"errorcode": 1, "errortext": "Commit exception: [E]-m"})");
}

TEST(HttpPostForm, PostsTheFieldsUrlEncodedAndReturnsTheBytes)
{
    LoopbackHttpServer server(HttpAnswer("0,ok"));
    std::string reply;
    // Each field is split at its first '='. A space becomes '+', the UTF-8 bytes of 张三 become
    // percent codes, and the '&' and '=' inside a value are encoded so they cannot split fields. A
    // field with no '=' is sent as "empty=".
    ASSERT_TRUE(HttpPostForm(server.Url("/sms"), {"user=a b", "text=张三&1=2", "empty"}, reply))
        << reply;
    EXPECT_EQ(reply, "0,ok");
    const std::string request = server.Request();
    EXPECT_TRUE(hasHeader(request, "Content-Type: application/x-www-form-urlencoded")) << request;
    EXPECT_EQ(bodyOf(request), "user=a+b&text=%E5%BC%A0%E4%B8%89%261%3D2&empty=");
}

TEST(HttpGetDecoded, TheBodyIsUrlDecoded)
{
    // Decoding turns %3D into '=', '+' into a space and %E5%BC%A0 into 张, giving "code=0 ok张".
    LoopbackHttpServer server(HttpAnswer("code%3D0+ok%E5%BC%A0"));
    std::string reply;
    ASSERT_TRUE(HttpGetDecoded(server.Url("/short?u=1"), reply)) << reply;
    EXPECT_EQ(reply, "code=0 ok张");
    EXPECT_EQ(server.Request().rfind("GET /short?u=1 HTTP/1.1\r\n", 0), 0u);

    // A '%' with no two hex digits after it cannot be decoded and fails with EHTTPError.
    LoopbackHttpServer bad(HttpAnswer("100%"));
    EXPECT_FALSE(HttpGetDecoded(bad.Url(), reply));
    EXPECT_EQ(errorTextOf(reply, false).rfind("Commit exception: [EHTTPError]-", 0), 0u) << reply;
}

TEST(HttpGetString, BodyByCharsetAndStatusErrors)
{
    // The charset label gb2312 is also decoded, here from the GBK-encoded bytes.
    LoopbackHttpServer gbk(HttpAnswer(ToCodePage("余额:100", kCodePageGbk),
                                      "Content-Type: text/plain; charset=gb2312\r\n"));
    std::string body;
    ASSERT_TRUE(HttpGetString(gbk.Url(), body)) << body;
    EXPECT_EQ(body, "余额:100");

    // "GZIP" in capitals is still inflated, so the encoding name is matched without regard to
    // case.
    LoopbackHttpServer zipped(HttpAnswer(Gzipped("plain text"), "Content-Encoding: GZIP\r\n"));
    ASSERT_TRUE(HttpGetString(zipped.Url(), body)) << body;
    EXPECT_EQ(body, "plain text");

    // Unlike HttpPostJson, HttpGetString treats a 404 as failure, and the error text carries the
    // status line.
    LoopbackHttpServer missing(HttpAnswer("nope", "", "404 Not Found"));
    EXPECT_FALSE(HttpGetString(missing.Url(), body));
    EXPECT_EQ(errorTextOf(body, false),
              "Commit exception: [EIdHTTPProtocolException]-HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace marlox
