// Section "System", the deployment's hosts and where the settings file lives.
#include "shell/settings/ConnectionSettings.h"
#include "shell/settings/SettingsLocation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace marlox {
namespace {

namespace fs = std::filesystem;

TEST(ConnectionSettings, WithoutAFileTheBuiltInValuesAndTheDeploymentHosts)
{
    // ReadSystemSection returns the built-in values when there is no file, while
    // ReadConnectionSettings replaces the server host, the web host (s_NodeAddress) and the
    // database id with the deployment defaults.
    const IniFile none;  // no file behind it
    const TConnectionSettings stored = ReadSystemSection(none);
    EXPECT_EQ(stored.s_NodeAddress, "127.0.0.1");
    EXPECT_EQ(stored.S_ServerIp, "");
    EXPECT_EQ(stored.s_MsgPort, 5882);
    EXPECT_EQ(stored.s_TaskPort, 5881);
    EXPECT_EQ(stored.s_WebPort, 1880);
    EXPECT_EQ(stored.s_NodeId, "china");
    EXPECT_EQ(stored.s_ProvinceId, "33");

    const TConnectionSettings used = ReadConnectionSettings(none);
    EXPECT_EQ(used.S_ServerIp, kDefaultServerHost);
    EXPECT_EQ(used.s_NodeAddress, kDefaultWebHost);
    EXPECT_EQ(used.s_DatabaseId, kDefaultDatabaseId);
}

TEST(ConnectionSettings, SystemKeysAreReadButTheHostsSectionDecidesTheThreeHosts)
{
    // The process id in the name keeps concurrent test runs from sharing one temporary file.
    const fs::path file = fs::temp_directory_path() / ("marlox-conn-" + std::to_string(::getpid()));
    IniFile ini;
    // Loading a path that does not exist yet succeeds; the values are then saved, loaded back and
    // the file removed, so the later checks read only what is in memory.
    ASSERT_TRUE(ini.Load(file));
    ASSERT_TRUE(ini.WriteString("SYSTEM", "ServerIp", "10.1.1.1"));
    ASSERT_TRUE(ini.WriteString("SYSTEM", "Database Id", "other"));
    // "6001x" is read as 6001, and the 250-character province list is kept to its first 199
    // characters.
    ASSERT_TRUE(ini.WriteString("SYSTEM", "Task Port", "6001x"));
    ASSERT_TRUE(ini.WriteString("SYSTEM", "Province List", std::string(250, '3')));
    ASSERT_TRUE(ini.SaveAs(file));
    ASSERT_TRUE(ini.Load(file));
    fs::remove(file);

    const TConnectionSettings stored = ReadSystemSection(ini);
    EXPECT_EQ(stored.S_ServerIp, "10.1.1.1");
    EXPECT_EQ(stored.s_DatabaseId, "other");
    EXPECT_EQ(stored.s_TaskPort, 6001);
    EXPECT_EQ(stored.s_ProvinceId, std::string(199, '3'));

    TConnectionSettings used = ReadConnectionSettings(ini);
    // ServerIp and Database Id under SYSTEM are not used here, but ports such as Task Port still
    // are.
    EXPECT_EQ(used.S_ServerIp, kDefaultServerHost);
    EXPECT_EQ(used.s_DatabaseId, kDefaultDatabaseId);  // "Database Id" of System has no effect
    EXPECT_EQ(used.s_TaskPort, 6001);

    // Keys in the "hosts" section decide the server host, the database id and the web host.
    ASSERT_TRUE(ini.WriteString("hosts", "Server Host", "app.example.org"));
    ASSERT_TRUE(ini.WriteString("hosts", "Database Id", "meetings"));
    ASSERT_TRUE(ini.WriteString("hosts", "Web Host", "www.example.org"));
    used = ReadConnectionSettings(ini);
    EXPECT_EQ(used.S_ServerIp, "app.example.org");
    EXPECT_EQ(used.s_DatabaseId, "meetings");
    EXPECT_EQ(used.s_NodeAddress, "www.example.org");
}

TEST(ConnectionSettings, TheDialogsValuesAreWrittenUnderSystem)
{
    // Fields left unset keep their defaults, so all nine keys are written, with default ports,
    // "marlox" as the database id and "33" as the province list.
    TConnectionSettings s;
    s.s_NodeAddress = "web.local";
    s.S_ServerIp = "10.0.0.9";
    s.s_WebPort = 80;
    s.s_NodeId = "节点";
    IniFile ini;
    ASSERT_TRUE(WriteSystemSection(ini, s));
    EXPECT_EQ(ini.Text(), "[system]\n"
                          "Node Server Address=web.local\n"
                          "ServerIp=10.0.0.9\n"
                          "Message Port=5882\n"
                          "Task Port=5881\n"
                          "Web Port=80\n"
                          "Node Id=节点\n"
                          "Database Id=marlox\n"
                          "Province List=33\n");
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // getenv returns storage that a later setenv may replace, so the old value is copied into a
    // string; a null value means the variable is unset.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the earlier value, or unsets the variable if it was not set before.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals are passed
    // here.
    const char* name_;
    std::optional<std::string> old_;
};

// MARLOX_CONFIG_DIR wins outright; otherwise the program folder is used if it exists and is
// writable, then XDG_CONFIG_HOME/marlox, then HOME/.config/marlox.
TEST(SettingsLocation, OverrideThenProgramFolderThenUserConfiguration)
{
    const fs::path program =
        fs::temp_directory_path() / ("marlox-prog-" + std::to_string(::getpid()));
    fs::create_directories(program);
    {
        ScopedEnv dir("MARLOX_CONFIG_DIR", "/srv/marlox-config");
        EXPECT_EQ(SettingsFilePath(program), fs::path("/srv/marlox-config/marlox.ini"));
    }
    // Unsets the override for the rest of the test; the ScopedEnv objects restore the variables in
    // reverse order when the test ends.
    ScopedEnv noDir("MARLOX_CONFIG_DIR", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", "/home/u/.cfg");
    EXPECT_EQ(SettingsFolder(program), program);
    EXPECT_EQ(SettingsFolder(program / "missing"), fs::path("/home/u/.cfg/marlox"));
    // Mode 0555 makes the program folder unwritable, which sends settings to the XDG folder; mode
    // 0755 is set again afterwards so remove_all can delete the folder.
    if (::geteuid() != 0) {  // root may write anywhere
        ::chmod(program.c_str(), 0555);
        EXPECT_EQ(SettingsFolder(program), fs::path("/home/u/.cfg/marlox"));
        ::chmod(program.c_str(), 0755);
    }
    // A relative XDG_CONFIG_HOME is ignored, so the HOME-based folder is used.
    ScopedEnv relative("XDG_CONFIG_HOME", "relative");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(SettingsFolder(program / "missing"), fs::path("/home/u/.config/marlox"));
    // The program's other files follow the same rule into the data folder.
    {
        ScopedEnv data("XDG_DATA_HOME", "/home/u/.data");
        EXPECT_EQ(DataFolder(program), program);
        EXPECT_EQ(DataFolder(program / "missing"), fs::path("/home/u/.data/marlox"));
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        // MARLOX_CONFIG_DIR does not move the data folder, which falls back to
        // HOME/.local/share/marlox when XDG_DATA_HOME is unset.
        ScopedEnv dir("MARLOX_CONFIG_DIR", "/srv/marlox-config");  // the settings file only
        EXPECT_EQ(DataFolder(program / "missing"), fs::path("/home/u/.local/share/marlox"));
    }
    fs::remove_all(program);
}

}  // namespace
}  // namespace marlox
