/*
 * Tests that turn the server's INI text into a ServerConfig. They cover the defaults from a
 * minimal file, every key including a password read from a file beside the configuration, and the
 * derived values: the pool share, the server-side database and the request cap. They also check
 * the refusal of bad values with a message naming section and key, plugins and relay staying off,
 * and a missing file. Each test parses text through Read, so no file is needed except for the
 * secret, then checks the filled fields or the error text.
 */
#include "appserver/config/ServerConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "link/core/LinkSettings.h"

namespace marlox {
namespace {

// The least text that is accepted: one database section with both User and Server User; dropping
// either, or the section, is refused in BadValuesAreRefusedWithTheirPlace.
constexpr const char* kMinimal = "[Database marlox]\nUser=marlox\nServer User=marlox_server\n";

// Parses `text` as if it were a file in `base`, so relative paths resolve against it: the default
// file root becomes /etc/marlox/files and Log File=log/server.log becomes base/log/server.log.
// Returns ReadServerConfig's result; `error` holds the message when it is false.
bool Read(const std::string& text, ServerConfig& config, std::string& error,
          const std::filesystem::path& base = "/etc/marlox")
{
    return ReadServerConfig(IniFile::FromText(text), base, config, error);
}

TEST(ServerConfig, AMinimalFileGivesTheDefaults)
{
    ServerConfig c;
    std::string error;
    ASSERT_TRUE(Read(kMinimal, c, error)) << error;
    EXPECT_EQ(c.listenAddress, "127.0.0.1");
    EXPECT_EQ(c.addressingPort, 5880);
    EXPECT_EQ(c.taskPort, 5881);
    EXPECT_EQ(c.messagePort, 5882);
    EXPECT_EQ(c.webPort, 1880);
    EXPECT_EQ(c.nodeId, "china");
    EXPECT_EQ(c.link.transferKey, kDefaultTransferKey);
    EXPECT_EQ(c.link.textAlphabet, kDefaultTextAlphabet);
    EXPECT_EQ(c.link.scramblerFallbackKey, kDefaultScramblerFallbackKey);
    EXPECT_EQ(c.fileRoot, "/etc/marlox/files");
    // 8 << 30 bytes, that is 8 GiB.
    EXPECT_EQ(c.maxFileBytes, std::uint64_t{8} << 30);
    EXPECT_FALSE(c.messageBindByAddress);  // logins bind by the greeting's id only
    EXPECT_EQ(c.accountDatabase, "marlox");
    EXPECT_EQ(c.administratorId, "admin");
    EXPECT_TRUE(c.initialAdministratorPassword.empty());
    ASSERT_EQ(c.databases.size(), 1u);
    EXPECT_EQ(c.databases[0].host, "127.0.0.1");
    EXPECT_EQ(c.databases[0].port, 3306);
    EXPECT_EQ(c.databases[0].schema, "marlox");
    // Without Session Accounts a database gets 8 accounts, named from User with a number counted
    // from 1, so index 0 is "marlox_1".
    EXPECT_EQ(c.databases[0].sessionAccounts, 8u);
    EXPECT_EQ(c.databases[0].SessionUser(0), "marlox_1");
    // The server side has one account, Server User itself, whatever index is asked for.
    EXPECT_EQ(c.databases[0].ServerSide().SessionUser(3), "marlox_server");
    // The default Pool Size is 8 (see the "more than Pool Size 8" refusal), so one login account
    // may hold 4 pooled sessions.
    EXPECT_EQ(c.PoolShare(), 4u);  // half the pool
}

TEST(ServerConfig, EveryPooledSessionHasAnAccountAndOneLoginAccountAShare)
{
    // Session Accounts must be at least Pool Size (8 accounts for 16 is refused). The share is
    // half the pool, at least 1, unless Pool Sessions Per Account sets it: Pool Size 1 gives 1,
    // Pool Size 3 gives 3 / 2 = 1, and 12 set for a pool of 16 stays 12.
    struct {
        const char* text;
        std::size_t accounts;
        std::size_t share;
    } cases[] = {
        {"[Server]\nPool Size=1\n[Database a]\nUser=u\nServer User=s\n", 8, 1},
        {"[Server]\nPool Size=3\n[Database a]\nUser=u\nServer User=s\nSession Accounts=3\n", 3, 1},
        {"[Server]\nPool Size=16\nPool Sessions Per Account=12\n[Database a]\nUser=u\nServer "
         "User=s\nSession Accounts=20\n",
         20, 12},
    };
    for (const auto& c : cases) {
        ServerConfig config;
        std::string error;
        ASSERT_TRUE(Read(c.text, config, error)) << c.text << error;
        EXPECT_EQ(config.databases[0].sessionAccounts, c.accounts) << c.text;
        EXPECT_EQ(config.PoolShare(), c.share) << c.text;
    }
}

TEST(ServerConfig, ReadsEveryKeyAndSecretFiles)
{
    // A folder per process id, so runs side by side do not share the secret file.
    const auto dir =
        std::filesystem::temp_directory_path() / ("marlox-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "secrets");
    // Only the first line of a password file counts; its CR is cut, while its blanks and ';' stay
    // part of the password.
    std::ofstream(dir / "secrets" / "db") << "db pass ; with blanks\r\nsecond line ignored\n";
    // Section and key names match in any letter case ("[server]", "[ACCOUNTS]"), and Account
    // Database=Main names the section [Database main].
    const std::string text =
        "[server]\nListen Address=::1\nAddressing Port=6880\nTask Port=6881\nMessage Port=6882\n"
        "Web Port=8080\nNode Id=east\nFile Root=/srv/marlox\nTransfer Key=AnotherKey\nScrambler "
        "Key=Other\n"
        "Message In-Flight Bytes=2097152\nMessage Bind By Address=true\n"
        "Pool Size=3\nLog File=log/server.log\nLog Level=DEBUG\nDemo Data=true\nAccount "
        "Database=Main\n"
        "[ACCOUNTS]\nAdministrator Id=root\nInitial Administrator Password=\" first \"\n"
        "Hash Ops Limit=3\nHash Memory Limit=1048576\nLogin Backoff=40\nCredential Cache=0\n"
        "[Database main]\nHost=db.local\nPort=3307\nUser=app\nPassword "
        "File=secrets/db\nSchema=org1\nServer User=owner\n"
        "Connect Timeout=9\n"
        "[Database second]\nSocket=/run/mysqld/mysqld.sock\nUser=app2\nPassword=zq-secret\nServer "
        "User=owner2\nServer Schema=own2\n"
        "Server Password=yq-secret\n";
    ServerConfig c;
    std::string error;
    ASSERT_TRUE(Read(text, c, error, dir)) << error;
    EXPECT_EQ(c.listenAddress, "::1");
    EXPECT_EQ(c.addressingPort, 6880);
    EXPECT_EQ(c.taskPort, 6881);
    EXPECT_EQ(c.messagePort, 6882);
    EXPECT_EQ(c.webPort, 8080);
    EXPECT_EQ(c.nodeId, "east");
    EXPECT_EQ(c.fileRoot, "/srv/marlox");
    EXPECT_EQ(c.link.transferKey, "AnotherKey");
    EXPECT_EQ(c.link.scramblerFallbackKey, "Other");
    EXPECT_EQ(c.poolSize, 3u);
    EXPECT_EQ(c.ports.messageInFlightBytes, 2097152u);
    EXPECT_EQ(c.logFile, dir / "log" / "server.log");
    EXPECT_EQ(c.logLevel, LogLevel::Debug);
    EXPECT_TRUE(c.demoData);
    EXPECT_TRUE(c.messageBindByAddress);
    EXPECT_EQ(c.loginBackoff, std::chrono::milliseconds(40));
    // The range check refuses 60001, so Credential Cache takes 0 up to at most 60000 ms.
    EXPECT_EQ(c.credentialCache, std::chrono::milliseconds(0));  // 0 turns the window off
    EXPECT_EQ(c.accountDatabase, "Main");
    EXPECT_EQ(c.administratorId, "root");
    // Quotes keep the blanks at the ends of a value.
    EXPECT_EQ(c.initialAdministratorPassword, " first ");
    EXPECT_EQ(c.hashLimits.opsLimit, 3u);
    EXPECT_EQ(c.hashLimits.memLimit, 1048576u);
    ASSERT_EQ(c.databases.size(), 2u);
    // Databases are found by name in any letter case.
    const DatabaseSettings* main = c.FindDatabase("MAIN");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->host, "db.local");
    EXPECT_EQ(main->port, 3307);
    EXPECT_EQ(main->user, "app");
    // The text after ';' survived because it came from the file, not the INI line.
    EXPECT_EQ(main->password, "db pass ; with blanks");
    EXPECT_EQ(main->schema, "org1");
    EXPECT_EQ(main->connectTimeoutSeconds, 9u);
    EXPECT_EQ(main->Describe(), "main (app@db.local:3307/org1)");
    EXPECT_EQ(main->serverUser, "owner");
    // With no Server Schema set, the server side uses the schema followed by "_server".
    EXPECT_EQ(main->serverSchema, "org1_server");
    // ServerSide() gives the same database under Server User, Server Password and Server Schema.
    const DatabaseSettings server = c.FindDatabase("second")->ServerSide();
    EXPECT_EQ(server.user, "owner2");
    EXPECT_EQ(server.password, "yq-secret");
    EXPECT_EQ(server.schema, "own2");
    EXPECT_EQ(c.FindDatabase("second")->socket, "/run/mysqld/mysqld.sock");
    // With no Schema set, the schema is the section's name.
    EXPECT_EQ(c.FindDatabase("second")->schema, "second");
    // Describe, as used for logs, leaves the password out.
    EXPECT_EQ(c.FindDatabase("second")->Describe().find("zq-secret"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(ServerConfig, BadValuesAreRefusedWithTheirPlace)
{
    // Each text must be refused, and its message must contain `expected`; most messages start with
    // "[Section] Key" so the place can be found.
    struct {
        const char* text;
        // The 57 characters in the Transfer Key case are one over the limit of 56. "[Database
        // A]", with two blanks and an upper-case name, counts as the same database as "[Database
        // a]". Server User "U" is the same account as User "u".
        const char* expected;  // part of the message
    } cases[] = {
        {"", "no database configured"},
        {"[Server]\nTask Port=0\n[Database a]\nUser=u\nServer User=s\n",
         "[Server] Task Port: 0 is outside 1..65535"},
        {"[Server]\nWeb Port=70000\n[Database a]\nUser=u\nServer User=s\n", "[Server] Web Port"},
        {"[Server]\nMessage Port=58x\n[Database a]\nUser=u\nServer User=s\n",
         "is not a whole number"},
        {"[Server]\nListen Address=localhost\n[Database a]\nUser=u\nServer User=s\n",
         "is not an IP address"},
        {"[Server]\nNode Id=\n[Database a]\nUser=u\nServer User=s\n", "[Server] Node Id"},
        {"[Server]\nTransfer Key=\n[Database a]\nUser=u\nServer User=s\n", "[Server] Transfer Key"},
        {"[Server]\nTransfer Key="
         "123456789012345678901234567890123456789012345678901234567\n[Database a]\nUser=u\nServer "
         "User=s\n",
         "1 to 56 characters"},
        {"[Server]\nText Alphabet=abc\n[Database a]\nUser=u\nServer User=s\n", "64 symbols"},
        {"[Server]\nScrambler Key=\n[Database a]\nUser=u\nServer User=s\n",
         "scrambler fallback key"},
        {"[Server]\nLog Level=loud\n[Database a]\nUser=u\nServer User=s\n", "[Server] Log Level"},
        {"[Server]\nPool Size=0\n[Database a]\nUser=u\nServer User=s\n", "[Server] Pool Size"},
        {"[Server]\nPool Size=16\n[Database a]\nUser=u\nServer User=s\n",
         "[Database a] Session Accounts: 8 accounts for a Pool Size of 16"},
        {"[Database a]\nUser=u\nServer User=s\nSession Accounts=0\n",
         "[Database a] Session Accounts"},
        {"[Server]\nPool Sessions Per Account=9\n[Database a]\nUser=u\nServer User=s\n",
         "[Server] Pool Sessions Per Account: 9 is more than Pool Size 8"},
        {"[Server]\nMax File Bytes=1048575\n[Database a]\nUser=u\nServer User=s\n",
         "[Server] Max File Bytes"},
        {"[Server]\nMessage In-Flight Bytes=1048575\n[Database a]\nUser=u\nServer User=s\n",
         "[Server] Message In-Flight Bytes"},
        {"[Server]\nAccount Database=b\n[Database a]\nUser=u\nServer User=s\n",
         "no section [Database b]"},
        {"[Database a]\nHost=h\n", "[Database a] User"},
        {"[Database a]\nUser=u\n", "[Database a] Server User"},
        {"[Database a]\nUser=u\nServer User=U\n", "must be another account than User"},
        {"[Database a]\nUser=u\nServer User=s\nServer Schema=A\n", "must differ from Schema"},
        {"[Database a]\nUser=u\nServer User=s\nSchema=x`y\n", "[Database a] Schema"},
        {"[Database a]\nUser=u\nServer User=s\nPassword=x\nPassword File=y\n", "are both set"},
        {"[Database a]\nUser=u\nServer User=s\nPassword File=/no/such/file\n",
         "cannot read /no/such/file"},
        {"[Database a]\nUser=u\nServer User=s\n[Database  A]\nUser=v\nServer User=s\n",
         "configured twice"},
        {"[Database a]\nUser=u\nServer User=s\n[Accounts]\nAdministrator Id=\n",
         "[Accounts] Administrator Id"},
        {"[Database a]\nUser=u\nServer User=s\n[Accounts]\nHash Memory Limit=100\n",
         "[Accounts] Hash Memory Limit"},
        {"[Database a]\nUser=u\nServer User=s\n[Accounts]\nLogin Backoff=0\n",
         "[Accounts] Login Backoff"},
        {"[Database a]\nUser=u\nServer User=s\n[Accounts]\nCredential Cache=60001\n",
         "[Accounts] Credential Cache"},
        {"[Database a]\nUser=u\nServer User=s\n[Plugins]\nCall Timeout=0\n",
         "[Plugins] Call Timeout"},
        {"[Database a]\nUser=u\nServer User=s\n[Plugins]\nMax Running=257\n",
         "[Plugins] Max Running"},
        {"[Database a]\nUser=u\nServer User=s\n[Plugins]\nProcess Memory Bytes=1048576\n",
         "[Plugins] Process Memory Bytes must be 0 (no limit) or at least 67108864"},
        {"[Database a]\nUser=u\nServer User=s\n[Plugins]\nProcess Open Files=3\n",
         "[Plugins] Process Open Files"},
        {"[Database a]\nUser=u\nServer User=s\n[Relay]\nMax Bytes=10\n", "[Relay] Max Bytes"},
    };
    for (const auto& c : cases) {
        // A fresh config for each case, so nothing from an earlier case is read back.
        ServerConfig config;
        std::string error;
        EXPECT_FALSE(Read(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "message: " << error;
    }
}

TEST(ServerConfig, TheRequestCapFollowsTheResultCapUnlessSet)
{
    ServerConfig c;
    std::string error;
    ASSERT_TRUE(Read(kMinimal, c, error)) << error;
    // Unset, the request cap takes the result cap's value, whether that is the default or Max
    // Result Bytes=2097152.
    EXPECT_EQ(c.ports.maxRequestBytes, c.maxResultBytes);
    ASSERT_TRUE(Read(std::string("[Server]\nMax Result Bytes=2097152\n") + kMinimal, c, error));
    EXPECT_EQ(c.ports.maxRequestBytes, 2097152u);
    ASSERT_TRUE(Read(std::string("[Server]\nMax Request Bytes=3145728\n") + kMinimal, c, error));
    EXPECT_EQ(c.ports.maxRequestBytes, 3145728u);
    // A request cap this small is refused, and the error names the key.
    EXPECT_FALSE(Read(std::string("[Server]\nMax Request Bytes=1000\n") + kMinimal, c, error));
    EXPECT_NE(error.find("[Server] Max Request Bytes"), std::string::npos) << error;
}

TEST(ServerConfig, PluginsAndTheRelayAreOffUnlessConfigured)
{
    ServerConfig off;
    std::string error;
    ASSERT_TRUE(Read(kMinimal, off, error)) << error;
    EXPECT_TRUE(off.plugins.folder.empty());
    EXPECT_TRUE(off.plugins.registryFile.empty());
    EXPECT_TRUE(off.plugins.relayAllow.empty());
    // With no [Plugins] section the limits still have values: 1 GiB of memory, 30 CPU seconds, 256
    // open files and 0 processes.
    EXPECT_EQ(off.plugins.limits.memoryBytes, 1ull << 30);
    EXPECT_EQ(off.plugins.limits.cpuSeconds, 30u);
    EXPECT_EQ(off.plugins.limits.openFiles, 256u);
    EXPECT_EQ(off.plugins.limits.processes, 0u);

    ServerConfig on;
    // Process CPU Seconds=0 is accepted and kept as 0, while Call Timeout=0 is refused; Allow
    // takes several addresses separated by blanks.
    ASSERT_TRUE(Read(std::string(kMinimal) +
                         "[Plugins]\nFolder=plugins\nCall Timeout=5\nMax Running=2\n"
                         "Process CPU Seconds=0\nProcess Count=200\n"
                         "[Relay]\nAllow=http://127.0.0.1:8080/api/  https://partner.example/\n"
                         "Timeout=7\nMax Bytes=65536\n",
                     on, error))
        << error;
    // The plugin folder resolves against the base, and the registry file is plugins.ini beside it.
    EXPECT_EQ(on.plugins.folder, "/etc/marlox/plugins");
    EXPECT_EQ(on.plugins.registryFile, "/etc/marlox/plugins.ini");
    EXPECT_EQ(on.plugins.callLimit, std::chrono::seconds(5));
    EXPECT_EQ(on.plugins.maxRunning, 2u);
    EXPECT_EQ(on.plugins.limits.cpuSeconds, 0u);
    EXPECT_EQ(on.plugins.limits.processes, 200u);
    EXPECT_EQ(on.plugins.relayAllow,
              (std::vector<std::string>{"http://127.0.0.1:8080/api/", "https://partner.example/"}));
    EXPECT_EQ(on.plugins.relayLimit, std::chrono::seconds(7));
    EXPECT_EQ(on.plugins.relayMaxBytes, 65536u);
}

TEST(ServerConfig, AMissingFileIsAnError)
{
    ServerConfig c;
    std::string error;
    // LoadServerConfig fails on a path that does not exist, and its message says "not found".
    EXPECT_FALSE(LoadServerConfig("/no/such/marlox-appserver.ini", c, error));
    EXPECT_NE(error.find("not found"), std::string::npos);
}

}  // namespace
}  // namespace marlox
