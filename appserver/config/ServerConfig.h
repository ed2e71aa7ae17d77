#pragma once
// The application server's configuration, read from a profile (ini) file. The keys, their
// defaults and their meaning are listed in appserver/README.md.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/config/PluginSettings.h"
#include "appserver/config/TaskPortSettings.h"
#include "appserver/log/Logger.h"
#include "link/core/IniFile.h"
#include "link/core/LinkSettings.h"

namespace marlox {

/// How one database id of the requests reaches its MariaDB schema.
struct DatabaseSettings {
    std::string id;                      ///< the database id that requests name ("marlox")
    std::string host = "127.0.0.1";      ///< server host, used when `socket` is empty
    std::uint16_t port = 3306;           ///< server port, used when `socket` is empty
    std::string socket;                  ///< Unix socket path; wins over host and port when set
    std::string user;                    ///< the application accounts' common name
    std::string password;                ///< their password (never logged)
    std::string schema;                  ///< the application schema (MariaDB database) name
    unsigned connectTimeoutSeconds = 5;  ///< limit of one connection attempt
    /// The server's own account: keeps the server's tables in `serverSchema` and brings the
    /// application schema up to date. The application account must not reach `serverSchema`.
    std::string serverUser;
    std::string serverPassword;  ///< its password (never logged)
    std::string serverSchema;    ///< schema of the server's own tables (accounts, ids, records)
    /// Pooled session i (from 0) runs the client's SQL under the account "<user>_<i+1>", one
    /// account per session, so that MariaDB itself keeps each session's statements out of the
    /// others' sight and reach; the pool has at most this many sessions. 0: every session runs
    /// under `user` itself (the server's own pools).
    std::size_t sessionAccounts = 8;

    /// "id (user@host:port/schema)" without the password, for messages.
    std::string Describe() const;
    /// The same server reached through the server's own account, its schema the server schema.
    DatabaseSettings ServerSide() const;
    /// The account pooled session `slot` (from 0) runs under.
    std::string SessionUser(std::size_t slot) const;
    /// These settings with the account of pooled session `slot`.
    DatabaseSettings ForSession(std::size_t slot) const;
};

/// Cost of the salted password hashes (libsodium crypto_pwhash_str limits).
struct PasswordHashLimits {
    unsigned long long opsLimit = 2;          ///< Argon2id passes (libsodium "interactive")
    std::size_t memLimit = 64 * 1024 * 1024;  ///< bytes of memory per hash
    unsigned concurrency = 2;                 ///< hashes that may run at once (1..64)
};

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";  ///< address the server's ports bind to
    std::uint16_t addressingPort = 5880;      ///< port of addressing requests (root node)
    std::uint16_t taskPort = 5881;            ///< port of socket task frames and HTTP task posts
    std::uint16_t messagePort = 5882;         ///< port of keep-alive message connections
    std::uint16_t webPort = 1880;             ///< port of the node's web pages
    std::string nodeId = "china";             ///< this node's id
    TaskPortSettings ports;                   ///< task-port limits, this node's address record
                                              ///< and the peer nodes of the address book
    std::filesystem::path fileRoot;           ///< every file a request names lies below it
    LinkSettings link;                        ///< values shared with the clients: transfer key,
                                              ///< text alphabet, scrambler key (never logged)
    std::filesystem::path schemaFolder;       ///< folder of the *.sql schema files
    bool demoData = false;                    ///< also load demo/*.sql of the schema folder
    /// A keep-alive login without the message connection's greeting id binds the connection
    /// waiting alone from its address (for clients that cannot send the id); off by default.
    bool messageBindByAddress = false;
    std::size_t poolSize = 8;  ///< database connections per database id
    /// Sessions of one database's pool that the requests of one login account may hold at once;
    /// 0: half the pool, at least 1 (see PoolShare).
    std::size_t poolSessionsPerAccount = 0;
    unsigned sessionExpirySeconds = 900;      ///< a login session lapses after this long without
                                              ///< a heartbeat or request under its session id
    unsigned cursorIdleSeconds = 600;         ///< a paged query unused this long is freed
    unsigned statementTimeoutSeconds = 300;   ///< statement limit when a request gives none
    unsigned sessionWaitSeconds = 10;         ///< longest wait for a free database session
    unsigned stopGraceSeconds = 10;           ///< on a stop, running statements end after this
    std::size_t maxSessionsPerAccount = 64;   ///< login sessions per account; the oldest goes
    std::size_t maxResultBytes = 128u << 20;  ///< largest result a request may build
    std::uint64_t maxFileBytes = 8ull << 30;  ///< largest file a request may make or write
    std::filesystem::path logFile;            ///< empty: stderr
    LogLevel logLevel = LogLevel::Info;

    std::vector<DatabaseSettings> databases;  ///< at least one
    std::string accountDatabase;              ///< database id holding the server accounts

    std::string administratorId = "admin";     ///< account created on the first start
    std::string initialAdministratorPassword;  ///< its first password (never logged)
    PasswordHashLimits hashLimits;
    std::chrono::milliseconds loginBackoff{250};  ///< first back-off after repeated failed logins
    /// Credentials checked against the account row less than this long ago pass without reading
    /// it again; 0: every check reads the row.
    std::chrono::milliseconds credentialCache{5000};
    /// The plug-in folder, the plug-in calls' limits and the HTTP relay's allow-list.
    PluginSettings plugins;

    /// The pool sessions one login account may hold at once.
    std::size_t PoolShare() const noexcept
    {
        return poolSessionsPerAccount ? poolSessionsPerAccount
                                      : std::max<std::size_t>(1, poolSize / 2);
    }

    /// The database of that id (without regard to ASCII case), or nullptr.
    const DatabaseSettings* FindDatabase(std::string_view id) const;
};

/// Fills `config` from `ini`. Relative paths are taken from `baseFolder` (the configuration
/// file's folder). Returns false with a message naming the section and key on a bad value.
bool ReadServerConfig(const IniFile& ini, const std::filesystem::path& baseFolder,
                      ServerConfig& config, std::string& error);

/// Reads one database section ("[Database <id>]": Host, Port, Socket, User, Password or
/// Password File, Schema, Session Accounts, Connect Timeout, the server account's keys). Returns false with a message on a bad value.
bool ReadDatabaseSettings(const IniFile& ini, const std::string& section,
                          const std::filesystem::path& baseFolder, DatabaseSettings& database,
                          std::string& error);

/// Loads the file and reads it; a missing file is an error here.
bool LoadServerConfig(const std::filesystem::path& file, ServerConfig& config, std::string& error);

}  // namespace marlox
