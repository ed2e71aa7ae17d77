// The plug-in password check's back-off: wrong passwords and unknown ids hold further checks
// back, by plug-in and by address, while a client that proved the password goes on.
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>

#include "appserver/plugin/PluginHost.h"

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

}  // namespace
}  // namespace marlox
