// The host against real modules built from module/TestModule.cc (see module/CMakeLists.txt).
#include "link/formhost/VelClientModule.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "link/connection/UserConnection.h"

namespace marlox {
namespace {

namespace fs = std::filesystem;

// FORMHOST_MODULE_DIR is set at build time to the folder holding the built test modules, and the
// fixture uses that folder as the program folder.
const fs::path kModules = FORMHOST_MODULE_DIR;
// The three builds of TestModule.cc: full has every entry point, noinit lacks DllFormInit and
// LocalProcess, and refuse's DllFormInit answers false.
constexpr const char* kFull = "full_module.so";
constexpr const char* kNoInit = "noinit_module.so";
constexpr const char* kRefuse = "refuse_module.so";

// True while the library is loaded in the process (by anyone).
bool Loaded(const char* name)
{
    // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it, so
    // the check does not change what it measures; dlclose drops the extra reference the check
    // took.
    void* handle = dlopen((kModules / name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

// The call log of the loaded full module; empty when it is not loaded.
std::string ModuleLog()
{
    // TestModuleLog exists only in the full build, and a missing symbol gives empty text.
    void* handle = dlopen((kModules / kFull).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return {};
    using LogFn = const char* (*)();
    const auto log = reinterpret_cast<LogFn>(dlsym(handle, "TestModuleLog"));
    std::string text = log != nullptr ? log() : "";
    dlclose(handle);
    return text;
}

class VelClientModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module receives the address of the fixture's connection as ConnPtr in DllFormInit.
        host.SetProgramFolder(kModules);
        host.SetUserConnection(&connection);
    }

    TUserConnection connection;
    TVelClientModule host;
    // Only the addresses of these ints matter: the module echoes them back, and the tests compare
    // them with AddressOf.
    int application = 0, screen = 0, parentForm = 0, panel = 0;  // stand-ins for shell objects
};

TEST_F(VelClientModuleTest, DrivesAFormModuleFromMountToDismount)
{
    host.SetDllFilename(kFull);
    host.SetInActiveForm(true);
    // Mount loads the full module and calls DllFormInit with the addresses of application, screen
    // and the connection.
    ASSERT_TRUE(host.Mount(&application, &screen)) << host.LastError();
    ASSERT_TRUE(host.Mounted());
    // The module numbers forms from 0 in creation order with a global counter, so 0 and 1 hold
    // only while the library is freshly loaded.
    const std::int32_t first = host.FormCreate();
    const std::int32_t second = host.FormCreate();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // FormShowModal puts ParentFormPtr and InActiveForm into the input parcel, and the module's
    // reply block is decoded into OutputParcel.
    ASSERT_TRUE(host.FormShowModal(first, &parentForm)) << host.LastError();
    // The goods the host put, with their types: pointers as Int64, the flag as Boolean.
    EXPECT_EQ(host.InputParcel().GetGoodsType("ParentFormPtr"), gtInt64);
    EXPECT_EQ(host.InputParcel().GetGoodsType("InActiveForm"), gtBoolean);
    const TVelParcel* out = host.OutputParcel();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetIntegerGoods("FormIndex"), first);
    EXPECT_EQ(out->GetInt64Goods("ParentFormPtr"), AddressOf(&parentForm));
    EXPECT_TRUE(out->GetBooleanGoods("InActiveForm"));
    EXPECT_EQ(out->GetInt64Goods("AppPtr"), AddressOf(&application));
    EXPECT_EQ(out->GetInt64Goods("ScreenPtr"), AddressOf(&screen));
    EXPECT_EQ(out->GetInt64Goods("ConnPtr"), AddressOf(&connection));
    EXPECT_EQ(out->GetStringGoods("Answer"), "\xe7\xad\xbe\xe5\x88\xb0");

    // From here on, show and dock carry InActiveForm false, which the log records as inactive=0.
    host.SetInActiveForm(false);
    EXPECT_TRUE(host.FormShow(second));
    EXPECT_TRUE(host.FormDock(second, &panel));
    EXPECT_EQ(host.InputParcel().GetGoodsType("DockPanelPtr"), gtInt64);
    EXPECT_TRUE(host.FormHide(second));
    EXPECT_TRUE(host.FormFree(first));
    EXPECT_TRUE(host.FormFree(second));
    EXPECT_FALSE(host.FormFree(second));  // the module's own answer comes through
    // The log must be read before Dismount, because ModuleLog sees nothing once the library is
    // unloaded; "modal 0 " ends in a space because no Mode goods were set, which gives an empty
    // mode.
    EXPECT_EQ(ModuleLog(), "init\ncreate 0\ncreate 1\nmodal 0 \nshow 1 inactive=0\ndock 1 panel=" +
                               std::to_string(AddressOf(&panel)) +
                               " inactive=0\nhide 1\nfree 0\nfree 1\nfree 1\n");

    // After Dismount the library is gone, form calls answer -1 or false, and LastError names the
    // cause.
    EXPECT_TRUE(host.Dismount());
    EXPECT_FALSE(host.Mounted());
    EXPECT_FALSE(Loaded(kFull));
    EXPECT_EQ(host.FormCreate(), -1);
    EXPECT_FALSE(host.FormShow(0));
    EXPECT_EQ(host.LastError(), "no module mounted");
}

TEST_F(VelClientModuleTest, ModalAnswersAndBlocks)
{
    host.SetDllFilename(kFull);
    ASSERT_TRUE(host.Mount(&application, &screen)) << host.LastError();
    const std::int32_t form = host.FormCreate();
    ASSERT_TRUE(host.FormShowModal(form, &parentForm));
    ASSERT_NE(host.OutputParcel(), nullptr);

    // A refusal hands over a block that must be released (the leak checker watches), and the
    // earlier output stays.
    const TVelParcel* before = host.OutputParcel();
    host.InputParcel().PutStringGoods("Mode", "refuse");
    EXPECT_FALSE(host.FormShowModal(form, &parentForm));
    // Pointer equality shows that the earlier parcel object was kept, not rebuilt.
    EXPECT_EQ(host.OutputParcel(), before);

    // True without a block drops the earlier output.
    host.InputParcel().PutStringGoods("Mode", "noblock");
    EXPECT_TRUE(host.FormShowModal(form, &parentForm));
    EXPECT_EQ(host.OutputParcel(), nullptr);

    // A block whose prefix claims more than it holds is refused, not read.
    host.InputParcel().PutStringGoods("Mode", "oversized");
    // The oversized block's prefix claims 256 bytes (00 01 00 00 little-endian) in a 12-byte
    // allocation; the output was already empty after noblock, so this line shows only that nothing
    // was read.
    EXPECT_FALSE(host.FormShowModal(form, &parentForm));
    EXPECT_EQ(host.OutputParcel(), nullptr);
    EXPECT_NE(host.LastError().find("unreadable block"), std::string::npos) << host.LastError();

    host.InputParcel().PutStringGoods("Mode", "");
    // Form form + 7 was never created, so the module's Live check answers false.
    EXPECT_FALSE(host.FormShowModal(form + 7, &parentForm));  // unknown form
}

TEST_F(VelClientModuleTest, MountRefusals)
{
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"absent_module.so", "not found"},
        {"../CMakeFiles", "outside the program folder"},
        {"/etc/passwd", "outside the program folder"},
        {kNoInit, "lacks DllFormInit"},
        {kRefuse, "answered false"},
        {"", "no module file name"},
    };
    for (const auto& c : cases) {
        // A module mounted before does not survive a failed Mount.
        host.SetDllFilename(kFull);
        ASSERT_TRUE(host.Mount(&application, &screen)) << host.LastError();
        host.SetDllFilename(c.name);
        EXPECT_FALSE(host.Mount(&application, &screen)) << c.name;
        EXPECT_FALSE(host.Mounted()) << c.name;
        EXPECT_NE(host.LastError().find(c.why), std::string::npos)
            << c.name << ": " << host.LastError();
        EXPECT_EQ(host.FormCreate(), -1);
    }
    // None of the three builds stays loaded, not even noinit and refuse, which were opened and
    // then rejected.
    EXPECT_FALSE(Loaded(kFull));
    EXPECT_FALSE(Loaded(kNoInit));
    EXPECT_FALSE(Loaded(kRefuse));
}

TEST_F(VelClientModuleTest, FileOutsideTheFolderIsRefusedEvenWhenItIsAModule)
{
    // The real module, seen from a program folder one level below it.
    const fs::path below = kModules / "below";
    // The folder below really exists; the module can be reached from it only through "..".
    fs::create_directories(below);
    host.SetProgramFolder(below);
    host.SetDllFilename(std::string("../") + kFull);
    EXPECT_FALSE(host.Mount(&application, &screen));
    EXPECT_NE(host.LastError().find("outside the program folder"), std::string::npos);
    // An absolute path to the real module is refused for the same reason.
    EXPECT_FALSE(host.ExecuteTask((kModules / kFull).string()));
    EXPECT_FALSE(Loaded(kFull));
    // remove deletes only the now-empty folder.
    fs::remove(below);
}

TEST_F(VelClientModuleTest, ExecuteTaskRunsLocalProcessOnce)
{
    int mainWindow = 0;
    // The handle is passed to the module as ApplicationHandle goods.
    host.SetApplicationHandle(&mainWindow);
    host.InputParcel().PutStringGoods("Mode", "block");
    host.InputParcel().PutStringGoods("Text", "\xe4\xbc\x9a\xe8\xae\xae");  // 会议
    ASSERT_TRUE(host.ExecuteTask(kFull)) << host.LastError();
    EXPECT_FALSE(Loaded(kFull));  // released after the call
    // The host adds the connection's address to the input parcel itself, as Int64 goods.
    EXPECT_EQ(host.InputParcel().GetGoodsType("UserConnAddr"), gtInt64);
    const TVelParcel* out = host.OutputParcel();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetInt64Goods("UserConnAddr"), AddressOf(&connection));
    EXPECT_EQ(out->GetInt64Goods("ApplicationHandle"), AddressOf(&mainWindow));
    EXPECT_EQ(out->GetStringGoods("Echo"), "\xe4\xbc\x9a\xe8\xae\xae");

