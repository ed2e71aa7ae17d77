// The keys shared with the application server, changed on both sides: the client reads them from
// section "Link" of its settings file and logs in; with the built-in keys it is refused.
#include <gtest/gtest.h>

#include "link/connection/UserConnection.h"
#include "link/core/IniFile.h"
#include "link/core/LinkSettings.h"
#include "shell/settings/ConnectionSettings.h"
#include "tests/support/AppServerRun.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

// The same three values go into the server's settings lines and into the client's [Link] section.
// A login succeeds only once both sides use them.
constexpr const char* kTransferKey = "Deployment-Key-7";
constexpr const char* kScramblerKey = "Cormorant";
constexpr const char* kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

/// Restores the built-in link settings at the end of a test.
struct BuiltInLinkSettings {
    // Putting the built-in settings back in the destructor also runs when an ASSERT leaves the
    // test early. Later tests in the process then never connect with the changed keys.
    ~BuiltInLinkSettings() { SetLinkSettings(LinkSettings{}); }
};

// Logs in as the server's admin over the loopback address, using the server's message and task
// ports. It disconnects whether or not Connect succeeded and returns only Connect's result.
bool LogIn(const test::AppServerRun& server)
{
    TUserConnection conn;
    conn.SetRootNodeId(server.Options().nodeId);
    conn.SetUserNodeId(server.Options().nodeId);
    conn.SetRootNodeAddress("127.0.0.1");
    conn.SetUserNodeAddress("127.0.0.1");
    conn.SetUserNodeMsgPort(server.MessagePort());
    conn.SetUserNodeTaskPort(server.TaskPort());
    conn.SetConnectMode(TConnectMode::cmClose);
    conn.SetUserId(server.Options().adminId);
    conn.SetUserPassword(server.Options().adminPassword);
    const bool connected = conn.Connect();
    conn.Disconnect();
    return connected;
}

TEST(LinkSettingsServer, ChangedKeysOnBothSidesLogIn)
{
    test::TestSchema schema;
    test::AppServerOptions options;
    options.serverLines = std::string("Transfer Key=") + kTransferKey +
                          "\nScrambler Key=" + kScramblerKey + "\nText Alphabet=" + kAlphabet +
                          "\n";
    test::AppServerRun server("link-settings", schema.Settings(), options);
    // Declared after the server, so it is destroyed first and the built-in settings are restored
    // before the server stops.
    const BuiltInLinkSettings restore;

    // SetLinkSettings has not run yet, so the client still uses the built-in keys, and this server
    // must refuse them.
    EXPECT_FALSE(LogIn(server)) << "the built-in transfer key must not reach this server";

    const IniFile ini = IniFile::FromText(std::string("[Link]\nTransfer Key=") + kTransferKey +
                                          "\nScrambler Key=" + kScramblerKey +
                                          "\nText Alphabet=" + kAlphabet + "\n");
    LinkSettings link;
    const auto reason = ReadLinkSettings(ini, link);
    // An empty result means the section was read; otherwise it holds the reason, shown here as the
    // failure message.
    ASSERT_FALSE(reason) << *reason;
    EXPECT_EQ(link.transferKey, kTransferKey);
    ASSERT_TRUE(SetLinkSettings(link));
    EXPECT_TRUE(LogIn(server));
}

TEST(LinkSettingsServer, MissingKeysAreTheBuiltInOnesAndBadOnesAreNamed)
{
    LinkSettings link;
    // A file without a [Link] section reads without error and gives every built-in value.
    EXPECT_FALSE(ReadLinkSettings(IniFile::FromText("[System]\nTask Port=1\n"), link));
    EXPECT_EQ(link.transferKey, kDefaultTransferKey);
    EXPECT_EQ(link.textAlphabet, kDefaultTextAlphabet);
    EXPECT_EQ(link.scramblerFallbackKey, kDefaultScramblerFallbackKey);

    // Three characters are not accepted as an alphabet. The reason names the section, and link
    // keeps its earlier (built-in) alphabet rather than taking the bad one.
    const auto reason = ReadLinkSettings(IniFile::FromText("[Link]\nText Alphabet=abc\n"), link);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("[Link]"), std::string::npos);
    EXPECT_EQ(link.textAlphabet, kDefaultTextAlphabet);  // unchanged
}

}  // namespace
}  // namespace marlox
