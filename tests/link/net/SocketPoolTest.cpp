/*
 * Tests TSocketPool against loopback servers whose accepted connections are numbered in arrival
 * order, so server.Connection(n) is the n-th connection the pool opened to that server. Linked
 * proves that a handle and a server connection are two ends of one connection by sending a token
 * each way. Record reads one slot from the list SocketRecords returns, in slot order. The tests
 * follow a slot through allocation, freeing, reuse, the closing forms and the cleaner's sweeps. A
 * FakeClock's time source is handed to the pool so that keep-alive and delayed close can be
 * stepped exactly.
 */
#include "link/net/SocketPool.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LoopbackSockets.h"
#include "link/net/SocketIo.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::kLoopback;
using test::LoopbackServer;
using test::SeesEnd;

// Sends a token each way between a client socket and the server side it should be linked to.
::testing::AssertionResult Linked(int client, int server)
{
    char buffer[4];
    auto deadline = Deadline::After(test::kHangGuard);
    // A failed send skips the receive. The buffer holds exactly the four-byte token.
    if (!SendAll(client, "ping", deadline) || !ReceiveExactly(server, buffer, 4, deadline) ||
        std::string(buffer, 4) != "ping")
        return ::testing::AssertionFailure() << "client to server failed";
    if (!SendAll(server, "pong", deadline) || !ReceiveExactly(client, buffer, 4, deadline) ||
        std::string(buffer, 4) != "pong")
        return ::testing::AssertionFailure() << "server to client failed";
    return ::testing::AssertionSuccess();
}

TSocketRecord Record(const TSocketPool& pool, std::size_t index)
{
    auto records = pool.SocketRecords();
    // An index past the end yields a default record, so a check on a missing slot fails instead of
    // reading out of range.
    return index < records.size() ? records[index] : TSocketRecord{};
}

// ---- allocation ---------------------------------------------------------------------------

TEST(SocketPoolAlloc, ConnectsThenHandsTheSameConnectionOutAgainAfterFree)
{
    LoopbackServer server;
    TSocketPool pool;
    // The cleaner thread is started by the first allocation, not by the constructor.
    EXPECT_FALSE(pool.HasCleanerThread());

    bool isNew = false;
    // The third argument is the read/write time-out in seconds, which ends up in SO_SNDTIMEO and
    // SO_RCVTIMEO.
    TSocketHandle first = pool.AllocSocket(kLoopback, server.Port(), 8, isNew);
    ASSERT_NE(first, kNoSocket);
    EXPECT_TRUE(isNew);
    EXPECT_TRUE(pool.HasCleanerThread());
    EXPECT_TRUE(Linked(first, server.Connection(0)));

    // Handed-out sockets are blocking; the helpers and SO_RCVTIMEO rely on it.
    EXPECT_EQ(::fcntl(first, F_GETFL) & O_NONBLOCK, 0);

    pool.FreeSocket(first);
    // A freed socket to the same address and port comes back as the same descriptor with isNew
    // false. The server still counts one connection, so nothing reconnected.
    TSocketHandle again = pool.AllocSocket(kLoopback, server.Port(), 8, isNew);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(isNew);
    EXPECT_TRUE(Linked(again, server.Connection(0)));
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(pool.ActiveSocketCount(), 1);
    pool.FreeSocket(again);
}

