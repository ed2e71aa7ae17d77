#pragma once
// A schema of its own for one test, on the private server of the "mariadb" ctest fixture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>

#include "appserver/config/ServerConfig.h"
#include "appserver/db/MariaDb.h"
#include "link/core/IniFile.h"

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

/// Creates "marlox_t_<test name>_<pid>" for the running test and drops it at the end.
class TestSchema {
public:
    TestSchema() : settings_(FixtureDatabase())
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "marlox_t_";
        for (char c : std::string(info->test_suite_name()) + "_" + info->name())
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        name = name.substr(0, 50) + "_" + std::to_string(::getpid());
        settings_.schema = name;
        auto admin = Admin();
        admin->Query("DROP DATABASE IF EXISTS `" + name + "`");
        admin->Query("CREATE DATABASE `" + name +
                     "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    }
    ~TestSchema()
    {
        try {
            Admin()->Query("DROP DATABASE IF EXISTS `" + settings_.schema + "`");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    TestSchema(const TestSchema&) = delete;
    TestSchema& operator=(const TestSchema&) = delete;

    /// Settings that reach the test's schema.
    const DatabaseSettings& Settings() const { return settings_; }

private:
    std::unique_ptr<DbConnection> Admin() const
    {
        DatabaseSettings s = settings_;
        s.schema = "marlox";
        return DbConnection::Open(s);
    }
    DatabaseSettings settings_;
};

}  // namespace marlox::test
