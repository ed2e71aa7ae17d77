// The socket component on loopback: connect in both modes with the events in order and on the
// owner thread, the results of sends and receives when not connected, a full send buffer, the
// peer closing or resetting, error handlers that cancel the exception, the settings while
// active, the claim, and the Windows Sockets codes of errno values.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/socket/ClientSocket.h"
#include "tests/support/LoopbackSockets.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::Fd;
using test::LoopbackServer;

// Records the component's events by name, with the thread each ran on.
struct EventLog {
    // Event names in the order they fired; threads holds the matching thread id at the same index.
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    // Each error event with its code as it arrived, before the handler changes it.
    std::vector<std::pair<TBErrorEvent, int>> errors;
    int cancelCode = -1;  // >= 0: the error handler sets the code to this

    void Attach(TBClientSocket& s)
    {
        // note makes a handler that records its fixed name and the current thread; the component
        // and socket it is passed go unused.
        auto note = [this](const char* name) {
            return [this, name](TBClientSocket&, TBCustomWinSocket&) {
                names.emplace_back(name);
                threads.push_back(std::this_thread::get_id());
            };
        };
        s.OnLookup = note("lookup");
        s.OnConnecting = note("connecting");
        s.OnConnect = note("connect");
        s.OnDisconnect = note("disconnect");
        s.OnRead = note("read");
        s.OnWrite = note("write");
        // The code comes by reference; the tests below show that setting it to 0 stops the
        // exception the component would raise.
        s.OnError = [this](TBClientSocket&, TBCustomWinSocket&, TBErrorEvent e, int& code) {
            errors.emplace_back(e, code);
            if (cancelCode >= 0)
                code = cancelCode;
        };
    }
    bool Has(const std::string& name) const
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

class SocketComponentTest : public ::testing::Test {
protected:
    std::shared_ptr<TPlainEventQueue> queue_ = std::make_shared<TPlainEventQueue>();

    // Pumps the shared queue on the test thread until done holds or the hang guard runs out;
    // events the component posts run inside this call, on this thread.
    bool RunUntil(const std::function<bool()>& done)
    {
        return queue_->RunUntil(done, std::chrono::milliseconds(test::kHangGuard));
    }