TEST(SocketPoolAlloc, TwoHoldersGetTwoConnectionsAndTheFirstSlotIsReusedFirst)
{
    LoopbackServer server;
    TSocketPool pool;
    TSocketHandle a = pool.AllocSocket(kLoopback, server.Port(), 8);
    TSocketHandle b = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_NE(a, kNoSocket);
    ASSERT_NE(b, kNoSocket);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Linked(a, server.Connection(0)));
    EXPECT_TRUE(Linked(b, server.Connection(1)));
    EXPECT_EQ(pool.ActiveSocketCount(), 2);

    // Freeing b first does not make it the next pick. The search takes the first free matching
    // slot, which is a's.
    pool.FreeSocket(b);
    pool.FreeSocket(a);
    bool isNew = true;
    EXPECT_EQ(pool.AllocSocket(kLoopback, server.Port(), 8, isNew), a);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(SocketPoolAlloc, RejectsAnythingButADottedIPv4AddressAndAValidPort)
{
    LoopbackServer server;
    TSocketPool pool;
    // A retired slot has an empty address; an empty host must never match it.
    TSocketHandle retired = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_NE(retired, kNoSocket);
    // With a delay of 30 seconds and no sweep, the retired socket stays connected through all the
    // cases below.
    pool.FreeAndDelayCloseSocket(retired, 30);

    const int port = server.Port();
    // Each case has one flaw: empty, a name, a short or out-of-range form, a trailing space, an
    // embedded NUL, IPv6, five parts, or a port of 0, negative or above 65535.
    const struct {
        std::string host;
        int port;
    } cases[] = {
        {"", port},          {"localhost", port},   {"127.1", port},
        {"256.0.0.1", port}, {"127.0.0.1 ", port},  {std::string("127.0.0.1\0", 10), port},
        {"::1", port},       {"127.0.0.1.1", port}, {kLoopback, 0},
        {kLoopback, -1},     {kLoopback, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("host '" + c.host + "' port " + std::to_string(c.port));
        bool isNew = false;
        EXPECT_EQ(pool.AllocSocket(c.host, c.port, 8, isNew), kNoSocket);
        // isNew stays true on refusal, as it does for a failed connect.
        EXPECT_TRUE(isNew);
        EXPECT_EQ(pool.CreateSocket(c.host, c.port, 8), kNoSocket);
    }
    // The refused cases add no slot and reach no server. The only connection is the retired one,
    // still connected because its delay has not passed.
    ASSERT_EQ(pool.ActiveSocketCount(), 1);
    EXPECT_FALSE(Record(pool, 0).Allocated);
    EXPECT_TRUE(Record(pool, 0).Connected);
    EXPECT_TRUE(server.WaitForConnections(1));
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(SocketPoolAlloc, RefusedConnectFailsAndLeavesTheSlotForTheNextTry)
{
    test::RefusingPort refusing;
    TSocketPool pool;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool isNew = false;
        // A refused connect leaves one slot that is neither allocated nor connected and has no
        // descriptor. The second attempt reuses that same slot.
        EXPECT_EQ(pool.AllocSocket(kLoopback, refusing.Port(), 8, isNew), kNoSocket);
        EXPECT_TRUE(isNew);
        ASSERT_EQ(pool.ActiveSocketCount(), 1);  // the same slot, tried again
        TSocketRecord slot = Record(pool, 0);
        EXPECT_FALSE(slot.Allocated);
        EXPECT_FALSE(slot.Connected);
        EXPECT_EQ(slot.Socket, kNoSocket);
    }
    EXPECT_EQ(pool.CreateSocket(kLoopback, refusing.Port(), 8), kNoSocket);
}

TEST(SocketPoolAlloc, StalledConnectGivesUpAfterTheConnectTimeout)
{
    test::StallingListener stalling;
    TSocketPool pool;
    // A connect the listener never completes is ended by the 100 ms connect time-out and leaves
    // its slot unallocated.
    pool.SetConnectTimeout(100ms);
    EXPECT_EQ(pool.AllocSocket(kLoopback, stalling.Port(), 8), kNoSocket);
    ASSERT_EQ(pool.ActiveSocketCount(), 1);
    EXPECT_FALSE(Record(pool, 0).Allocated);
}

// What the server does to a connection while the client's socket sits idle in the pool.
enum class PeerAction {
    // Each action makes the idle client socket readable, through end of stream, a reset or unread
    // bytes, so none of them can serve a fresh exchange.
    Close,
    Reset,
    StrayBytes
};

class SocketPoolIdlePeer : public ::testing::TestWithParam<PeerAction> {};

TEST_P(SocketPoolIdlePeer, SocketThatCannotServeAnotherExchangeIsReplaced)
{
    LoopbackServer server;
    TSocketPool pool;
    TSocketHandle first = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_NE(first, kNoSocket);
    pool.FreeSocket(first);

    switch (GetParam()) {
    case PeerAction::Close:
        server.ConnectionFd(0).Reset();
        break;
    case PeerAction::Reset:
        test::ResetAndClose(server.ConnectionFd(0));
        break;
    case PeerAction::StrayBytes:
        ASSERT_TRUE(SendAll(server.Connection(0), "junk", Deadline::After(1s)));
        break;
    }
    ASSERT_TRUE(test::WaitReadable(first));  // the news has reached the client

    bool isNew = false;
    // The pool must notice and reconnect in the same slot: isNew is true, the slot count stays 1,
    // and the new link is the server's second connection.
    TSocketHandle second = pool.AllocSocket(kLoopback, server.Port(), 8, isNew);
    ASSERT_NE(second, kNoSocket);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(pool.ActiveSocketCount(), 1);
    EXPECT_TRUE(Linked(second, server.Connection(1)));
    pool.FreeSocket(second);
}

INSTANTIATE_TEST_SUITE_P(Peer, SocketPoolIdlePeer,
                         ::testing::Values(PeerAction::Close, PeerAction::Reset,
                                           PeerAction::StrayBytes));

// ---- closing forms ------------------------------------------------------------------------

TEST(SocketPoolClose, FreeAndCloseSocketClosesTheHolderAndIdleSocketsToTheSameServerOnly)
{
    LoopbackServer a;
    LoopbackServer b;
    TSocketPool pool;
    TSocketHandle failed = pool.AllocSocket(kLoopback, a.Port(), 8);
    TSocketHandle idleA = pool.AllocSocket(kLoopback, a.Port(), 8);
    TSocketHandle heldA = pool.AllocSocket(kLoopback, a.Port(), 8);
    TSocketHandle idleB = pool.AllocSocket(kLoopback, b.Port(), 8);
    ASSERT_TRUE(failed != kNoSocket && idleA != kNoSocket && heldA != kNoSocket &&
                idleB != kNoSocket);
    pool.FreeSocket(idleA);
    pool.FreeSocket(idleB);

    // FreeAndCloseSocket closes the caller's socket and the idle sockets to the same server, and
    // sets the handle to kNoSocket. Idle sockets to other servers stay in service.
    pool.FreeAndCloseSocket(failed);
    EXPECT_EQ(failed, kNoSocket);
    EXPECT_TRUE(SeesEnd(a.Connection(0)));
    EXPECT_TRUE(SeesEnd(a.Connection(1)));
    EXPECT_TRUE(Linked(heldA, a.Connection(2)));  // a holder's socket is not touched

    bool isNew = true;
    EXPECT_EQ(pool.AllocSocket(kLoopback, b.Port(), 8, isNew), idleB);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(pool.ActiveSocketCount(), 4);  // closing keeps the slots
}

TEST(SocketPoolClose, FreeAndCloseMeLeavesIdleSocketsToTheSameServerOpen)
{
    LoopbackServer server;
    TSocketPool pool;
    TSocketHandle mine = pool.AllocSocket(kLoopback, server.Port(), 8);
    TSocketHandle idle = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_TRUE(mine != kNoSocket && idle != kNoSocket);
    pool.FreeSocket(idle);

    // Unlike FreeAndCloseSocket, FreeAndCloseMe ends only the caller's connection. The idle
    // sibling keeps its slot, its descriptor and a quiet server end.
    pool.FreeAndCloseMe(mine);
    EXPECT_EQ(mine, kNoSocket);
    EXPECT_TRUE(SeesEnd(server.Connection(0)));
    EXPECT_TRUE(test::IsQuiet(server.Connection(1)));
    TSocketRecord sibling = Record(pool, 1);
    EXPECT_TRUE(sibling.Connected);
    EXPECT_EQ(sibling.Socket, idle);
}

TEST(SocketPoolClose, FreeAndCloseSocketsMakesAHoldersNextSendFailWithoutSignal)
{
    LoopbackServer server;
    TSocketPool pool;
    TSocketHandle held = pool.AllocSocket(kLoopback, server.Port(), 8);
    TSocketHandle idle = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_TRUE(held != kNoSocket && idle != kNoSocket);
    pool.FreeSocket(idle);

    // Closing by host and port ends both the idle and the held connection to that server, yet
    // keeps both slots.
    pool.FreeAndCloseSockets(kLoopback, server.Port());
    EXPECT_TRUE(SeesEnd(server.Connection(0)));
    EXPECT_TRUE(SeesEnd(server.Connection(1)));
    EXPECT_EQ(pool.ActiveSocketCount(), 2);

    // The holder's socket is shut down, not closed under it: sending fails cleanly (a SIGPIPE
    // would end this test program).
    IoResult sent = SendAll(held, "late", Deadline::After(1s));
    EXPECT_EQ(sent.status, IoStatus::PeerClosed);

    // Once the holder frees its shut-down socket, every slot is left disconnected with no
    // descriptor.
    pool.FreeSocket(held);
    for (const TSocketRecord& slot : pool.SocketRecords()) {
        EXPECT_FALSE(slot.Connected);
        EXPECT_EQ(slot.Socket, kNoSocket);
    }
    bool isNew = false;
    // The next allocation opens a new connection, the server's third.
    TSocketHandle fresh = pool.AllocSocket(kLoopback, server.Port(), 8, isNew);
    EXPECT_TRUE(isNew);
    EXPECT_TRUE(Linked(fresh, server.Connection(2)));
}

TEST(SocketPoolClose, FreeAndCloseAllEmptiesThePoolOnceHoldersHaveFreed)
{
    LoopbackServer server;
    TSocketPool pool;
    TSocketHandle idle = pool.AllocSocket(kLoopback, server.Port(), 8);
    TSocketHandle held = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_TRUE(idle != kNoSocket && held != kNoSocket);
    pool.FreeSocket(idle);

    // FreeAndCloseAll ends every connection, the held one included.
    pool.FreeAndCloseAll();
    EXPECT_TRUE(SeesEnd(server.Connection(0)));
    EXPECT_TRUE(SeesEnd(server.Connection(1)));
    EXPECT_EQ(pool.ActiveSocketCount(), 1);  // the held slot until its holder lets go
    EXPECT_EQ(SendAll(held, "late", Deadline::After(1s)).status, IoStatus::PeerClosed);

    // After the holder lets go, one sweep leaves no slot at all, and the pool can still connect
    // afresh afterwards.
    pool.FreeAndCloseMe(held);
    EXPECT_EQ(held, kNoSocket);
    pool.SweepIdleSockets();
    EXPECT_EQ(pool.ActiveSocketCount(), 0);

    TSocketHandle fresh = pool.AllocSocket(kLoopback, server.Port(), 8);
    EXPECT_TRUE(Linked(fresh, server.Connection(2)));
}

TEST(SocketPoolClose, SocketsThePoolDoesNotHoldAsAllocatedAreLeftAlone)
{
    LoopbackServer server;
    TSocketPool pool;
    TSocketHandle s = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_NE(s, kNoSocket);
    pool.FreeSocket(s);

    // A stale copy of the handle of an idle socket, and handles the pool never saw.
    TSocketHandle stale = s;
    // A stale copy of an idle handle, an unknown descriptor, a second FreeSocket and a delayed
    // close on an already free socket all leave the idle connection alone. FreeAndCloseMe and
    // FreeAndCloseSocket still clear the variable they are given.
    pool.FreeAndCloseMe(stale);
    EXPECT_EQ(stale, kNoSocket);
    TSocketHandle stranger = 999;
    pool.FreeAndCloseSocket(stranger);
    EXPECT_EQ(stranger, kNoSocket);
    pool.FreeSocket(s);
    pool.FreeAndDelayCloseSocket(s, 0);

    EXPECT_TRUE(test::IsQuiet(server.Connection(0)));
    bool isNew = true;
    EXPECT_EQ(pool.AllocSocket(kLoopback, server.Port(), 8, isNew), s);
    EXPECT_FALSE(isNew);
}

TEST(SocketPoolClose, CreateSocketIsOutsideThePoolAndReleaseClosesIt)
{
    LoopbackServer server;
    TSocketPool pool;
    // CreateSocket connects without taking a slot, so ActiveSocketCount stays 0. The static
    // ReleaseSocket closes the socket and clears the handle.
    TSocketHandle own = pool.CreateSocket(kLoopback, server.Port(), 8);
    ASSERT_NE(own, kNoSocket);
    EXPECT_EQ(pool.ActiveSocketCount(), 0);
    EXPECT_TRUE(Linked(own, server.Connection(0)));
    TSocketPool::ReleaseSocket(own);
    EXPECT_EQ(own, kNoSocket);
    EXPECT_TRUE(SeesEnd(server.Connection(0)));
}

// ---- options ------------------------------------------------------------------------------

TEST(SocketPoolOptions, NewSocketsCarryThePoolsOptions)
{
    LoopbackServer server;
    const struct {
        bool noDelay;
        bool forcedClose;
        int bufferSize;
        int rwTimeout;
    } cases[] = {
        {true, true, 65536, 8},    // the defaults of the task commits
        {false, true, 65536, 5},   // the file transfer's private pool
        {false, false, 16384, 0},  // no time-out
    };
    // Each case uses a fresh pool, so its socket carries only that case's settings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rwTimeout);
        TSocketPool pool;
        pool.SetNoDelay(c.noDelay);
        pool.SetForcedClose(c.forcedClose);
        pool.SetSendBufferSize(c.bufferSize);
        pool.SetReceiveBufferSize(c.bufferSize);
        TSocketHandle s = pool.AllocSocket(kLoopback, server.Port(), c.rwTimeout);
        ASSERT_NE(s, kNoSocket);

        int value = 0;
        socklen_t length = sizeof value;
        ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
        EXPECT_EQ(value != 0, c.noDelay);
        // With forced close, SO_LINGER must be on with a linger time of zero.
        linger lingering{};
        length = sizeof lingering;
        ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_LINGER, &lingering, &length), 0);
        EXPECT_EQ(lingering.l_onoff != 0, c.forcedClose);
        if (c.forcedClose) {
            EXPECT_EQ(lingering.l_linger, 0);
        }
        length = sizeof value;
        ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_SNDBUF, &value, &length), 0);
        EXPECT_GE(value, c.bufferSize);  // Linux reports twice the size it was given
        ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &value, &length), 0);
        EXPECT_GE(value, c.bufferSize);
        for (int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
            timeval tv{};
            length = sizeof tv;
            ASSERT_EQ(::getsockopt(s, SOL_SOCKET, option, &tv, &length), 0);
            // Both time-outs hold the whole seconds passed to AllocSocket. For the case with 0,
            // both read back as 0.
            EXPECT_EQ(tv.tv_sec, c.rwTimeout);
        }
        // Pool sockets are close-on-exec, so a child started with exec does not inherit them.
        EXPECT_NE(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
        pool.FreeSocket(s);
    }
}

