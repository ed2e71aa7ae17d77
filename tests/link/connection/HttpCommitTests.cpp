// HTTP task commits over loopback: the exact request on the wire, enciphered bodies, and answers
// that break the rules (status, Content-Length, closing, stalling).
#include <gtest/gtest.h>

#include <mutex>

#include "link/cipher/BlowFish.h"
#include "link/parcel/VelParcel.h"
#include "link/task/HttpTaskFrame.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "tests/support/TaskPeer.h"
#include "tests/link/task/TestBytes.h"

namespace marlox {
namespace {

using test::Bytes;
using test::LoopbackPeer;

// The key the server enciphers answers with and builds replies under; every commit below is given
// the same key, so both ends agree.
constexpr std::string_view kKey = "Mx7kQ2vLr9Tz4Wp8Nd3GhB";

// Each call seeds a fresh cipher, so enciphering the same bytes twice gives the same text, and a
// test can rebuild the exact body the server or client produced.
TBlowFish Fish()
{
    TBlowFish fish;
    fish.InitialiseString(kKey);
    return fish;
}

// The answer the server sends back: a success reply parcel under kKey. The tests compare the
// committed response with this image byte for byte.
std::string ReplyImage()
{
    TVelParcel reply(kKey);
    PutReplySuccess(reply);
    std::string image;
    reply.SaveToString(image);
    return image;
}

// The length-prefixed image of the test request, as the plug-in call hands it over.
std::string RequestText()
{
    TVelParcel p;
    p.SetCodePage(65001);
    p.PutIntegerGoods("TaskId", 1);
    std::string text;
    // Saved with its length in front, unlike the reply image, which is saved without one.
    p.SaveToStringWithLength(text);
    return text;
}

// Answers every post with a 200 carrying the reply image, enciphered when the post was.
class HttpTaskServer {
public:
    // The peer calls Serve for each accepted connection. peer_ is declared last, so it is built
    // after mutex_ and requests_ and torn down before them while its thread may still touch them.
    HttpTaskServer() : peer_([this](int fd) { Serve(fd); }) {}
    int Port() const { return peer_.Port(); }
    // Returns a copy taken under the lock, so the test can read while the server thread may still
    // append.
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve(int fd)
    {
        std::string pending;
        // Keeps answering on one connection for as long as requests come, so a kept-alive socket
        // gets one answer per post; pending holds bytes read past one request for the next.
        while (auto request = test::ReadHttpRequest(fd, pending)) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(*request);
            }
            std::string body = ReplyImage();
            // The X_Packeting header is how the server tells an enciphered post from a plain one,
            // and it answers in kind.
            if (request->find("X_Packeting: Yes") != std::string::npos) {
                std::string cipher;
                Fish().EncMemoryToAnsiString(body.data(), body.size(), cipher, 0);
                body = cipher;
            }
            test::SendBytes(fd, BuildHttpTaskAnswer(200, "OK", Bytes(body)));
        }
    }

    std::mutex mutex_;
    std::vector<std::string> requests_;
    LoopbackPeer peer_;
};

TEST(HttpCommit, PlainPostCarriesTheImageBehindTheHead)
{
    HttpTaskServer server;
    std::string response;
    int index = 0, length = 0;
    // Both flags false: a plain post and a plain answer. The 30 reappears as the X_Timeout header.
    ASSERT_TRUE(CommitHttpTaskToHost("127.0.0.1", server.Port(), RequestText(), false, false, kKey,
                                     30, response, index, length))
        << response;
    EXPECT_EQ(index, 1);
    EXPECT_EQ(response, ReplyImage());
    // The reported length matches the response handed back.
    EXPECT_EQ(static_cast<std::size_t>(length), response.size());

    ASSERT_EQ(server.Requests().size(), 1u);
    // The exact bytes expected on the wire. The head names Connection: Keep-Alive twice and the
    // _nr content type, and the task-id image follows the blank line. Content-Length counts only
    // that body.
    EXPECT_EQ(server.Requests()[0], "POST / HTTP/1.1\r\n"
                                    "Connection: Keep-Alive\r\n"
                                    "Host: 127.0.0.1:" +
                                        std::to_string(server.Port()) +
                                        "\r\n"
                                        "Content-Length: 52\r\n"
                                        "Content-Type: application/tamber_nr\r\n"
                                        "Connection: Keep-Alive\r\n"
                                        "X_Timeout: 30\r\n"
                                        "\r\n" +
                                        test::kTaskIdImage);
}

