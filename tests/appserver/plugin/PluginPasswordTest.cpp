// The plug-in password check's back-off: wrong passwords and unknown ids hold further checks
// back, by plug-in and by address, while a client that proved the password goes on.
#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/plugin/PluginHost.h"
#include "appserver/task/TaskDispatcher.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

struct PluginPasswords : testing::Test {
    PluginPasswords()
        : host(PluginSettings{}, {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN, 1}, log,
               60s)
    {
        echo.pluginId = "echo";
        echo.passwordHash = host.HashPassword("pw");
    }
    bool Check(std::string_view id, std::string_view password, std::string_view address)
    {
        return host.PasswordMatches(id == "echo" || id == "ECHO" ? &echo : nullptr, id, password,
                                    address);
    }
    Logger log{LogLevel::Error};
    PluginHost host;
    PluginRecord echo;
};

TEST_F(PluginPasswords, WrongPasswordsBackOffWhileAProvenClientGoesOn)
{
    ASSERT_TRUE(Check("echo", "pw", "10.0.0.1"));  // a working client proves the password
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Check("ECHO", "guess" + std::to_string(i), "10.0.0.2"));
    // In back-off even the right password from an address that never proved it is held back;
    // the working client's is not.
    EXPECT_FALSE(Check("echo", "pw", "10.0.0.3"));
    EXPECT_FALSE(Check("echo", "pw", "10.0.0.2"));
    EXPECT_TRUE(Check("echo", "pw", "10.0.0.1"));
}

TEST_F(PluginPasswords, GuessingIdsBacksOffTheGuessersAddress)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Check("plugin" + std::to_string(i), "pw", "10.0.0.5"));
    EXPECT_FALSE(Check("echo", "pw", "10.0.0.5"));
    EXPECT_TRUE(Check("echo", "pw", "10.0.0.6")) << "other addresses are not held back";
}

// Checks that find the one hash turn taken are set aside (TaskParked) instead of waiting on their
// worker, run again with the turn once it comes, and count their failures like any other check.
TEST(PluginPasswordsSetAside, AWaitingCheckHoldsNoWorkerAndCountsItsFailure)
{
    Logger log{LogLevel::Error};
    // A hash slow enough that checks started together find the single turn taken.
    PluginHost host(PluginSettings{},
                    {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE, 1},
                    log, 60s);
    PluginRecord echo;
    echo.pluginId = "echo";
    echo.passwordHash = host.HashPassword("pw");

    constexpr int kChecks = 6;
    std::latch start(kChecks);
    std::atomic<int> setAside{0};
    std::atomic<int> passed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kChecks; ++i)
        workers.emplace_back([&, i] {
            const std::string address = "10.0.2." + std::to_string(i);
            const std::string guess = "guess" + std::to_string(i);
            auto given = std::make_shared<std::promise<std::shared_ptr<void>>>();
            TaskRequestContext context;
            context.resume = [given](std::shared_ptr<void> turn) {
                given->set_value(std::move(turn));
            };
            start.arrive_and_wait();
            try {
                if (host.PasswordMatches(&echo, "echo", guess, address, &context))
                    ++passed;
                return;
            } catch (const TaskParked&) {
                ++setAside;
            }
            context.parked = given->get_future().get();
            if (host.PasswordMatches(&echo, "echo", guess, address, &context))
                ++passed;
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_GE(setAside.load(), 1) << "every check waited for its turn on its own thread";
    EXPECT_EQ(passed.load(), 0);
    // The guesses were counted against the plug-in: now even its password is held back from an
    // address that never proved it.
    EXPECT_FALSE(host.PasswordMatches(&echo, "echo", "pw", "10.0.3.1"));
}

}  // namespace
}  // namespace marlox