// ---- cleaner ------------------------------------------------------------------------------

TEST(SocketPoolCleaner, ClosesIdleSocketsOnceKeepAliveIsReachedButNeverHeldOnes)
{
    LoopbackServer server;
    FakeClock clock;
    TSocketPool pool(clock.Source());
    pool.SetKeepAliveSeconds(60);
    TSocketHandle idle = pool.AllocSocket(kLoopback, server.Port(), 8);
    TSocketHandle held = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_TRUE(idle != kNoSocket && held != kNoSocket);
    pool.FreeSocket(idle);

    // At 59 seconds the idle socket is kept. At 60, equal to the keep-alive, the sweep closes it,
    // so the limit counts as reached when it is equal.
    clock.Advance(59s);
    pool.SweepIdleSockets();
    EXPECT_TRUE(Record(pool, 0).Connected);
    EXPECT_TRUE(test::IsQuiet(server.Connection(0)));

    clock.Advance(1s);
    pool.SweepIdleSockets();
    EXPECT_FALSE(Record(pool, 0).Connected);
    EXPECT_TRUE(SeesEnd(server.Connection(0)));

    clock.Advance(1000s);
    pool.SweepIdleSockets();
    EXPECT_TRUE(Linked(held, server.Connection(1)));
    EXPECT_EQ(pool.ActiveSocketCount(), 2);  // the closed slot sits before a held one
}