    host.InputParcel().PutStringGoods("Mode", "noblock");
    EXPECT_TRUE(host.ExecuteTask(kFull));
    // Success without a block drops the output parcel from the earlier call.
    EXPECT_EQ(host.OutputParcel(), nullptr);

    host.InputParcel().PutStringGoods("Mode", "refuse");
    EXPECT_FALSE(host.ExecuteTask(kFull));
    EXPECT_NE(host.LastError().find("answered false"), std::string::npos);

    EXPECT_FALSE(host.ExecuteTask(kNoInit));  // no LocalProcess
    EXPECT_NE(host.LastError().find("lacks LocalProcess"), std::string::npos);
    EXPECT_FALSE(host.ExecuteTask("absent_task.so"));
    EXPECT_NE(host.LastError().find("not found"), std::string::npos);
    EXPECT_FALSE(Loaded(kFull));
    EXPECT_FALSE(Loaded(kNoInit));
}

TEST_F(VelClientModuleTest, ConnectionReferenceIsClearedOnlyForItsOwnConnection)
{
    TUserConnection other;
    // Only a notification about the host's own connection clears the reference.
    host.Notification(&other);
    EXPECT_EQ(host.UserConnection(), &connection);
    host.Notification(&connection);
    EXPECT_EQ(host.UserConnection(), nullptr);

    // Without a connection the module gets 0.
    host.SetDllFilename(kFull);
    ASSERT_TRUE(host.Mount(&application, &screen));
    ASSERT_TRUE(host.FormShowModal(host.FormCreate(), &parentForm));
    // With the reference cleared, Mount gives DllFormInit 0, and the module echoes it.
    EXPECT_EQ(host.OutputParcel()->GetInt64Goods("ConnPtr"), 0);
}

TEST_F(VelClientModuleTest, FullInputParcelFailsTheCall)
{
    // 128 goods fill the parcel (a block with 129 is refused), so the host cannot add
    // ParentFormPtr and the call fails.
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(
            host.InputParcel().PutIntegerGoods(std::string("G").append(std::to_string(i)), i));
    host.SetDllFilename(kFull);
    ASSERT_TRUE(host.Mount(&application, &screen));
    const std::int32_t form = host.FormCreate();
    EXPECT_FALSE(host.FormShowModal(form, &parentForm));
    EXPECT_NE(host.LastError().find("ParentFormPtr"), std::string::npos);
    // FormShow and ExecuteTask fail the same way while the parcel is full.
    EXPECT_FALSE(host.FormShow(form));
    EXPECT_FALSE(host.ExecuteTask(kFull));
}

}  // namespace
}  // namespace marlox
