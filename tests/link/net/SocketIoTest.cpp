/*
 * Exercises the socket I/O helpers over real loopback TCP connections. Connect opens the client
 * through a TSocketPool and takes the server end from accept4. SendAll, ReceiveExactly,
 * ReceiveAvailable and ReceiveWhenReady are run against peers that read, stall, close, reset or
 * stay silent. Each test checks the IoResult status and its byte count, which stays meaningful
 * after a partial transfer. Where both ends must make progress at once, one side runs on its own
 * thread.
 */
#include "link/net/SocketIo.h"

#include <sys/socket.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/LoopbackSockets.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::Fd;
using test::kHangGuard;

// Both ends of one TCP connection over loopback.
struct Pair {
    Fd client;
    Fd server;
};

// A bufferSize of 0 keeps the pool's default socket buffers. A positive value shrinks both the
// send and receive buffers so that large transfers split into many pieces.
Pair Connect(int bufferSize = 0)
{
    int port = 0;
    Fd listener = test::BoundSocket(4, port);
    TSocketPool pool;
    if (bufferSize > 0) {
        pool.SetSendBufferSize(bufferSize);
        pool.SetReceiveBufferSize(bufferSize);
    }
    Pair pair;
    pair.client = Fd(pool.CreateSocket(test::kLoopback, port, 0));
    // The client's connect completes against the listening socket's backlog, so accepting
    // afterwards on the same thread does not block.
    pair.server = Fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (pair.client.Get() < 0 || pair.server.Get() < 0)
        throw std::runtime_error("loopback connection failed");
    return pair;
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

TEST(SocketIoDeadline, ExpiryAndOverflow)
{
    EXPECT_TRUE(Deadline::After(0ms).Expired());
    EXPECT_TRUE(Deadline::After(-5ms).Expired());
    EXPECT_EQ(Deadline::After(-5ms).Remaining(), 0ms);
    EXPECT_FALSE(Deadline::Never().Expired());
    EXPECT_GT(Deadline::After(1h).Remaining(), 59min);
    // A huge time-out must not overflow the clock (the sanitizer would stop here).
    EXPECT_EQ(Deadline::After(std::chrono::milliseconds::max()).At(), Deadline::Never().At());
}

TEST(SocketIoSend, LargeBufferArrivesWholeAndInOrder)
{
    Pair pair = Connect(16384);  // small buffers force many partial sends and waits
    // The extra 17 bytes keep the size off any multiple of the buffer size, so the last piece is a
    // short one.
    const std::string data = Pattern(3 * 1024 * 1024 + 17);
    std::string received(data.size(), '\0');
    IoResult read;
    // The reader must run alongside SendAll. With 16 KiB buffers the send can only finish as the
    // other end drains it.
    std::thread reader([&] {
        read = ReceiveExactly(pair.server.Get(), received.data(), received.size(),
                              Deadline::After(kHangGuard));
    });
    IoResult sent = SendAll(pair.client.Get(), data, Deadline::After(kHangGuard));
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(sent.bytes, data.size());
    EXPECT_TRUE(read);
    EXPECT_EQ(read.bytes, data.size());
    EXPECT_TRUE(received == data);
}

TEST(SocketIoSend, PeerThatStopsReadingTimesOutWithPartialCount)
{
    Pair pair = Connect(8192);
    const std::string data = Pattern(8 * 1024 * 1024);
    // Nothing reads the server end, so once the 8 KiB buffers fill the send stalls. The 50 ms
    // deadline then ends it, and the result reports what the kernel had already taken.
    IoResult sent = SendAll(pair.client.Get(), data, Deadline::After(50ms));
    EXPECT_EQ(sent.status, IoStatus::TimedOut);
    EXPECT_GT(sent.bytes, 0u);
    EXPECT_LT(sent.bytes, data.size());
}

TEST(SocketIoSend, ClosedPeerFailsWithoutSignal)
{
    Pair pair = Connect();
    test::ResetAndClose(pair.server);
    // Waiting until the reset is visible at the client makes the send meet a dead connection
    // instead of racing the reset.
    ASSERT_TRUE(test::WaitReadable(pair.client.Get()));
    // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test program.
    IoResult sent = SendAll(pair.client.Get(), Pattern(1 << 20), Deadline::After(kHangGuard));
    EXPECT_EQ(sent.status, IoStatus::PeerClosed);
    EXPECT_NE(sent.error, 0);
}

TEST(SocketIoReceive, AssemblesPiecesAndReportsShortAndSilentPeers)
{
    {
        Pair pair = Connect();
        const std::string data = Pattern(300);
        // One byte per send means the receiver may have to join many small pieces within a single
        // call.
        std::thread writer([&] {
            for (char byte : data)
                SendAll(pair.server.Get(), &byte, 1, Deadline::After(kHangGuard));
        });
        std::string got(data.size(), '\0');
        IoResult read =
            ReceiveExactly(pair.client.Get(), got.data(), got.size(), Deadline::After(kHangGuard));
        writer.join();
        EXPECT_TRUE(read);
        EXPECT_EQ(got, data);
    }
    {
        Pair pair = Connect();
        ASSERT_TRUE(SendAll(pair.server.Get(), "abc", Deadline::After(1s)));
        // Closing the server end after "abc" gives an orderly end. Asking for 8 bytes yields the 3
        // that arrived, then PeerClosed with bytes set to 3.
        pair.server.Reset();
        char got[8];
        IoResult read =
            ReceiveExactly(pair.client.Get(), got, sizeof got, Deadline::After(kHangGuard));
        EXPECT_EQ(read.status, IoStatus::PeerClosed);
        EXPECT_EQ(read.bytes, 3u);
        EXPECT_EQ(std::string(got, 3), "abc");
    }
    {
        Pair pair = Connect();
        char got[4];
        IoResult read = ReceiveExactly(pair.client.Get(), got, sizeof got, Deadline::After(20ms));
        EXPECT_EQ(read.status, IoStatus::TimedOut);
        EXPECT_EQ(read.bytes, 0u);
    }
}

TEST(SocketIoReceive, StopTokenEndsAnEndlessWait)
{
    Pair pair = Connect();
    std::stop_source stop;
    // The stop may come before or during the wait. Either way, the endless wait ends as Cancelled.
    std::thread stopper([&] { stop.request_stop(); });
    char got[4];
    IoResult read =
        ReceiveExactly(pair.client.Get(), got, sizeof got, Deadline::Never(), stop.get_token());
    stopper.join();
    EXPECT_EQ(read.status, IoStatus::Cancelled);

    std::string out;
    EXPECT_EQ(ReceiveAvailable(pair.client.Get(), out, Deadline::Never(), stop.get_token()).status,
              IoStatus::Cancelled);
}

TEST(SocketIoReceive, AvailableAppendsWhatIsWaitingThenSeesTheEnd)
{
    Pair pair = Connect();
    // out starts non-empty to show that the calls append. The timed-out call adds nothing, as the
    // later "xabc" shows.
    std::string out = "x";
    EXPECT_EQ(ReceiveAvailable(pair.client.Get(), out, Deadline::After(20ms)).status,
              IoStatus::TimedOut);

    ASSERT_TRUE(SendAll(pair.server.Get(), "abc", Deadline::After(1s)));
    IoResult read = ReceiveAvailable(pair.client.Get(), out, Deadline::After(kHangGuard));
    EXPECT_TRUE(read);
    EXPECT_EQ(read.bytes, 3u);
    EXPECT_EQ(out, "xabc");

    ASSERT_TRUE(SendAll(pair.server.Get(), "de", Deadline::After(1s)));
    pair.server.Reset();
    ASSERT_TRUE(test::WaitReadable(pair.client.Get()));
    // Bytes that came before the end are delivered first; the end is reported on the next call.
    std::string tail;
    // The two bytes may arrive over more than one call, so the loop keeps reading until both are
    // there.
    while (tail.size() < 2) {
        IoResult more = ReceiveAvailable(pair.client.Get(), tail, Deadline::After(kHangGuard));
        ASSERT_TRUE(more);
    }
    EXPECT_EQ(tail, "de");
    EXPECT_EQ(ReceiveAvailable(pair.client.Get(), tail, Deadline::After(kHangGuard)).status,
              IoStatus::PeerClosed);
}

// The read for an answer not expected yet waits before it reads, with the same outcomes as
// ReceiveAvailable: also bytes that are already there when the deadline has passed.
TEST(SocketIoReceive, WhenReadyWaitsForBytesThenTakesThem)
{
    Pair pair = Connect();
    std::string out = "x";
    EXPECT_EQ(ReceiveWhenReady(pair.client.Get(), out, Deadline::After(20ms)).status,
              IoStatus::TimedOut);
    EXPECT_EQ(out, "x");

    // The bytes are sent 30 ms late, so ReceiveWhenReady has to wait for them rather than find
    // them already waiting.
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        SendAll(pair.server.Get(), "abc", Deadline::After(1s));
    });
    IoResult read = ReceiveWhenReady(pair.client.Get(), out, Deadline::After(kHangGuard));
    late.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(out, "xabc");

    ASSERT_TRUE(SendAll(pair.server.Get(), "de", Deadline::After(1s)));
    ASSERT_TRUE(test::WaitReadable(pair.client.Get()));
    read = ReceiveWhenReady(pair.client.Get(), out, Deadline::After(0ms));
    EXPECT_TRUE(read);
    EXPECT_EQ(out, "xabcde");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(ReceiveWhenReady(pair.client.Get(), out, Deadline::Never(), stop.get_token()).status,
              IoStatus::Cancelled);

    pair.server.Reset();
    EXPECT_EQ(ReceiveWhenReady(pair.client.Get(), out, Deadline::After(kHangGuard)).status,
              IoStatus::PeerClosed);
}

}  // namespace
}  // namespace marlox