TEST(SocketPoolCleaner, TrimsFreeSlotsFromTheEndOnlyAndReusesOnesInTheMiddle)
{
    LoopbackServer server;
    FakeClock clock;
    TSocketPool pool(clock.Source());
    TSocketHandle s0 = pool.AllocSocket(kLoopback, server.Port(), 8);
    TSocketHandle s1 = pool.AllocSocket(kLoopback, server.Port(), 8);
    TSocketHandle s2 = pool.AllocSocket(kLoopback, server.Port(), 8);
    ASSERT_TRUE(s0 != kNoSocket && s1 != kNoSocket && s2 != kNoSocket);
    // With s0 and s2 free and s1 held, a sweep after 60 s closes both free sockets but can drop
    // only the last slot, which leaves two.
    pool.FreeSocket(s0);
    pool.FreeSocket(s2);

    clock.Advance(60s);
    pool.SweepIdleSockets();
    ASSERT_EQ(pool.ActiveSocketCount(), 2);
    EXPECT_FALSE(Record(pool, 0).Connected);
    EXPECT_TRUE(Record(pool, 1).Allocated);

    bool isNew = false;
    // The next allocation reconnects into the closed slot 0 rather than a new slot, and it is the
    // server's fourth connection.
    TSocketHandle again = pool.AllocSocket(kLoopback, server.Port(), 8, isNew);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(pool.ActiveSocketCount(), 2);
    EXPECT_TRUE(Record(pool, 0).Allocated);
    EXPECT_TRUE(Linked(again, server.Connection(3)));

    pool.FreeSocket(again);
    pool.FreeSocket(s1);
    clock.Advance(60s);
    pool.SweepIdleSockets();
    // With both slots free and aged, the sweep trims the pool to none.
    EXPECT_EQ(pool.ActiveSocketCount(), 0);
}

