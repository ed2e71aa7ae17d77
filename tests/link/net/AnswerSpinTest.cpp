#include "link/net/AnswerSpin.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace marlox {
namespace {

using namespace std::chrono_literals;
using Clock = TAnswerSpin::Clock;

// An idle machine, whatever runs beside the test, and a thread never taken for put off.
const TSpinLoadWatch kIdle{[] { return 0u; }, std::chrono::hours(1)};

// Both ends of a local stream connection, closed with the object.
struct Ends {
    int fd[2] = {-1, -1};
    Ends()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
            throw std::runtime_error("socketpair failed");
    }
    ~Ends()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void Send() const { ASSERT_EQ(::write(fd[1], "x", 1), 1); }
};

TEST(AnswerSpin, CatchesAWaitingAnswerAndGivesUpAfterItsBudget)
{
    TAnswerSpin spin(20ms, 1, kIdle);
    Ends waiting, silent;
    waiting.Send();
    EXPECT_TRUE(spin.Await(waiting.fd[0], Clock::now()));

    // Nothing comes: the spin ends once the budget, counted from the request, has passed.
    auto start = Clock::now();
    EXPECT_FALSE(spin.Await(silent.fd[0], start));
    EXPECT_GE(Clock::now() - start, 20ms);
    EXPECT_LT(Clock::now() - start, 5s);
    start = Clock::now();
    EXPECT_FALSE(spin.Await(silent.fd[0], start - 1h));
    EXPECT_LT(Clock::now() - start, 5s);

    // The peer's end counts as an answer: the read that follows does not sleep.
    ::close(silent.fd[1]);
    silent.fd[1] = -1;
    EXPECT_TRUE(spin.Await(silent.fd[0], Clock::now()));
}

TEST(AnswerSpin, BudgetFollowsTheAnswersWithinItsCap)
{
    TAnswerSpin spin(100us, 1, kIdle);
    EXPECT_EQ(spin.Budget(), 100us);
    spin.Learn(40us);  // covered next time, with a quarter to spare
    EXPECT_EQ(spin.Budget(), 50us);
    spin.Learn(99us);  // never past the cap
    EXPECT_EQ(spin.Budget(), 100us);
    for (int i = 0; i < 3; ++i)
        spin.Learn(10ms);  // slow answers: the spin is wasted, so it halves
    EXPECT_EQ(spin.Budget(), 12500ns);
    for (int i = 0; i < 64; ++i)
        spin.Learn(1s);
    EXPECT_EQ(spin.Budget(), 0ns);

    // Without a budget nothing spins, and one quick answer brings it back.
    Ends silent;
    const auto start = Clock::now();
    EXPECT_FALSE(spin.Await(silent.fd[0], start));
    spin.Learn(30us);
    EXPECT_EQ(spin.Budget(), 37500ns);
}

TEST(AnswerSpin, NothingSpinsWhileTheMachineIsBusy)
{
    unsigned runnable = std::thread::hardware_concurrency() + 1;
    TAnswerSpin spin(10s, 1, {[&] { return runnable; }, std::chrono::hours(1)});
    Ends silent;
    auto start = Clock::now();
    EXPECT_FALSE(spin.Await(silent.fd[0], start));
    EXPECT_LT(Clock::now() - start, 5s);
    // Once a look finds room again, the wait spins: it catches an answer that comes later.
    runnable = 0;
    std::this_thread::sleep_for(TAnswerSpin::kLoadCheckEvery * 2);
    std::thread answer([&] {
        std::this_thread::sleep_for(20ms);
        silent.Send();
    });
    EXPECT_TRUE(spin.Await(silent.fd[0], Clock::now()));
    answer.join();

    // A spinning thread that loses its processor stops spinning.
    TAnswerSpin putOff(10s, 1, {[] { return 0u; }, 0us});
    Ends quiet;
    start = Clock::now();
    EXPECT_FALSE(putOff.Await(quiet.fd[0], start));
    EXPECT_FALSE(putOff.Await(quiet.fd[0], start));
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(AnswerSpin, OnlyAsManyThreadsSpinAsAllowed)
{
    constexpr auto kCap = 10s;
    TAnswerSpin spin(kCap, 1, kIdle);
    Ends first, second;
    std::atomic<bool> caught{false};
    std::thread spinner([&] {
        // Refused while the other thread spins; spins once it may, until the answer comes.
        while (!spin.Await(first.fd[0], Clock::now())) {
        }
        caught = true;
    });
    // Once the first thread spins, a second gives up at once instead of spinning as well; a
    // call that does spin ends after 20 ms, its budget counted from a past departure.
    bool refused = false;
    for (int tries = 0; tries < 500 && !refused; ++tries) {
        const auto start = Clock::now();
        EXPECT_FALSE(spin.Await(second.fd[0], start - kCap + 20ms));
        refused = Clock::now() - start < 10ms;
    }
    EXPECT_TRUE(refused);
    first.Send();
    spinner.join();
    EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace marlox
