#pragma once
// A schema of its own for one test, on the private server of the "mariadb" ctest fixture.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/config/ServerConfig.h"
#include "appserver/db/MariaDb.h"
#include "link/core/IniFile.h"
#include "tests/support/Patience.h"
#include "tests/support/ProcessList.h"

namespace marlox::test {

/// The fixture's connection settings (schema "marlox").
inline DatabaseSettings FixtureDatabase()
{
    IniFile ini;
    std::string error;
    DatabaseSettings db;
    if (!ini.Load(MARLOX_TEST_MARIADB_INI, &error) || !ini.Existed()) {
        ADD_FAILURE() << "no " << MARLOX_TEST_MARIADB_INI
                      << " (run through ctest: the mariadb fixture writes it) " << error;
        return db;
    }
    if (!ReadDatabaseSettings(ini, "Database test",
                              std::filesystem::path(MARLOX_TEST_MARIADB_INI).parent_path(), db,
                              error))
        ADD_FAILURE() << error;
    return db;
}

/// The keys of a "[Database <id>]" section that reach `db` over TCP (both accounts).
inline std::string DatabaseIniKeys(const DatabaseSettings& db)
{
    return "Host=127.0.0.1\nPort=" + std::to_string(db.port) + "\nUser=" + db.user +
           "\nPassword=" + db.password + "\nSchema=" + db.schema +
           "\nSession Accounts=" + std::to_string(db.sessionAccounts) +
           "\nServer User=" + db.serverUser + "\nServer Password=" + db.serverPassword +
           "\nServer Schema=" + db.serverSchema + "\n";
}

/// The role the fixture's application accounts hold (scripts/mariadb-start names it).
inline std::string FixtureRole()
{
    return FixtureDatabase().user + "_app";
}

/// A session of the fixture server's administrator (the system account that started it, over the
/// socket), for tests that make accounts, roles and grants of their own.
inline std::unique_ptr<DbConnection> AdminConnection()
{
    DatabaseSettings admin = FixtureDatabase();
    const passwd* me = ::getpwuid(::geteuid());
    admin.user = ::geteuid() == 0 || !me ? "root" : me->pw_name;
    admin.password.clear();
    admin.schema.clear();
    admin.sessionAccounts = 0;
    return DbConnection::Open(admin);
}

/// Accounts of the pooled sessions for one test alone ("<stem>_1" .. "<stem>_<count>", for
/// 127.0.0.1 and localhost, the fixture's password and role), dropped at the end, so that a test
/// may change or break them without touching the others.
class OwnSessionAccounts {
public:
    /// `db`: the test's settings; Settings() gives them with these accounts.
    OwnSessionAccounts(DatabaseSettings db, std::size_t count) : settings_(std::move(db))
    {
        static int made = 0;
        settings_.user = "mt" + std::to_string(::getpid()) + "x" + std::to_string(++made);
        settings_.sessionAccounts = count;
        auto admin = AdminConnection();
        for (std::size_t i = 0; i < count; ++i)
            for (const std::string& account : Accounts(settings_.SessionUser(i))) {
                admin->Query("CREATE USER " + account + " IDENTIFIED BY " +
                             SqlText(settings_.password));
                admin->Query("GRANT `" + FixtureRole() + "` TO " + account);
                admin->Query("SET DEFAULT ROLE `" + FixtureRole() + "` FOR " + account);
            }
    }
    ~OwnSessionAccounts()
    {
        try {
            auto admin = AdminConnection();
            for (std::size_t i = 0; i < settings_.sessionAccounts; ++i)
                for (const std::string& account : Accounts(settings_.SessionUser(i)))
                    admin->Query("DROP USER IF EXISTS " + account);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    OwnSessionAccounts(const OwnSessionAccounts&) = delete;
    OwnSessionAccounts& operator=(const OwnSessionAccounts&) = delete;

    const DatabaseSettings& Settings() const { return settings_; }
    /// The account of session `slot` for both hosts, as SQL names ("'u'@'127.0.0.1'", ...).
    static std::vector<std::string> Accounts(const std::string& user)
    {
        return {"'" + user + "'@'127.0.0.1'", "'" + user + "'@'localhost'"};
    }

private:
    DatabaseSettings settings_;
};

/// Creates the application schema "marlox_t_<test name>_<pid>" for the running test and names
/// the server schema "marlox_s_<test name>_<pid>" (made by the schema loader, or ServerSchema());
/// drops both at the end.
class TestSchema {
public:
    TestSchema() : settings_(FixtureDatabase())
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name;
        for (char c : std::string(info->test_suite_name()) + "_" + info->name())
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        name = name.substr(0, 45) + "_" + std::to_string(::getpid());
        settings_.schema = "marlox_t_" + name;
        settings_.serverSchema = "marlox_s_" + name;
        DropBoth();
        Admin()->Query("CREATE DATABASE `" + settings_.schema +
                       "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    }
    ~TestSchema()
    {
        try {
            DropBoth();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    TestSchema(const TestSchema&) = delete;
    TestSchema& operator=(const TestSchema&) = delete;

    /// Settings that reach the test's schemas (application account; ServerSide() for the
    /// server's own).
    const DatabaseSettings& Settings() const { return settings_; }
    DatabaseSettings ServerSettings() const { return settings_.ServerSide(); }

    /// Creates the server schema when the test does not run the schema loader.
    void CreateServerSchema() const
    {
        ServerAdmin()->Query("CREATE DATABASE IF NOT EXISTS `" + settings_.serverSchema +
                             "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    }

private:
    void DropBoth() const
    {
        auto admin = ServerAdmin();
        for (const std::string& schema : {settings_.schema, settings_.serverSchema})
            Drop(*admin, schema);
    }
    /// Drops a schema once no session uses it any more: a session a client closed a moment ago
    /// (the test's own, a stopped server's) may still be ending inside the server, with tables of
    /// the schema open, and a drop beside it may find the schema's folder not yet empty. Such a
    /// drop is tried again for a while too, without the DDL leftovers the server does not remove
    /// itself; a last failure names the files left in the folder.
    static void Drop(DbConnection& admin, const std::string& schema)
    {
        const auto limit = std::chrono::steady_clock::now() + kPatience;
        {
            auto root = AdminConnection();
            const std::string inUse = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                      "LOWER(DB) = LOWER(" +
                                      SqlText(schema) + ") AND ID <> CONNECTION_ID()";
            while (root->Query(inUse).rows.at(0).at(0).value_or("0") != "0" &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (;;) {
            try {
                admin.Query("DROP DATABASE IF EXISTS `" + schema + "`");
                return;
            } catch (const std::exception& e) {
                if (std::string(e.what()).find("errno: 39") == std::string::npos)
                    throw;
                if (std::chrono::steady_clock::now() > limit)
                    throw std::runtime_error(std::string(e.what()) + "; the folder holds" +
                                             FolderFiles(admin, schema));
                RemoveDdlLeftovers(admin, schema);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    /// The server's folder of `schema`.
    static std::filesystem::path SchemaFolder(DbConnection& admin, const std::string& schema)
    {
        const auto datadir = admin.Query("SELECT @@datadir").rows.at(0).at(0);
        std::string folder;  // the server keeps names in lower case
        for (char c : schema)
            folder += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return std::filesystem::path(datadir.value_or("")) / folder;
    }
    /// Removes what an interrupted DDL statement of the server can leave in a schema's folder
    /// and DROP DATABASE does not know: a trigger file's backup ("participants.TRG-") or a
    /// temporary copy ("...~"). The test server's folder is the test's own.
    static void RemoveDdlLeftovers(DbConnection& admin, const std::string& schema)
    {
        try {
            std::error_code error;
            for (const auto& entry :
                 std::filesystem::directory_iterator(SchemaFolder(admin, schema), error)) {
                const std::string name = entry.path().filename().string();
                if (name.ends_with(".TRG-") || name.ends_with(".TRN-") || name.ends_with('~'))
                    std::filesystem::remove(entry.path(), error);
            }
        } catch (const std::exception&) {
            // The next drop says what is left.
        }
    }
    /// The files in the server's folder of `schema`, for the reason of a failed drop.
    static std::string FolderFiles(DbConnection& admin, const std::string& schema)
    {
        std::string files;
        try {
            std::error_code error;
            for (const auto& entry :
                 std::filesystem::directory_iterator(SchemaFolder(admin, schema), error))
                files += " " + entry.path().filename().string();
            if (error)
                files += " (unreadable: " + error.message() + ")";
        } catch (const std::exception& e) {
            files += " (unknown: " + std::string(e.what()) + ")";
        }
        return files.empty() ? " nothing" : files;
    }
    std::unique_ptr<DbConnection> Admin() const
    {
        DatabaseSettings s = settings_;
        s.schema = "marlox";
        return DbConnection::Open(s);
    }
    std::unique_ptr<DbConnection> ServerAdmin() const
    {
        DatabaseSettings s = settings_.ServerSide();
        s.schema.clear();
        return DbConnection::Open(s);
    }
    DatabaseSettings settings_;
};

}  // namespace marlox::test