TEST(SocketPoolCleaner, DelayedCloseRetiresTheSocketAndClosesItAfterTheDelay)
{
    for (int delay : {0, 30}) {
        SCOPED_TRACE(delay);
        LoopbackServer server;
        FakeClock clock;
        TSocketPool pool(clock.Source());
        pool.SetKeepAliveSeconds(60);
        TSocketHandle retired = pool.AllocSocket(kLoopback, server.Port(), 8);
        ASSERT_NE(retired, kNoSocket);
        // A retired socket is never handed out again. The next allocation opens its own
        // connection, the server's second.
        pool.FreeAndDelayCloseSocket(retired, delay);

        bool isNew = false;
        TSocketHandle other = pool.AllocSocket(kLoopback, server.Port(), 8, isNew);
        EXPECT_TRUE(isNew);
        EXPECT_NE(other, retired);
        EXPECT_TRUE(Linked(other, server.Connection(1)));
        pool.FreeSocket(other);

        // One second short of the delay, the retired socket stays open; at the delay the sweep
        // closes it. With a delay of 0, the very next sweep closes it.
        if (delay > 0) {
            clock.Advance(std::chrono::seconds(delay - 1));
            pool.SweepIdleSockets();
            EXPECT_TRUE(test::IsQuiet(server.Connection(0)));
            clock.Advance(1s);
        }
        pool.SweepIdleSockets();
        EXPECT_TRUE(SeesEnd(server.Connection(0)));
        // The other idle socket survives these sweeps because its age stays under the 60 s
        // keep-alive.
        EXPECT_TRUE(test::IsQuiet(server.Connection(1)));
    }
}

