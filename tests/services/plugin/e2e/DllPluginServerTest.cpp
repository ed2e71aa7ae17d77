// TDllPlugin against the whole application server, started in-process on a schema of the test's
// own, with a plug-in folder that holds the example plug-in (an echo and a sum) and a faulty one.
// Every load and call runs in the plug-in host process, so a crashing or hanging plug-in costs
// the call, never the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "appserver/runtime/AppServer.h"
#include "link/connection/UserConnection.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "services/accounts/UserManage.h"
#include "services/plugin/DllPlugin.h"
#include "tests/link/connection/e2e/LoginServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Patience.h"

namespace marlox {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAdminPassword = "start-pass";
constexpr const char* kEcho = "libmarlox-echosum.so";
constexpr const char* kFaulty = "libmarlox-faulty-plugin.so";

class PluginsOnServer : public testing::Test {
protected:
    PluginsOnServer()
    {
        root_ = fs::temp_directory_path() / ("marlox-plugins-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "plugins" / "web");
        fs::copy_file(MARLOX_ECHOSUM_PLUGIN, root_ / "plugins" / kEcho);
        fs::copy_file(MARLOX_FAULTY_PLUGIN, root_ / "plugins" / kFaulty);
        fs::copy_file(MARLOX_ECHOSUM_PLUGIN, root_ / "plugins" / "web" / kEcho);
        config_.databases = {schema_.Settings()};
        config_.accountDatabase = schema_.Settings().id;
        config_.fileRoot = root_ / "files";
        config_.schemaFolder = MARLOX_SOURCE_DIR "/db";
        config_.initialAdministratorPassword = kAdminPassword;
        config_.hashLimits = test::kFastHash;
        // Wrong plug-in passwords back off like logins (tests/appserver/plugin); these tests
        // mix wrong and right ones from one address, so the back-off stays short.
        config_.loginBackoff = std::chrono::milliseconds(1);
        config_.taskPort = 0;
        config_.addressingPort = 0;
        config_.messagePort = 0;
        config_.link.transferKey = test::kLoginTestKey;
        config_.ports.nodeAddress = "127.0.0.1";
        config_.plugins.folder = root_ / "plugins";
        config_.plugins.registryFile = root_ / "plugins.ini";
        config_.plugins.hostProgram = MARLOX_PLUGIN_HOST;
        // Far longer than any call here takes on a loaded machine, a sanitizer build's crash
        // report and a 32 MB answer included: only a plug-in that never answers meets it (and
        // the test of that one shortens it). The clients wait longer still (Plugin).
        config_.plugins.callLimit = std::chrono::seconds(60);
        config_.plugins.maxAnswerBytes = 1 << 20;
        Start();
    }
    ~PluginsOnServer() override
    {
        plugin.reset();
        adminConn.reset();
        server_.reset();
        fs::remove_all(root_);
    }

    void Start()
    {
        plugin.reset();
        adminConn.reset();
        server_.reset();
        server_ = std::make_unique<AppServer>(config_, logs_.log);
        server_->Start();
        adminConn = Connect("admin", kAdminPassword);
        ASSERT_TRUE(adminConn->Connected()) << adminConn->LastError();
        plugin = Plugin(*adminConn);
    }

    std::unique_ptr<TUserConnection> Connect(std::string_view user, std::string_view password)
    {
        auto c = std::make_unique<TUserConnection>();
        c->SetTransferKey(test::kLoginTestKey);
        c->SetRootNodeId("china");
        c->SetUserNodeId("china");
        c->SetRootNodeAddress("127.0.0.1");
        c->SetUserNodeTaskPort(server_->Ports().Server().TaskPort());
        c->SetUserId(user);
        c->SetUserPassword(password);
        c->Connect();
        return c;
    }

    std::unique_ptr<TDllPlugin> Plugin(TUserConnection& c)
    {
        auto p = std::make_unique<TDllPlugin>();
        p->SetUserConnection(&c);
        p->SetTargetNodeId("china");
        p->SetTaskTimeout(90);  // beyond the call limit: the server's answer comes first
        return p;
    }

    static TPluginRecord Record(std::string id, std::string file, std::string password = "pw")
    {
        return {std::move(id), "", std::move(file), std::move(password), 1, 2};
    }

    /// Adds the example plug-in as "echo" and the faulty one as "faulty".
    void AddBoth()
    {
        ASSERT_TRUE(plugin->AddPlugin(Record("echo", kEcho))) << plugin->LastError();
        ASSERT_TRUE(plugin->AddPlugin(Record("faulty", kFaulty))) << plugin->LastError();
    }

    /// Calls "FunctionId" `function` of a plug-in; `in` carries the other goods.
    bool Call(TDllPlugin& p, std::string_view id, std::string_view password, int function,
              TVelParcel& in, TVelParcel& out)
    {
        in.PutIntegerGoods("FunctionId", function);
        return p.BinaryRPC(id, password, in, out);
    }

    std::string Code(TDllPlugin& p)
    {
        std::string code, text;
        p.GetLastError(code, text);
        return code;
    }

    test::TestSchema schema_;
    fs::path root_;
    test::LogCapture logs_;
    ServerConfig config_;
    std::unique_ptr<AppServer> server_;
    std::unique_ptr<TUserConnection> adminConn;
    std::unique_ptr<TDllPlugin> plugin;
};

TEST_F(PluginsOnServer, AdministratorAddsListsAndCallsThePlugins)
{
    int listed = 0, added = 0, called = 0;
    plugin->OnFetchPluginListSuccess = [&](TDllPlugin&) { ++listed; };
    plugin->OnAddPluginSuccess = [&](TDllPlugin&) { ++added; };
    plugin->OnBinaryRPCSuccess = [&](TDllPlugin&) { ++called; };
    AddBoth();

    TClientDataSet list;
    ASSERT_TRUE(plugin->FetchPluginList(list)) << plugin->LastError();
    ASSERT_EQ(list.RecordCount(), 2);
    ASSERT_TRUE(list.Locate("PluginId", std::string("echo")));
    EXPECT_EQ(list.FieldByName("PluginDesc").AsString(), "Echo and sum example plug-in");
    EXPECT_EQ(list.FieldByName("PluginFilename").AsString(), kEcho);
    EXPECT_EQ(list.FieldByName("PluginThreadMode").AsInteger(), 1);
    EXPECT_EQ(list.FieldByName("PluginExecMode").AsInteger(), 2);
    EXPECT_TRUE(list.FieldByName("Mounted").AsBoolean());
    EXPECT_FALSE(list.FindField("PluginPassword"));

    TVelParcel in, out;
    in.PutStringGoods("Text", "签到 echo");
    ASSERT_TRUE(Call(*plugin, "ECHO", "pw", 1, in, out)) << plugin->LastError();
    EXPECT_EQ(out.GetStringGoods("Text"), "签到 echo");

    TVelParcel sumIn, sumOut;
    sumIn.PutIntegerGoods("A", 2147483647);
    sumIn.PutIntegerGoods("B", 5);
    ASSERT_TRUE(Call(*plugin, "echo", "pw", 2, sumIn, sumOut)) << plugin->LastError();
    EXPECT_EQ(sumOut.GetInt64Goods("Sum"), 2147483652LL);

    // The plug-in's own refusal comes back with its text.
    TVelParcel none, noneOut;
    EXPECT_FALSE(Call(*plugin, "echo", "pw", 2, none, noneOut));
    EXPECT_EQ(plugin->LastError(), "0205364-The goods A and B are needed.");
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(called, 2);

    std::unique_ptr<TVelParcel> props;
    ASSERT_TRUE(plugin->GetPluginProperty("echo", props)) << plugin->LastError();
    EXPECT_EQ(props->GetStringGoods("PluginFilename"), kEcho);
    EXPECT_TRUE(props->GetBooleanGoods("Mounted"));
    EXPECT_EQ(props->GetEncryptStringGoods("PluginDescription"), "Echo and sum example plug-in");

    // The registry outlives the server, its passwords only as hashes.
    Start();
    std::ifstream file(root_ / "plugins.ini");
    const std::string kept((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(kept.find("$argon2id$"), std::string::npos);
    EXPECT_EQ(kept.find("=pw"), std::string::npos);
    TVelParcel again, againOut;
    again.PutStringGoods("Text", "x");
    EXPECT_TRUE(Call(*plugin, "echo", "pw", 1, again, againOut)) << plugin->LastError();
}

TEST_F(PluginsOnServer, LibrariesComeOnlyFromThePluginFolder)
{
    const fs::path outside = root_ / "outside.so";
    fs::copy_file(MARLOX_ECHOSUM_PLUGIN, outside);
    fs::create_symlink(outside, root_ / "plugins" / "link.so");
    std::ofstream(root_ / "plugins" / "notes.txt") << "not a library";
    struct Case {
        const char* file;
        const char* code;
    };
    const std::string outsidePath = outside.string();
    int failed = 0;
    plugin->OnAddPluginFail = [&](TDllPlugin&) { ++failed; };
    for (const Case& c :
         {Case{"../outside.so", "0205051"}, Case{"web/libmarlox-echosum.so", "0205051"},
          Case{outsidePath.c_str(), "0205051"}, Case{"a..so", "0205051"},
          Case{"link.so", "0205057"}, Case{"missing.so", "0205057"}, Case{"notes.txt", "0205065"},
          Case{"", "0205051"}}) {
        failed = 0;
        EXPECT_FALSE(plugin->AddPlugin(Record("p", c.file))) << c.file;
        EXPECT_EQ(Code(*plugin), c.code) << c.file;
        EXPECT_EQ(failed, 1) << c.file;
    }
    TClientDataSet list;
    ASSERT_TRUE(plugin->FetchPluginList(list));
    EXPECT_EQ(list.RecordCount(), 0);

    // An update may not point a plug-in elsewhere either.
    AddBoth();
    EXPECT_FALSE(plugin->UpdatePlugin("echo", Record("echo", "../outside.so")));
    EXPECT_EQ(Code(*plugin), "0205151");
    EXPECT_FALSE(plugin->AddPlugin(Record("bad id/x", kEcho)));
    EXPECT_EQ(Code(*plugin), "0205051");
    EXPECT_FALSE(plugin->AddPlugin(Record("nopass", kEcho, "")));
    EXPECT_EQ(Code(*plugin), "0205062");
    EXPECT_FALSE(plugin->AddPlugin(Record("ECHO", kEcho)));
    EXPECT_EQ(Code(*plugin), "0205060");
}

TEST_F(PluginsOnServer, PasswordsAndAccountsAreChecked)
{
    AddBoth();
    TUserManage accounts;
    accounts.SetUserConnection(adminConn.get());
    accounts.SetTargetNodeId("china");
    ASSERT_TRUE(accounts.AddUser("op", "操作员", "op-pass", 1, "", "")) << accounts.LastError();
    auto opConn = Connect("op", "op-pass");
    ASSERT_TRUE(opConn->Connected());
    auto op = Plugin(*opConn);

    // An operator calls with the plug-in's password but manages nothing.
    TVelParcel in, out;
    in.PutStringGoods("Text", "hi");
    EXPECT_TRUE(Call(*op, "echo", "pw", 1, in, out)) << op->LastError();
    TClientDataSet list;
    EXPECT_FALSE(op->FetchPluginList(list));
    EXPECT_EQ(Code(*op), "0204956");
    EXPECT_FALSE(op->AddPlugin(Record("mine", kEcho)));
    EXPECT_EQ(Code(*op), "0205056");
    EXPECT_FALSE(op->RemovePlugin("echo"));
    EXPECT_EQ(Code(*op), "0205256");
    EXPECT_FALSE(op->DismountPlugin("echo", "pw"));
    EXPECT_EQ(Code(*op), "0211056");
    std::unique_ptr<TVelParcel> props;
    EXPECT_FALSE(op->GetPluginProperty("echo", props));
    EXPECT_EQ(Code(*op), "0208556");

    // A wrong password and an unknown plug-in get the same answer.
    int failed = 0;
    op->OnBinaryRPCFail = [&](TDllPlugin&) { ++failed; };
    EXPECT_FALSE(Call(*op, "echo", "PW", 1, in, out));
    EXPECT_EQ(op->LastError(), "0205361-Unknown plug-in or wrong plug-in password.");
    EXPECT_FALSE(Call(*op, "nobody", "pw", 1, in, out));
    EXPECT_EQ(op->LastError(), "0205361-Unknown plug-in or wrong plug-in password.");
    EXPECT_FALSE(plugin->MountPlugin("echo", "wrong"));
    EXPECT_EQ(Code(*plugin), "0210961");
    EXPECT_EQ(failed, 2);

    // A new password replaces the old one; an empty one keeps it.
    TPluginRecord changed = Record("echo", kEcho, "new-pw");
    changed.PluginDesc = "回声";
    ASSERT_TRUE(plugin->UpdatePlugin("echo", changed)) << plugin->LastError();
    EXPECT_FALSE(Call(*op, "echo", "pw", 1, in, out));
    // Four wrong passwords from this address in a row: its (short) back-off runs out first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Call(*op, "echo", "new-pw", 1, in, out)) << op->LastError();
    ASSERT_TRUE(plugin->UpdatePlugin("echo", Record("echo2", kEcho, ""))) << plugin->LastError();
    EXPECT_TRUE(Call(*op, "echo2", "new-pw", 1, in, out)) << op->LastError();
    EXPECT_FALSE(plugin->UpdatePlugin("echo", changed));
    EXPECT_EQ(Code(*plugin), "0205157");

    // Dismounted, a plug-in is not called; mounted again, it is.
    ASSERT_TRUE(plugin->DismountPlugin("echo2", "new-pw")) << plugin->LastError();
    EXPECT_FALSE(Call(*op, "echo2", "new-pw", 1, in, out));
    EXPECT_EQ(Code(*op), "0205363");
    ASSERT_TRUE(plugin->MountPlugin("echo2", "new-pw")) << plugin->LastError();
    EXPECT_TRUE(Call(*op, "echo2", "new-pw", 1, in, out)) << op->LastError();

    ASSERT_TRUE(plugin->RemovePlugin("echo2")) << plugin->LastError();
    EXPECT_FALSE(Call(*op, "echo2", "new-pw", 1, in, out));
    EXPECT_EQ(Code(*op), "0205361");
    EXPECT_FALSE(plugin->RemovePlugin("echo2"));
    EXPECT_EQ(Code(*plugin), "0205257");
}

TEST_F(PluginsOnServer, AFaultyPluginCostsOnlyItsCall)
{
    AddBoth();
    const auto costsOnlyItsCall = [&](int function, const char* expected) {
        TVelParcel in, out;
        EXPECT_FALSE(Call(*plugin, "faulty", "pw", function, in, out));
        std::string code, text;
        plugin->GetLastError(code, text);
        EXPECT_EQ(code, expected) << function << ": " << text;
        // A signal, or the exit code of the sanitizers' handler in a checked build.
        if (function == 1) {
            EXPECT_EQ(text.rfind("The plug-in ended with", 0), 0u) << text;
        }

        // The server serves the next call as before.
        TVelParcel echoIn, echoOut;
        echoIn.PutStringGoods("Text", "still here");
        ASSERT_TRUE(Call(*plugin, "echo", "pw", 1, echoIn, echoOut)) << plugin->LastError();
        EXPECT_EQ(echoOut.GetStringGoods("Text"), "still here");
    };
    costsOnlyItsCall(1, "0205365");  // crashes
    costsOnlyItsCall(3, "0205358");  // answers more than the server takes

    // Never returns: the call ends at the server's call limit (the clients wait longer), a short
    // one here so that the test does not wait long.
    config_.plugins.callLimit = std::chrono::seconds(2);
    Start();
    TVelParcel in, out;
    EXPECT_FALSE(Call(*plugin, "faulty", "pw", 2, in, out));
    EXPECT_EQ(Code(*plugin), "0205366") << plugin->LastError();
    bool preloaded = false;
    EXPECT_TRUE(plugin->PluginIsPreloaded(kEcho, preloaded)) << plugin->LastError();
    EXPECT_TRUE(preloaded);
    // Another plug-in's call is served after it. The short limit may be too short for a loaded
    // machine to start a plug-in in, so the call is made again until one is served: a server
    // that the hanging plug-in still held serves none.
    std::string lastError;
    EXPECT_TRUE(test::WaitFor([&] {
        TVelParcel echoIn, echoOut;
        echoIn.PutStringGoods("Text", "still here");
        if (Call(*plugin, "echo", "pw", 1, echoIn, echoOut))
            return echoOut.GetStringGoods("Text") == "still here";
        lastError = plugin->LastError();
        return false;
    })) << lastError;
}

TEST_F(PluginsOnServer, ACallWithoutWaitingRunsAfterTheAnswer)
{
    AddBoth();
    const fs::path marker = root_ / "marker.txt";
    TVelParcel in;
    in.PutIntegerGoods("FunctionId", 4);
    in.PutStringGoods("Path", marker.string());
    in.PutStringGoods("Text", "later");
    ASSERT_TRUE(plugin->AsyncRPC("faulty", "pw", in)) << plugin->LastError();
    const auto written = [&] {
        std::ifstream file(marker);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    EXPECT_TRUE(test::WaitFor([&] { return written() == "later"; })) << written();

    int failed = 0;
    plugin->OnBinaryRPCFail = [&](TDllPlugin&) { ++failed; };
    EXPECT_FALSE(plugin->AsyncRPC("faulty", "nope", in));
    EXPECT_EQ(Code(*plugin), "0214461");
    EXPECT_EQ(failed, 1);
}

TEST_F(PluginsOnServer, PreloadedWebPlugins)
{
    bool preloaded = false;
    ASSERT_TRUE(plugin->PluginIsPreloaded(kEcho, preloaded)) << plugin->LastError();
    EXPECT_TRUE(preloaded);
    const std::string url = std::string("/") + kEcho;
    ASSERT_TRUE(plugin->DismountPreloadWebPlugin(url)) << plugin->LastError();
    ASSERT_TRUE(plugin->PluginIsPreloaded(kEcho, preloaded));
    EXPECT_FALSE(preloaded);
    ASSERT_TRUE(plugin->RemountPreloadWebPlugin(url)) << plugin->LastError();
    ASSERT_TRUE(plugin->PluginIsPreloaded(kEcho, preloaded));
    EXPECT_TRUE(preloaded);
    ASSERT_TRUE(plugin->ReloadPreloadWebPlugin(url)) << plugin->LastError();

    fs::copy_file(MARLOX_ECHOSUM_PLUGIN, root_ / "plugins" / "web" / "second.so");
    ASSERT_TRUE(plugin->PluginIsPreloaded("second.so", preloaded));
    EXPECT_FALSE(preloaded);
    ASSERT_TRUE(plugin->LoadNewPreloadWebPlugin()) << plugin->LastError();
    ASSERT_TRUE(plugin->PluginIsPreloaded("second.so", preloaded));
    EXPECT_TRUE(preloaded);

    EXPECT_FALSE(plugin->DismountPreloadWebPlugin("/nothing.so"));
    EXPECT_EQ(Code(*plugin), "0216457");
    fs::remove(root_ / "plugins" / "web" / "second.so");
    EXPECT_FALSE(plugin->ReloadPreloadWebPlugin("/second.so"));
    EXPECT_EQ(Code(*plugin), "0216065");
    ASSERT_TRUE(plugin->PluginIsPreloaded("second.so", preloaded));
    EXPECT_FALSE(preloaded);

    // Not ready: the answer is left alone.
    TDllPlugin idle;
    preloaded = true;
    EXPECT_FALSE(idle.PluginIsPreloaded(kEcho, preloaded));
    EXPECT_TRUE(preloaded);
    EXPECT_EQ(idle.LastError(), "0219101-System not ready to commit task.");
}

// ---- The HTTP relay ------------------------------------------------------------------------

class RelayOnServer : public PluginsOnServer {
protected:
    /// Restarts the server with these allow-list entries.
    void Allow(std::vector<std::string> entries)
    {
        config_.plugins.relayAllow = std::move(entries);
        Start();
    }
};

TEST_F(RelayOnServer, NothingIsRelayedByDefault)
{
    test::LoopbackHttpServer peer(test::HttpAnswer("{}"));
    JsonOwned<TVelJSon> out;
    EXPECT_FALSE(plugin->JsonCall(peer.Url("/api"), TVelJSon(), out));
    std::string code, text;
    plugin->GetLastError(code, text);
    EXPECT_EQ(code, "0217368");
    EXPECT_EQ(text, "The relay target is not allowed: " + peer.Url("/api"));
    EXPECT_TRUE(peer.Request().empty());
}

TEST_F(RelayOnServer, AnAllowedPeerGetsTheRequestAndItsAnswerComesBack)
{
    test::LoopbackHttpServer json(
        test::HttpAnswer(R"({"sum":3,"name":"签到"})", "Content-Type: application/json\r\n"));
    test::LoopbackHttpServer gzip(
        test::HttpAnswer(test::Gzipped("<ok>压缩</ok>"), "Content-Encoding: gzip\r\n"));
    test::LoopbackHttpServer missing(test::HttpAnswer("no such page", "", "404 Not Found"));
    TVelParcel answerParcel;
    answerParcel.PutStringGoods("Result", "done");
    std::string image;
    ASSERT_TRUE(answerParcel.SaveToString(image));
    test::LoopbackHttpServer binary(test::HttpAnswer(image));
    Allow({json.Url("/api/"), gzip.Url("/"), missing.Url("/"), binary.Url("/")});

    JsonOwned<TVelJSon> out;
    TVelJSon in(std::string_view(R"({"a":1,"b":2})"));
    ASSERT_TRUE(plugin->JsonCall(json.Url("/api/sum"), in, out)) << plugin->LastError();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetInt("sum"), 3);
    EXPECT_EQ(out->GetString("name"), "签到");
    const std::string sent = json.Request();
    EXPECT_EQ(sent.rfind("POST /api/sum HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(sent.find("\r\n\r\n" + in.toString()), std::string::npos) << sent;

    // The answer's headers come through: a gzip body is inflated by the client.
    std::string xml;
    ASSERT_TRUE(plugin->XmlCall(gzip.Url("/x"), "<q/>", xml)) << plugin->LastError();
    EXPECT_EQ(xml, "<ok>压缩</ok>");

    // A status of 300 or more fails with the answer body as the text.
    EXPECT_FALSE(plugin->XmlCall(missing.Url("/x"), "<q/>", xml));
    EXPECT_EQ(xml, "no such page");
    EXPECT_EQ(plugin->LastError(), "0217307-no such page");

    TVelParcel request;
    request.PutIntegerGoods("Ask", 1);
    std::unique_ptr<TVelParcel> reply;
    ASSERT_TRUE(plugin->QuaCall(binary.Url("/rpc"), request, reply)) << plugin->LastError();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetStringGoods("Result"), "done");
    EXPECT_NE(binary.Request().find("Content-Type: application/octet-stream\r\n"),
              std::string::npos);

    // Sent without waiting, the request still arrives.
    test::LoopbackHttpServer later(test::HttpAnswer("ignored"));
    Allow({later.Url("/")});
    ASSERT_TRUE(plugin->AsyncXmlCall(later.Url("/later"), "<x/>")) << plugin->LastError();
    EXPECT_TRUE(test::WaitFor([&] { return !later.Request().empty(); }));
    EXPECT_EQ(later.Request().rfind("POST /later HTTP/1.1", 0), 0u);
}

TEST_F(RelayOnServer, TargetsOutsideTheListOrAtMetadataAddressesAreRefused)
{
    test::LoopbackHttpServer peer(test::HttpAnswer("secret"));
    test::LoopbackHttpServer toMetadata(test::HttpAnswer(
        "", "Location: http://169.254.169.254/latest/meta-data/\r\n", "302 Found"));
    test::LoopbackHttpServer toOtherPath(
        test::HttpAnswer("", "Location: " + peer.Url("/admin") + "\r\n", "307 Temporary Redirect"));
    Allow({peer.Url("/api/"), toMetadata.Url("/"), toOtherPath.Url("/"), "http://169.254.169.254/",
           "http://[fe80::1]/"});
    struct Case {
        std::string url;
        std::string text;  // start of the refusal's text
    };
    for (const Case& c :
         {Case{peer.Url("/admin"), "The relay target is not allowed"},
          Case{peer.Url("/api/../admin"), "The relay target is not allowed"},
          // Escaped dot segments and slashes: the peer would decode them past the prefix.
          Case{peer.Url("/api/%2e%2e/admin"), "The relay target is not allowed"},
          Case{peer.Url("/api/%2E./admin"), "The relay target is not allowed"},
          Case{peer.Url("/api/..%2fadmin"), "The relay target is not allowed"},
          Case{peer.Url("/api/..%5Cadmin"), "The relay target is not allowed"},
          Case{peer.Url("/api/x%2F..%2F..%2Fadmin"), "The relay target is not allowed"},
          // Escapes decoded twice, path parameters and overlong UTF-8 dots.
          Case{peer.Url("/api/%252e%252e/admin"), "The relay target is not allowed"},
          Case{peer.Url("/api/..%252fadmin"), "The relay target is not allowed"},
          Case{peer.Url("/api/..;/admin"), "The relay target is not allowed"},
          Case{peer.Url("/api/%2e%2e;/admin"), "The relay target is not allowed"},
          Case{peer.Url("/api/%c0%ae%c0%ae/admin"), "The relay target is not allowed"},
          Case{"http://169.254.169.254/latest/meta-data/",
               "The relay does not connect to 169.254.169.254"},
          Case{"http://[fe80::1]/", "The relay does not connect to fe80::1"},
          Case{toMetadata.Url("/go"), "The relay does not connect to 169.254.169.254"},
          Case{toOtherPath.Url("/go"), "The relay target is not allowed"},
          Case{"file:///etc/passwd", "The relay target is not allowed"}}) {
        std::string out;
        EXPECT_FALSE(plugin->QuaCall(c.url, "x", out)) << c.url;
        std::string code, text;
        plugin->GetLastError(code, text);
        EXPECT_EQ(code, "0217368") << c.url << ": " << text;
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.url << ": " << text;
        EXPECT_TRUE(out.empty());
    }
    EXPECT_TRUE(peer.Request().empty());
}

TEST_F(RelayOnServer, ScriptPostsToTheNodeAreRefused)
{
    // An executor posting through the node gets the node's refusal, which it ignores.
    adminConn->SetRemotingProxy(true);
    TAsyncExecutor relayed(*adminConn, 5, "elsewhere", "", "print(1)", "");
    EXPECT_TRUE(relayed.Relayed());
    relayed.Execute();
    EXPECT_NE(logs_.Text().find("task 168"), std::string::npos) << logs_.Text();
}

}  // namespace
}  // namespace marlox