TEST(HttpCommit, EncipheredPostAndAnswer)
{
    HttpTaskServer server;
    std::string response;
    int index = 0, length = 0;
    // Both flags true: the post is enciphered and an enciphered answer is expected back.
    ASSERT_TRUE(CommitHttpTaskToHost("127.0.0.1", server.Port(), RequestText(), true, true, kKey,
                                     30, response, index, length))
        << response;
    // The response comes back deciphered, equal to the plain reply image.
    EXPECT_EQ(response, ReplyImage());

    std::string cipher;
    // The expected body is the task-id image enciphered by a freshly seeded cipher, matching what
    // the client sent.
    Fish().EncMemoryToAnsiString(test::kTaskIdImage.data(), test::kTaskIdImage.size(), cipher, 0);
    // Unlike the plain post, the content type loses its _nr suffix and X_Packeting: Yes is added.
    EXPECT_EQ(server.Requests().at(0), "POST / HTTP/1.1\r\n"
                                       "Connection: Keep-Alive\r\n"
                                       "Host: 127.0.0.1:" +
                                           std::to_string(server.Port()) +
                                           "\r\n"
                                           "Content-Length: 56\r\n"
                                           "Content-Type: application/tamber\r\n"
                                           "X_Packeting: Yes\r\n"
                                           "Connection: Keep-Alive\r\n"
                                           "X_Timeout: 30\r\n"
                                           "\r\n" +
                                           cipher);
}

// Counts pool records for this port that are still connected, to see whether a failed commit left
// its socket in the pool.
int OpenPooledSockets(int port)
{
    int n = 0;
    for (const auto& r : GlobalSocketPool().SocketRecords())
        if (r.Port == port && r.Connected)
            ++n;
    return n;
}

TEST(HttpCommit, AnswersThatBreakTheRules)
{
    // Builds a server that sends the same fixed bytes in reply to every request on a connection.
    auto answering = [](std::string answer) {
        return [answer](int fd) {
            std::string pending;
            while (test::ReadHttpRequest(fd, pending))
                test::SendBytes(fd, answer);
        };
    };
    // code is the number in the "Error code: N" response, text is the thread's own error text, and
    // timeout is passed to both runs. Only the 404 answer leaves the socket pooled; every other
    // case reports code 6 and drops it.
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        int timeout;
        int code;
        std::string text;
        bool pooled;  // the socket stays open in the pool afterwards
    } cases[] = {
        {"404", answering("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"), 30, 2,
         "Unusual http code 404 received.", true},
        {"chunked", answering("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"), 30,
         6, "No content-length field found.", false},
        {"abc", answering("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n"), 30, 6,
         "Invalid content-length field to convert: abc", false},
        {"negative", answering("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"), 30, 6,
         "Invalid content-length field: -1", false},
        {"closes",
         [](int fd) {
             // The "closes" peer reads one request and returns without answering, which ends the
             // connection.
             std::string pending;
             test::ReadHttpRequest(fd, pending);
         },
         30, 6, "Error on receiving data block.", false},
        {"stalls",
         [](int fd) {
             std::string pending;
             // The "stalls" peer holds the connection silent until the client closes it; its
             // 1-second timeout keeps the case short.
             if (test::ReadHttpRequest(fd, pending))
                 test::WaitForClose(fd);
         },
         1, 6, "Timeout on receiving response.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own peer and port, so pooled-socket counts from one case cannot leak
        // into the next.
        LoopbackPeer peer(c.serve);

        // Through the routine: the code and what becomes of the socket.
        std::string response;
        int index = 0, length = 0;
        EXPECT_FALSE(CommitHttpTaskToHost("127.0.0.1", peer.Port(), RequestText(), false, false,
                                          kKey, c.timeout, response, index, length));
        EXPECT_EQ(response, "Error code: " + std::to_string(c.code));
        EXPECT_EQ(OpenPooledSockets(peer.Port()), c.pooled ? 1 : 0);
        // Empties the pool for this port so the thread run below starts without a pooled socket.
        GlobalSocketPool().FreeAndCloseSockets("127.0.0.1", peer.Port());

        // The thread itself: the text.
        THttpContext context;
        context.Socket = GlobalSocketPool().CreateSocket("127.0.0.1", peer.Port(), 8);
        ASSERT_NE(context.Socket, kNoSocket);
        // A single zero byte goes in front of the request text handed to the thread.
        context.RequestData = std::string(1, '\0') + RequestText();
        context.Timeout = c.timeout;
        context.HostIP = "127.0.0.1";
        context.HostPort = peer.Port();
        // Runs the thread body on this thread, so the context holds its error code and text as
        // soon as the call returns.
        THttpCommitThread(context).Execute();
        TSocketPool::ReleaseSocket(context.Socket);
        EXPECT_EQ(context.ErrorCode, c.code);
        EXPECT_EQ(context.ErrorText, c.text);
    }
}

TEST(HttpCommit, NoListener)
{
    int deadPort = 0;
    {
        // The peer is destroyed at the end of the block, so its port no longer has a listener.
        LoopbackPeer gone([](int) {});
        deadPort = gone.Port();
    }
    std::string response;
    int index = 0, length = 0;
    EXPECT_FALSE(CommitHttpTaskToHost("127.0.0.1", deadPort, RequestText(), false, false, kKey, 5,
                                      response, index, length));
    // A failed connect yields this text rather than an "Error code: N" string.
    EXPECT_EQ(response, "Connect to host fails.");
}

}  // namespace
}  // namespace marlox