TEST(SocketPoolCleaner, ThreadSweepsOnItsOwnAndEndsWithThePool)
{
    LoopbackServer server;
    FakeClock clock;
    {
        TSocketPool pool(clock.Source());
        // With a 5 ms period and no sweep called by hand, only the cleaner thread can close the
        // idle socket once the clock reaches its keep-alive.
        pool.SetCleanerPeriod(5ms);
        TSocketHandle s = pool.AllocSocket(kLoopback, server.Port(), 8);
        ASSERT_NE(s, kNoSocket);
        pool.FreeSocket(s);
        clock.Advance(std::chrono::seconds(pool.KeepAliveSeconds()));
        EXPECT_TRUE(SeesEnd(server.Connection(0)));
    }
    {
        // A long period must not hold up the destructor.
        TSocketPool pool(clock.Source());
        // The socket is left idle so that only the destructor can close it.
        pool.SetCleanerPeriod(60s);
        TSocketHandle s = pool.AllocSocket(kLoopback, server.Port(), 8);
        ASSERT_NE(s, kNoSocket);
        pool.FreeSocket(s);
    }
    EXPECT_TRUE(SeesEnd(server.Connection(1)));  // the destructor closed it
}

// ---- concurrency --------------------------------------------------------------------------

TEST(SocketPoolConcurrency, HoldersNeverShareASocket)
{
    // An echo server returns each token on the same connection, so a token that comes back wrong
    // means two holders shared or crossed sockets.
    LoopbackServer echo(/*echo=*/true);
    FakeClock clock;
    TSocketPool pool(clock.Source());
    // The cleaner runs every 1 ms while the workers allocate and free, so its sweeps race with
    // them.
    pool.SetCleanerPeriod(1ms);
    std::mutex mutex;
    std::set<TSocketHandle> inUse;
    std::atomic<int> failures{0};

    auto worker = [&](int id) {
        for (int round = 0; round < 40; ++round) {
            TSocketHandle s = pool.AllocSocket(kLoopback, echo.Port(), 8);
            if (s == kNoSocket) {
                ++failures;
                continue;
            }
            {
                std::lock_guard lock(mutex);
                // A failed insert means another thread holds the same handle at that moment.
                if (!inUse.insert(s).second)
                    ++failures;
            }
            // id * 1000 + round differs for every worker and round; for example, worker 5 in round
            // 39 sends 5039.
            const std::string token = std::to_string(id * 1000 + round) + "|";
            std::string back(token.size(), '\0');
            bool ok =
                SendAll(s, token, Deadline::After(test::kHangGuard)) &&
                ReceiveExactly(s, back.data(), back.size(), Deadline::After(test::kHangGuard));
            if (!ok || back != token)
                ++failures;
            {
                std::lock_guard lock(mutex);
                // The handle leaves the set before it is freed. The other order could let the
                // thread that gets it next find it still listed and count a false failure.
                inUse.erase(s);
            }
            // Rounds 3, 10, 17, 24, 31 and 38 close the socket instead of keeping it, so new
            // connections mix with reuse.
            if (round % 7 == 3) {
                pool.FreeAndCloseMe(s);
            } else {
                pool.FreeSocket(s);
            }
            // Rounds 9, 19, 29 and 39 age every idle socket by 60 s.
            if (round % 10 == 9)
                clock.Advance(60s);  // lets the cleaner close idle sockets meanwhile
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 6; ++id)
        threads.emplace_back(worker, id);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // After all workers finish, no slot may still be marked allocated.
    for (const TSocketRecord& slot : pool.SocketRecords())
        EXPECT_FALSE(slot.Allocated);
}

TEST(SocketPoolGlobal, IsOnePoolForTheProcess)
{
    // Two calls return the same object, and its keep-alive is 60 seconds.
    EXPECT_EQ(&GlobalSocketPool(), &GlobalSocketPool());
    EXPECT_EQ(GlobalSocketPool().KeepAliveSeconds(), 60);
    // A desktop client waits for its answers asleep unless the program allows the spin.
    EXPECT_FALSE(GlobalSocketPool().AnswerSpin().Allowed());
}

}  // namespace
}  // namespace marlox
