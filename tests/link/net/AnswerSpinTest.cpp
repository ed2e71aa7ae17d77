#include "link/net/AnswerSpin.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace marlox {
namespace {

using namespace std::chrono_literals;
using Clock = TAnswerSpin::Clock;

// Eight processors of its own, whatever machine runs the test, and a thread never taken for put
// off.
const TSpinSettings kIdle{TProcessorShare{8, std::nullopt}, std::chrono::hours(1)};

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

TEST(AnswerSpin, SpinsOnlyWithAProcessorToSpare)
{
    struct Case {
        unsigned affinity;
        std::optional<double> quota;
        unsigned wanted, spinners;
    };
    const Case cases[] = {
        {1, std::nullopt, 2, 0},  // one processor: the peer needs it
        {8, 1.0, 2, 0},           // a quota of one processor on a large machine
        {2, std::nullopt, 2, 0},  // the spinner would take the peer's processor
        {8, 2.5, 2, 0},           // part of a third processor is none to spare
        {3, std::nullopt, 2, 1},  // one spins, one for the peer, one for the rest
        {8, std::nullopt, 2, 2},  // as many as wished
        {8, 3.5, 4, 1},           // the quota counts where it is smaller
        {6, 16.0, 8, 4},          // and the affinity where that is
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpinnersFor({c.affinity, c.quota}, c.wanted), c.spinners)
            << c.affinity << " processors, quota " << c.quota.value_or(-1);

    // No spinner: a wait returns at once, even with the answer on its way.
    Ends quiet;
    TAnswerSpin single(10s, 2, {TProcessorShare{1, std::nullopt}, std::chrono::hours(1)});
    EXPECT_EQ(single.Spinners(), 0u);
    auto start = Clock::now();
    EXPECT_FALSE(single.Await(quiet.fd[0], start));
    EXPECT_LT(Clock::now() - start, 5s);

    // With processors to spare it spins and catches an answer that comes later, until it is
    // switched off.
    TAnswerSpin spin(10s, 2, kIdle);
    EXPECT_EQ(spin.Spinners(), 2u);
    std::thread answer([&] {
        std::this_thread::sleep_for(20ms);
        quiet.Send();
    });
    EXPECT_TRUE(spin.Await(quiet.fd[0], Clock::now()));
    answer.join();
    spin.Allow(false);
    Ends silent;
    start = Clock::now();
    EXPECT_FALSE(spin.Await(silent.fd[0], start));
    EXPECT_LT(Clock::now() - start, 5s);

    // A spinning thread that loses its processor stops spinning.
    TAnswerSpin putOff(10s, 1, {TProcessorShare{8, std::nullopt}, 0us});
    start = Clock::now();
    EXPECT_FALSE(putOff.Await(silent.fd[0], start));
    EXPECT_FALSE(putOff.Await(silent.fd[0], start));
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(AnswerSpin, ReadsTheCgroupQuota)
{
    // The kernel's form: "<quota> <period>" in microseconds, or "max" for none.
    EXPECT_EQ(ParseCpuMax("200000 100000\n"), 2.0);
    EXPECT_EQ(ParseCpuMax("150000 100000"), 1.5);
    for (const char* none : {"max 100000\n", "", "0 100000", "100000 0", "100000", "x 1"})
        EXPECT_EQ(ParseCpuMax(none), std::nullopt) << none;

    // The smallest quota from the process's group up to the top counts; the v1 lines do not.
    const auto mount = std::filesystem::temp_directory_path() /
                       ("answer-spin-cgroup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(mount / "job/step/leaf");
    const auto write = [&](const std::filesystem::path& group, const char* text) {
        std::ofstream(mount / group / "cpu.max") << text;
    };
    write("", "max 100000\n");
    write("job", "300000 100000\n");
    write("job/step", "max 100000\n");
    write("job/step/leaf", "400000 100000\n");
    EXPECT_EQ(CgroupQuota(mount, "2:cpu:/other\n0::/job/step/leaf\n"), 3.0);
    EXPECT_EQ(CgroupQuota(mount, "0::/job/step\n"), 3.0);
    EXPECT_EQ(CgroupQuota(mount, "0::/\n"), std::nullopt);
    EXPECT_EQ(CgroupQuota(mount, "1:cpu:/job\n"), std::nullopt);
    EXPECT_EQ(CgroupQuota(mount, "0::/gone\n"), std::nullopt);
    std::filesystem::remove_all(mount);

    EXPECT_GE(OwnProcessorShare().affinity, 1u);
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
