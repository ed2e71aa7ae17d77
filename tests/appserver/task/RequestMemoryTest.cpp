// The memory requests hold: one budget for the server, a cap of decompressed goods per request.
#include "appserver/task/RequestMemory.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "appserver/task/ChargedSend.h"
#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"

namespace marlox {
namespace {

TEST(RequestMemory, DecompressedGoodsCountAgainstTheCapAndTheBudgetUntilTheRequestEnds)
{
    MemoryBudget budget(100);
    {
        RequestMemory first(&budget, 60);
        first.Adopt(10);
        budget.Add(10);  // the request's own bytes, counted as they arrived
        EXPECT_EQ(first.Decompress(50), RequestMemory::Refusal::None);
        EXPECT_EQ(first.Decompress(11), RequestMemory::Refusal::OverCap);
        EXPECT_EQ(first.Decompress(std::numeric_limits<std::size_t>::max()),
                  RequestMemory::Refusal::OverCap);
        RequestMemory second(&budget, 60);
        EXPECT_EQ(second.Decompress(41), RequestMemory::Refusal::OverBudget);
        EXPECT_EQ(second.Decompress(40), RequestMemory::Refusal::None);
        EXPECT_EQ(budget.Used(), 100u);
        EXPECT_FALSE(budget.Take(1));
    }
    EXPECT_EQ(budget.Used(), 0u);
    EXPECT_EQ(budget.TakePeak(), 100u);
    EXPECT_EQ(budget.TakePeak(), 0u);

    RequestMemory unlimited(nullptr, 5);  // no budget: only the cap
    EXPECT_EQ(unlimited.Decompress(5), RequestMemory::Refusal::None);
    EXPECT_EQ(unlimited.Decompress(1), RequestMemory::Refusal::OverCap);
}

TEST(RequestMemory, ReadsTheSizeAGoodsDecompressesToFromItsHeader)
{
    const std::vector<std::uint8_t> zeros(3u << 20, 0);
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(LZCompressStream(zeros, block));
    // A block above 32 KiB: the long header form, UInt16 (n & 0x7FFF) | 0x8000, UInt16 n >> 15.
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x80);
    EXPECT_EQ(block[2], 0x60);
    EXPECT_EQ(block[3], 0x00);
    TVelParcel parcel;
    parcel.PutByteArrayGoods("Parameters", block);
    parcel.PutByteArrayGoods("Short", std::vector<std::uint8_t>{0x01});
    EXPECT_EQ(DecompressedSizeOf(parcel, "Parameters"), 3u << 20);
    EXPECT_EQ(DecompressedSizeOf(parcel, "Short"), 0u);
    EXPECT_EQ(DecompressedSizeOf(parcel, "Missing"), 0u);
}

// Requests that build their answers at once and find the budget full wait for room in line: the
// youngest waiting gives its room up while the oldest cannot go on, the oldest goes on once that
// room is back, a waiter goes on as soon as another request gives room back, and one that waits
// in vain gives up at its deadline.
TEST(RequestMemory, RequestsThatWaitForRoomNeverAllWaitForEachOther)
{
    using namespace std::chrono_literals;
    using Refusal = RequestMemory::Refusal;
    const auto later = std::chrono::steady_clock::now() + 20s;
    MemoryBudget budget(100);
    auto older = std::make_unique<RequestMemory>(&budget, 100);
    auto younger = std::make_unique<RequestMemory>(&budget, 100);
    ASSERT_EQ(older->Hold(50), Refusal::None);
    ASSERT_EQ(younger->Hold(50), Refusal::None);
    Refusal olderGot = Refusal::OverCap;
    Refusal youngerGot = Refusal::OverCap;
    std::thread first([&] {
        youngerGot = younger->HoldWaiting(30, later);
        if (youngerGot != Refusal::None)
            younger.reset();  // refused: the request ends and its room goes back
    });
    std::thread second([&] { olderGot = older->HoldWaiting(30, later); });
    first.join();
    second.join();
    EXPECT_EQ(youngerGot, Refusal::GaveWay);
    EXPECT_EQ(olderGot, Refusal::None);
    EXPECT_EQ(budget.Used(), 80u);

    RequestMemory other(&budget, 100);
    ASSERT_EQ(other.Hold(20), Refusal::None);
    std::thread waiter([&] { olderGot = older->HoldWaiting(15, later); });
    std::this_thread::sleep_for(20ms);
    other.Give(20);
    waiter.join();
    EXPECT_EQ(olderGot, Refusal::None);
    EXPECT_EQ(budget.Used(), 95u);

    RequestMemory last(&budget, 100);
    ASSERT_EQ(last.Hold(5), Refusal::None);
    EXPECT_EQ(older->HoldWaiting(5, std::chrono::steady_clock::now() + 100ms), Refusal::OverBudget);
    // Room that only the request's own bytes hold never comes: refused as such, at once.
    EXPECT_EQ(older->HoldWaiting(10, later), Refusal::NeverFits);
    EXPECT_EQ(older->Hold(200), Refusal::NeverFits);
    EXPECT_EQ(budget.Used(), 100u);
}

// A request waiting for room whose client goes leaves the line at once, counting nothing, and
// takes no room afterwards.
TEST(RequestMemory, AWaiterWhoseClientWentLeavesTheLine)
{
    using namespace std::chrono_literals;
    using Refusal = RequestMemory::Refusal;
    MemoryBudget budget(100);
    RequestMemory holder(&budget, 100);
    ASSERT_EQ(holder.Hold(90), Refusal::None);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    RequestMemory waiter(&budget, 100, gone);
    Refusal got = Refusal::None;
    std::thread waiting(
        [&] { got = waiter.HoldWaiting(20, std::chrono::steady_clock::now() + 60s); });
    std::this_thread::sleep_for(20ms);
    *gone = true;
    waiting.join();
    EXPECT_EQ(got, Refusal::ClientGone);
    holder.Give(90);
    EXPECT_EQ(waiter.Hold(20), Refusal::ClientGone);
    EXPECT_EQ(budget.Used(), 0u);
}

// An answer that the socket takes only in part keeps its charge until its buffer is freed: the
// room is never free for another request while the answer still holds it, so the count never
// passes the budget, and the charge goes back before the peer has the last byte.
TEST(RequestMemory, APartlySentAnswerKeepsItsChargeUntilItsBufferIsFreed)
{
    constexpr std::size_t kLimit = 1u << 20;
    constexpr std::size_t kAnswer = 900u << 10;
    MemoryBudget budget(kLimit);
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 16 << 10;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string answer(kAnswer, 'a');
    answer.back() = 'z';
    std::size_t pos = 0;
    std::size_t charged = kAnswer;
    ASSERT_TRUE(budget.Take(charged));
    (void)budget.TakePeak();

    // Another request takes whatever room comes free while the answer is on its way.
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop.load())
            if (budget.Take(kLimit - kAnswer + 1))
                budget.Give(kLimit - kAnswer + 1);
    });
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(SendCharged(fds[0], answer, pos, charged, budget, MSG_DONTWAIT),
                  ChargedSendStatus::Blocked);
    stop = true;
    other.join();
    EXPECT_LE(budget.TakePeak(), kLimit);
    EXPECT_EQ(charged, kAnswer);
    EXPECT_EQ(budget.Used(), kAnswer);

    // The charge goes back once the buffer is freed, with only the last byte still to go.
    std::string received;
    std::vector<char> chunk(64 << 10);
    for (ChargedSendStatus status = ChargedSendStatus::Blocked;
         status != ChargedSendStatus::Done;) {
        const ssize_t n = ::recv(fds[1], chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0)
            received.append(chunk.data(), static_cast<std::size_t>(n));
        status = SendCharged(fds[0], answer, pos, charged, budget, MSG_DONTWAIT);
        if (charged > 0)
            ASSERT_EQ(budget.Used(), kAnswer);
        else
            ASSERT_LE(answer.capacity(), 64u) << "the buffer outlives its charge";
    }
    EXPECT_EQ(budget.Used(), 0u);
    for (ssize_t n = 0; (n = ::recv(fds[1], chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;)
        received.append(chunk.data(), static_cast<std::size_t>(n));
    EXPECT_EQ(received.size(), kAnswer);
    EXPECT_EQ(received.back(), 'z');
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace marlox