    // A non-blocking component connected to `server` (its events recorded in `log`).
    std::unique_ptr<TBClientSocket> Connected(LoopbackServer& server, EventLog& log)
    {
        // The component posts its events to queue_, so none fire until the queue is run.
        auto s = std::make_unique<TBClientSocket>(queue_);
        log.Attach(*s);
        s->SetAddress(test::kLoopback);
        s->SetPort(server.Port());
        s->Open();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only compile in functions
        // returning void.
        EXPECT_TRUE(RunUntil([&] { return s->Active(); }));
        return s;
    }
};

TEST_F(SocketComponentTest, NonBlockingOpenResolvesOffTheOwnerThreadAndFiresEventsInOrder)
{
    LoopbackServer server;
    EventLog log;
    TBClientSocket s(queue_);
    log.Attach(s);
    // A host name, unlike SetAddress, needs a lookup, which is why Open returns before the
    // component is active.
    s.SetHost("localhost");
    s.SetPort(server.Port());
    s.Open();
    EXPECT_FALSE(s.Active());  // the lookup and the connect end later
    EXPECT_EQ(s.Socket().LookupState(), TLookupState::lsLookupAddress);
    ASSERT_TRUE(RunUntil([&] { return s.Active(); }));
    // The write notification follows the connect; waiting for it as well settles the full list
    // checked next.
    ASSERT_TRUE(RunUntil([&] { return log.Has("write"); }));
    EXPECT_EQ(log.names, (std::vector<std::string>{"lookup", "connecting", "connect", "write"}));
    // Although the name is resolved on another thread, every event runs on the thread that pumps
    // the queue.
    for (std::thread::id id : log.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(s.Socket().RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(s.Socket().RemotePort(), server.Port());
    EXPECT_EQ(s.Socket().LocalAddress(), "127.0.0.1");
    EXPECT_GT(s.Socket().LocalPort(), 0);
}

TEST_F(SocketComponentTest, BlockingOpenConnectsAtOnceWithNagleOff)
{
    LoopbackServer server;
    EventLog log;
    TBClientSocket s(queue_);
    log.Attach(s);
    // Blocking mode clears the asynchronous styles; Open connects before it returns, firing its
    // events during the call.
    s.SetClientType(TClientType::ctBlocking);
    EXPECT_EQ(s.Socket().ASyncStyles(), 0);
    s.SetAddress(test::kLoopback);
    s.SetPort(server.Port());
    s.Open();
    EXPECT_TRUE(s.Active());
    EXPECT_EQ(log.names, (std::vector<std::string>{"lookup", "connecting", "connect"}));
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ::getsockopt(s.Socket().SocketHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &length);
    EXPECT_EQ(nodelay, 1);

    EXPECT_EQ(s.Socket().SendText("abc"), 3);
    char got[3] = {};
    ASSERT_TRUE(test::WaitReadable(server.Connection(0)));
    EXPECT_EQ(::recv(server.Connection(0), got, 3, 0), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
}

TEST_F(SocketComponentTest, NotConnectedSocketAnswersWithoutThrowing)
{
    TBClientWinSocket s(TBCustomWinSocket::kInvalidSocket, queue_);
    char byte = 0;
    // Sending answers -2 when not connected, unlike -1 for a full buffer; receiving answers 0, and
    // the local port is -1 while the remote port is 0.
    EXPECT_EQ(s.SendBuf(&byte, 1), -2);
    EXPECT_EQ(s.ReceiveBuf(&byte, 1), 0);
    EXPECT_EQ(s.ReceiveLength(), 0);
    EXPECT_EQ(s.LocalAddress(), "");
    EXPECT_EQ(s.LocalPort(), -1);
    EXPECT_EQ(s.RemoteAddress(), "");
    EXPECT_EQ(s.RemotePort(), 0);
}

TEST_F(SocketComponentTest, FullSendBufferAnswersMinusOneAndStaysConnected)
{
    LoopbackServer server;
    EventLog log;
    auto s = Connected(server, log);
    const std::string block(65536, 'x');
    int result = 0;
    // Each call tries 64 KiB; the loop stops at the first negative result, or after 10000 blocks
    // if the buffers never fill.
    for (int i = 0; i < 10000 && result >= 0; ++i)
        result = s->Socket().SendBuf(block.data(), static_cast<int>(block.size()));
    // -1 means the send would block: it raises no error event and the connection stays.
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(s->Socket().Connected());
    EXPECT_TRUE(log.errors.empty());

    // Once the peer reads, the write notification comes again.
    log.names.clear();
    char buffer[65536];
    // MSG_DONTWAIT makes recv fail once nothing is left instead of blocking, which ends the loop.
    while (::recv(server.Connection(0), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    EXPECT_TRUE(RunUntil([&] { return log.Has("write"); }));
}

TEST_F(SocketComponentTest, ReadNotificationComesOncePerReceive)
{
    LoopbackServer server;
    EventLog log;
    auto s = Connected(server, log);
    log.names.clear();
    ASSERT_EQ(::send(server.Connection(0), "hello", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(RunUntil([&] { return log.Has("read"); }));
    EXPECT_EQ(s->Socket().ReceiveLength(), 5);
    ASSERT_EQ(::send(server.Connection(0), "again", 5, MSG_NOSIGNAL), 5);
    // This gives the poll time to report the second five bytes; it must not, while the first are
    // still unread.
    queue_->WaitForEvents(50ms);
    EXPECT_EQ(std::count(log.names.begin(), log.names.end(), "read"), 1);  // not read yet
    // One ReceiveText takes both sends together.
    EXPECT_EQ(s->Socket().ReceiveText(), "helloagain");
    char byte = 0;
    // -1 means nothing waits, whereas 0 means the peer closed, as the next test shows.
    EXPECT_EQ(s->Socket().ReceiveBuf(&byte, 1), -1);  // nothing waits
}

TEST_F(SocketComponentTest, PeerCloseEndsInDisconnectAfterTheLastBytes)
{
    LoopbackServer server;
    EventLog log;
    auto s = Connected(server, log);
    ASSERT_EQ(::send(server.Connection(0), "tail", 4, MSG_NOSIGNAL), 4);
    // The server end closes with "tail" still unread on the client.
    server.ConnectionFd(0).Reset();
    ASSERT_TRUE(RunUntil([&] { return log.Has("read"); }));
    queue_->WaitForEvents(50ms);
    EXPECT_TRUE(s->Active());  // the bytes wait; the close comes after them
    EXPECT_EQ(s->Socket().ReceiveText(), "tail");
    char byte = 0;
    // With the bytes taken, a receive of 0 reports the peer's close.
    EXPECT_EQ(s->Socket().ReceiveBuf(&byte, 1), 0);
    // The close then disconnects the component, which drops its handle.
    ASSERT_TRUE(RunUntil([&] { return !s->Active(); }));
    EXPECT_EQ(log.names.back(), "disconnect");
    EXPECT_EQ(s->Socket().SocketHandle(), TBCustomWinSocket::kInvalidSocket);
}

// A worker thread takes the bytes as they come (as the keep-alive receiver does), often before
// the poll thread looks at how many wait: that is no close, and the connection stays.
TEST_F(SocketComponentTest, BytesTakenByAnotherThreadFirstAreNoClose)
{
    LoopbackServer server;
    EventLog log;
    auto s = Connected(server, log);
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    // Loops on ReceiveBuf through the same socket the component watches, counting the calls that
    // got bytes.
    std::thread reader([&] {
        char buffer[64];
        while (!stop.load())
            if (s->Socket().ReceiveBuf(buffer, sizeof buffer) > 0)
                ++taken;
    });
    constexpr int kBytes = 3000;
    // One byte per round, with the queue processed between sends so that read notifications are
    // handled while the reader races; the loop leaves early if the component disconnects.
    for (int i = 0; i < kBytes && s->Active(); ++i) {
        ASSERT_EQ(::send(server.Connection(0), "x", 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(100us);
        queue_->ProcessEvents();
    }
    queue_->WaitForEvents(20ms);
    stop.store(true);
    reader.join();
    EXPECT_TRUE(s->Active());
    EXPECT_FALSE(log.Has("disconnect"));
    // The reader must have taken bytes, or the race under test never happened.
    EXPECT_GT(taken.load(), 0);
}

TEST_F(SocketComponentTest, ReceiveErrorCancelledByTheHandlerDisconnectsWithoutThrowing)
{
    LoopbackServer server;
    EventLog log;
    // The handler clears every code to 0, which cancels the exceptions.
    log.cancelCode = 0;
    TBClientSocket s(queue_);
    log.Attach(s);
    s.SetClientType(TClientType::ctBlocking);
    s.SetAddress(test::kLoopback);
    s.SetPort(server.Port());
    s.Open();
    ASSERT_TRUE(s.Active());
    // The server resets the connection rather than closing it in order; the sleep lets the reset
    // reach the client.
    test::ResetAndClose(server.ConnectionFd(0));
    std::this_thread::sleep_for(20ms);
    char byte = 0;
    // With the error cancelled, the receive answers -1 instead of throwing, yet the connection
    // still ends.
    EXPECT_EQ(s.Socket().ReceiveBuf(&byte, 1), -1);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], std::make_pair(TBErrorEvent::eeReceive, wsa::kConnectionReset));
    EXPECT_FALSE(s.Socket().Connected());
    EXPECT_FALSE(s.Active());
}

TEST_F(SocketComponentTest, SendErrorThrowsUnlessCancelledAndNeverRaisesSigpipe)
{
    LoopbackServer server;
    TBClientSocket s(queue_);
    EventLog log;
    log.Attach(s);
    s.SetClientType(TClientType::ctBlocking);
    s.SetAddress(test::kLoopback);
    s.SetPort(server.Port());
    s.Open();
    test::ResetAndClose(server.ConnectionFd(0));
    std::this_thread::sleep_for(20ms);
    const std::string block(4096, 'x');
    // Up to 100 sends of 4 KiB each; one fails once the reset is seen, and without cancelling it
    // throws. A raised SIGPIPE would by default end the process, so reaching the catch shows that
    // none was raised.
    try {
        for (int i = 0; i < 100; ++i)
            s.Socket().SendBuf(block.data(), static_cast<int>(block.size()));
        FAIL() << "no error";
    } catch (const ESocketError& e) {
        // The message names the API call and the Windows Sockets code of the reset.
        EXPECT_NE(std::string(e.what()).find("on API 'send'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("(10054)"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(s.Socket().Connected());
    // After the throw the socket is no longer connected, so sending answers -2.
    EXPECT_EQ(s.Socket().SendBuf(block.data(), 1), -2);
}

TEST_F(SocketComponentTest, FailingSendOnAWorkerFiresTheErrorThereAndTheDisconnectOnTheOwner)
{
    LoopbackServer server;
    EventLog log;
    log.cancelCode = 0;
    auto s = Connected(server, log);
    test::ResetAndClose(server.ConnectionFd(0));
    std::this_thread::sleep_for(20ms);
    std::thread::id errorThread;
    // This replaces the handler set by Attach, so log.errors stays empty; it records its own
    // thread and cancels.
    s->OnError = [&](TBClientSocket&, TBCustomWinSocket&, TBErrorEvent, int& code) {
        errorThread = std::this_thread::get_id();
        code = 0;
    };
    std::thread::id worker;
    int last = 0;
    std::thread sender([&] {
        worker = std::this_thread::get_id();
        const std::string block(4096, 'x');
        // The loop stops once a send answers -2, meaning the connection has already been dropped.
        for (int i = 0; i < 100 && last != -2; ++i)
            last = s->Socket().SendBuf(block.data(), static_cast<int>(block.size()));
    });
    sender.join();
    EXPECT_EQ(last, -2);
    // The error handler runs on the worker that made the failing call.
    EXPECT_EQ(errorThread, worker);
    ASSERT_TRUE(RunUntil([&] { return log.Has("disconnect"); }));
    // The disconnect, by contrast, is posted and runs on the owner thread when the queue is
    // pumped.
    EXPECT_EQ(log.threads.back(), std::this_thread::get_id());
    EXPECT_FALSE(s->Active());
}

TEST_F(SocketComponentTest, RefusedConnectReportsItsCodeAndThrowsOnTheOwnerUnlessCancelled)
{
    test::RefusingPort refusing;
    // The first round does not cancel (-1); the second clears the code (0).
    for (int cancel : {-1, 0}) {
        EventLog log;
        log.cancelCode = cancel;
        std::vector<std::string> thrown;
        // Exceptions from event processing are collected here, so the uncancelled round's
        // exception can be checked.
        queue_->SetExceptionHandler(
            [&](const std::exception& e) { thrown.emplace_back(e.what()); });
        TBClientSocket s(queue_);
        log.Attach(s);
        s.SetAddress(test::kLoopback);
        s.SetPort(refusing.Port());
        s.Open();
        ASSERT_TRUE(RunUntil([&] { return !log.errors.empty(); }));
        // A further pass lets anything posted after the error event run, so thrown is complete
        // before the checks.
        queue_->ProcessEvents();
        EXPECT_EQ(log.errors[0], std::make_pair(TBErrorEvent::eeConnect, wsa::kConnectionRefused));
        if (cancel < 0)
            EXPECT_EQ(thrown, std::vector<std::string>{"Asynchronous socket error 10061"});
        else
            EXPECT_TRUE(thrown.empty());
        EXPECT_FALSE(s.Active());
    }
}

TEST_F(SocketComponentTest, OpenWithoutAddressAndOpenTwice)
{
    // Non-blocking: the error event with 1110 first; the exception unless it clears the code.
    for (int cancel : {-1, 0}) {
        EventLog log;
        log.cancelCode = cancel;
        TBClientSocket s(queue_);
        log.Attach(s);
        if (cancel < 0) {
            // The inner try checks the message and rethrows, so EXPECT_THROW still sees the type.
            EXPECT_THROW(
                {
                    try {
                        s.Open();
                    } catch (const ESocketError& e) {
                        EXPECT_STREQ(e.what(), "No address specified");
                        throw;
                    }
                },
                ESocketError);
        } else {
            EXPECT_NO_THROW(s.Open());
        }
        // Either way exactly one lookup error fires and no socket handle is made.
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_EQ(log.errors[0], std::make_pair(TBErrorEvent::eeLookup, wsa::kNoAddress));
        EXPECT_EQ(s.Socket().SocketHandle(), TBCustomWinSocket::kInvalidSocket);
    }

    LoopbackServer server;
    EventLog log;
    auto s = Connected(server, log);
    try {
        // Opening the socket again while it is connected throws.
        s->Socket().Open("", test::kLoopback, "", server.Port(), true);
        FAIL();
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Socket already open");
    }
}

TEST_F(SocketComponentTest, SettingsWhileActive)
{
    LoopbackServer server;
    EventLog log;
    TBClientSocket s(queue_);
    s.SetHost("LocalHost");
    s.SetPort(server.Port());
    s.Open();
    ASSERT_TRUE(RunUntil([&] { return s.Active(); }));
    // A host differing only in case counts as no change: no exception, and the stored host keeps
    // its first spelling.
    EXPECT_NO_THROW(s.SetHost("localhost"));
    EXPECT_EQ(s.Host(), "LocalHost");
    EXPECT_NO_THROW(s.SetPort(server.Port()));
    // Each real change while active throws, a switch to blocking included.
    for (auto change :
         std::vector<std::function<void()>>{[&] { s.SetHost("example"); }, [&] { s.SetPort(1); },
                                            [&] { s.SetClientType(TClientType::ctBlocking); }}) {
        try {
            change();
            ADD_FAILURE() << "no exception";
        } catch (const ESocketError& e) {
            EXPECT_STREQ(e.what(), "Can't change value while socket is active");
        }
    }
    s.Close();
    EXPECT_FALSE(s.Active());
    EXPECT_NO_THROW(s.SetHost("example"));
}

TEST_F(SocketComponentTest, ClaimAndNameLookups)
{
    TBClientWinSocket s(TBCustomWinSocket::kInvalidSocket, queue_);
    // The first claim succeeds; a second fails until SetInUse(false) releases the claim.
    EXPECT_TRUE(s.TryToUse());
    EXPECT_FALSE(s.TryToUse());
    s.SetInUse(false);
    EXPECT_TRUE(s.TryToUse());

    // A dotted address resolves to itself in network byte order; an unresolvable name gives
    // address 0, and an unknown service gives port 0.
    EXPECT_EQ(TBCustomWinSocket::LookupName("127.0.0.1").s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(TBCustomWinSocket::LookupName("no-such-host.invalid").s_addr, 0u);
    EXPECT_EQ(TBCustomWinSocket::LookupService("no-such-service"), 0);
}

TEST_F(SocketComponentTest, StreamIsSentWholeThenDropped)
{
    LoopbackServer server;
    EventLog log;
    auto s = Connected(server, log);
    // Three whole pieces plus 17 bytes make the last piece partial; the pattern i*7 makes a
    // reordered or lost piece show in the comparison.
    std::string payload(3 * TBCustomWinSocket::kStreamPiece + 17, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    // The stream is handed over; once it has all been sent, the connection is dropped.
    EXPECT_TRUE(s->Socket().SendStreamThenDrop(std::make_unique<std::istringstream>(payload)));
    std::string got;
    char buffer[4096];
    const int peer = server.Connection(0);
    // Reads until the peer is no longer readable or recv reports the close.
    while (test::WaitReadable(peer)) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, payload);
    ASSERT_TRUE(RunUntil([&] { return !s->Active(); }));
    EXPECT_TRUE(log.Has("disconnect"));
}

TEST(SocketErrorsTest, ErrnoValuesBecomeWindowsSocketsCodes)
{
    const std::pair<int, int> cases[] = {
        {EWOULDBLOCK, 10035},  {EINPROGRESS, 10035},  {ECONNRESET, 10054},   {EPIPE, 10054},
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {EHOSTUNREACH, 10065}, {ENOTCONN, 10057},
        {EADDRINUSE, 10048},   {ECONNABORTED, 10053},
    };
    for (auto [error, code] : cases) {
        EXPECT_EQ(WinSocketCode(error), code) << error;
        // The text tells the code's condition, whichever errno value brought it.
        const TSocketFault fault = FaultOfErrno(error);
        EXPECT_EQ(fault.Code, code) << error;
        // Codes 10035 and 10054 each come from two errno values, and their text is that of
        // EWOULDBLOCK or ECONNRESET, so EINPROGRESS and EPIPE get that text too.
        const int own = code == 10035 ? EWOULDBLOCK : code == 10054 ? ECONNRESET : error;
        EXPECT_EQ(fault.Text, std::strerror(own)) << error;
    }
    EXPECT_EQ(FaultOfErrno(EPIPE).Text, "Connection reset by peer");
    // The full text joins the condition, the code in parentheses and the API name.
    EXPECT_EQ(WinSocketErrorText({10061, "Connection refused"}, "connect"),
              "Windows socket error: Connection refused (10061), on API 'connect'");
    EXPECT_EQ(AsyncSocketErrorText(10054), "Asynchronous socket error 10054");
}

TEST(SocketComponentLifetime, TwoSocketsOneDestroyedTheOtherStillWorks)
{
    auto queue = std::make_shared<TPlainEventQueue>();
    LoopbackServer server;
    auto first = std::make_unique<TBClientSocket>(queue);
    TBClientSocket second(queue);
    for (TBClientSocket* s : {first.get(), &second}) {
        s->SetAddress(test::kLoopback);
        s->SetPort(server.Port());
        s->Open();
    }
    // Both components share one queue, so pumping it drives both connects.
    ASSERT_TRUE(queue->RunUntil([&] { return first->Active() && second.Active(); }, 10s));
    first.reset();
    queue->ProcessEvents();  // events posted for the destroyed one are dropped
    // The remaining component still sends on its own connection.
    EXPECT_EQ(second.Socket().SendText("ok"), 2);
}

}  // namespace
}  // namespace marlox
