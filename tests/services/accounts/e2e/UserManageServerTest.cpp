// TUserManage against the whole application server, started in-process on a schema of the
// test's own on the private MariaDB: administrators manage accounts and see live connections;
// an operator is refused every administration task and may change only the own password.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "appserver/runtime/AppServer.h"
#include "link/connection/UserConnection.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "services/accounts/UserManage.h"
#include "tests/link/connection/e2e/LoginServer.h"

namespace marlox {
namespace {

// Given to the server as the initial administrator's password; SetUp logs in with it, and the
// operator tests check that it still works after their refused attempts to change it.
constexpr const char* kAdminPassword = "start-pass";

// Each test gets its own server on its own schema and file root, with the administrator already
// logged in and a manager bound to that connection.
class UserManageOnServer : public testing::Test {
protected:
    // The server is started here rather than in SetUp, so that SetUp's Connect can already ask it
    // for its task port.
    UserManageOnServer()
    {
        // The process id in the folder name keeps parallel test processes apart; the destructor
        // removes the whole folder.
        root_ = std::filesystem::temp_directory_path() /
                ("marlox-usermanage-" + std::to_string(::getpid()));
        ServerConfig config;
        config.databases = {schema_.Settings()};
        // The one configured database is also the account database, so the accounts the tests add
        // land in this test's schema.
        config.accountDatabase = schema_.Settings().id;
        config.fileRoot = root_ / "files";
        config.schemaFolder = MARLOX_SOURCE_DIR "/db";
        config.initialAdministratorPassword = kAdminPassword;
        config.hashLimits = test::kFastHash;
        // With port 0 for the task, addressing and message ports, Connect asks the running server
        // for its task port instead of using a fixed one.
        config.taskPort = 0;
        config.addressingPort = 0;
        config.messagePort = 0;
        // Connect sets the same key on every client connection.
        config.link.transferKey = test::kLoginTestKey;
        config.ports.nodeAddress = "127.0.0.1";
        // The server logs into the capture whose Text() SetUp prints when the administrator's
        // login fails.
        server_ = std::make_unique<AppServer>(config, logs_.log);
        server_->Start();
    }
    void SetUp() override
    {
        // Connect returns the connection whether or not the login worked, so the assertion below
        // can report the client's error.
        adminConn = Connect("admin", kAdminPassword);
        admin = Manager(*adminConn);
        // Every test needs the administrator: one whose login failed says why, with the server's
        // side of it.
        ASSERT_TRUE(adminConn->Connected()) << adminConn->LastError() << "\n" << logs_.Text();
    }
    // The server goes first, then its file root. The connections and managers are destroyed only
    // after this body, when the server is already gone.
    ~UserManageOnServer() override
    {
        server_.reset();
        std::filesystem::remove_all(root_);
    }

    /// A connection logged in (or not: see Connect's result) under the given account.
    std::unique_ptr<TUserConnection> Connect(std::string_view user, std::string_view password)
    {
        // A failed login still yields the connection, so callers check Connected() and can read
        // LastError().
        auto c = std::make_unique<TUserConnection>();
        c->SetTransferKey(test::kLoginTestKey);
        // The node ids match the target node id that Manager and BareTasks set.
        c->SetRootNodeId("china");
        c->SetUserNodeId("china");
        c->SetRootNodeAddress("127.0.0.1");
        // The task port is read back from the running server, because the configuration asked for
        // port 0.
        c->SetUserNodeTaskPort(server_->Ports().Server().TaskPort());
        c->SetUserId(user);
        c->SetUserPassword(password);
        c->Connect();
        return c;
    }

    /// A manager bound to a connection logged in under the given account.
    std::unique_ptr<TUserManage> Manager(TUserConnection& c)
    {
        auto m = std::make_unique<TUserManage>();
        // The manager keeps only a pointer to the connection, so the connection must outlive it;
        // every caller declares the manager after its connection, so the manager is destroyed
        // first.
        m->SetUserConnection(&c);
        m->SetTargetNodeId("china");
        return m;
    }

    /// Adds the ordinary account "op" through the administrator's manager.
    void AddOperator()
    {
        // An ASSERT failure here returns only from this helper, so the calling test keeps running
        // after a failed add, with the error printed.
        ASSERT_TRUE(admin->AddUser("op", "操作员", "op-pass", 1, "01-办公室", "01-操作员"))
            << admin->LastError();
    }

    // Members are destroyed in reverse order, so the schema outlives the server that used it.
    test::TestSchema schema_;
    std::filesystem::path root_;
    test::LogCapture logs_;
    std::unique_ptr<AppServer> server_;
    std::unique_ptr<TUserConnection> adminConn;
    std::unique_ptr<TUserManage> admin;
};

TEST_F(UserManageOnServer, AdministratorKeepsAccountsAndTheirPasswords)
{
    AddOperator();
    std::string code, text;
    EXPECT_FALSE(admin->AddUser("OP", "x", "y", 1, "", ""));  // ids match without regard to case
    // GetLastError splits the last error into code and text; only the code is compared here.
    admin->GetLastError(code, text);
    EXPECT_EQ(code, "0200260");
    // An empty password is refused when adding an account, while an update with one keeps the old
    // password.
    EXPECT_FALSE(admin->AddUser("nopass", "x", "", 1, "", ""));
    // LastError joins the code and the text with a dash.
    EXPECT_EQ(admin->LastError(), "0200262-An account needs a password.");

    TClientDataSet list;
    ASSERT_TRUE(admin->FetchUserList(list)) << admin->LastError();
    // The initial administrator and "op".
    ASSERT_EQ(list.RecordCount(), 2);
    ASSERT_TRUE(list.Locate("UserId", std::string("op")));
    EXPECT_EQ(list.FieldByName("UserName").AsString(), "操作员");
    EXPECT_EQ(list.FieldByName("UserType").AsInteger(), 1);
    EXPECT_EQ(list.FieldByName("UserAttr").AsString(), "01-办公室");
    // The user list carries no password hash column.
    EXPECT_FALSE(list.FindField("password_hash"));

    // An update with an empty password keeps it; one with a password replaces it.
    ASSERT_TRUE(admin->UpdateUser("op", "改名", "", 1, "02-财务", "01-操作员"))
        << admin->LastError();
    EXPECT_TRUE(Connect("op", "op-pass")->Connected());
    ASSERT_TRUE(admin->UpdateUser("op", "改名", "new-pass", 1, "02-财务", "01-操作员"));
    // Each Connect makes a fresh connection that is dropped at the end of its statement.
    EXPECT_FALSE(Connect("op", "op-pass")->Connected());
    EXPECT_TRUE(Connect("op", "new-pass")->Connected());

    std::unique_ptr<TVelParcel> props;
    ASSERT_TRUE(admin->GetUserProperty("op", props)) << admin->LastError();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->GetStringGoods("UserName"), "改名");
    EXPECT_EQ(props->GetStringGoods("UserAttr"), "02-财务");

    // Updating an unknown account fails rather than creating it.
    EXPECT_FALSE(admin->UpdateUser("ghost", "g", "", 1, "", ""));
    EXPECT_EQ(admin->LastError(), "0200357-No such account.");
}

TEST_F(UserManageOnServer, RemovingAnAccountEndsItsSessions)
{
    AddOperator();
    auto opConn = Connect("op", "op-pass");
    ASSERT_TRUE(opConn->Connected());
    // The server holds a session under the client's connection id.
    ASSERT_TRUE(server_->Sessions().Find(opConn->ConnectionId()));

    int fails = 0, successes = 0;
    // The two handlers fire once each: success for the first removal, failure for the second.
    admin->OnRemoveUserSuccess = [&](TUserManage&) { ++successes; };
    admin->OnRemoveUserFail = [&](TUserManage&) { ++fails; };
    ASSERT_TRUE(admin->RemoveUser("op")) << admin->LastError();
    // Removing the account also drops its live session on the server.
    EXPECT_FALSE(server_->Sessions().Find(opConn->ConnectionId()));
    EXPECT_FALSE(Connect("op", "op-pass")->Connected());
    EXPECT_FALSE(admin->RemoveUser("op"));
    EXPECT_EQ(admin->LastError(), "0200457-No such account.");
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(fails, 1);
}

TEST_F(UserManageOnServer, ConnectionListsAndCountsSeeBoundProperties)
{
    AddOperator();
    auto opConn = Connect("op", "op-pass");
    ASSERT_TRUE(opConn->BindRoleId("01"));
    ASSERT_TRUE(opConn->BindStrProp("desk-1"));
    ASSERT_TRUE(adminConn->BindRoleId("00"));
    ASSERT_TRUE(adminConn->BindIntProp(7));

    TClientDataSet all;
    ASSERT_TRUE(admin->FetchAllConnections(all)) << admin->LastError();
    // The administrator's connection and the operator's.
    EXPECT_EQ(all.RecordCount(), 2);
    ASSERT_TRUE(all.Locate("ConnectionId", std::int64_t{opConn->ConnectionId()}));
    EXPECT_EQ(all.FieldByName("UserId").AsString(), "op");
    EXPECT_EQ(all.FieldByName("RoleId").AsString(), "01");
    // Only the administrator bound an integer property, so the operator's row leaves it null.
    EXPECT_TRUE(all.FieldByName("IntProp").IsNull());

    struct Case {
        const char* what;
        std::function<bool(TClientDataSet&)> fetch;
        std::int64_t expectedId;
    };
    // Each filter matches exactly one of the two connections. Role 01 and "desk-1" were bound on
    // the operator, and 7 and role 00 on the administrator.
    const Case cases[] = {
        {"role 01", [&](TClientDataSet& d) { return admin->FetchRoleIdConnections("01", d); },
         opConn->ConnectionId()},
        {"int 7", [&](TClientDataSet& d) { return admin->FetchIntPropConnections(7, d); },
         adminConn->ConnectionId()},
        {"str desk-1",
         [&](TClientDataSet& d) { return admin->FetchStrPropConnections("desk-1", d); },
         opConn->ConnectionId()},
        {"type 3 role 00",
         [&](TClientDataSet& d) { return admin->FetchAllConnections2(3, 0, "", "00", d); },
         adminConn->ConnectionId()},
    };
    for (const Case& c : cases) {
        TClientDataSet d;
        // The ASSERT stops the test at the first failing case, and c.what names that case.
        ASSERT_TRUE(c.fetch(d)) << c.what << ": " << admin->LastError();
        ASSERT_EQ(d.RecordCount(), 1) << c.what;
        EXPECT_EQ(d.FieldByName("ConnectionId").AsLargeInt(), c.expectedId) << c.what;
    }

    // Starting at -1 shows whether the call wrote the count at all.
    std::int32_t count = -1;
    ASSERT_TRUE(admin->GetRoleIdConnectionCount("01", count));
    EXPECT_EQ(count, 1);
    // A property nobody bound is a success with a count of zero, not a failure.
    ASSERT_TRUE(admin->GetStrPropConnectionCount("nobody", count));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(admin->GetIntPropConnectionCount(7, count));
    EXPECT_EQ(count, 1);

    ASSERT_TRUE(admin->RemoveConnection(opConn->ConnectionId())) << admin->LastError();
    EXPECT_FALSE(server_->Sessions().Find(opConn->ConnectionId()));
    // A connection already removed cannot be removed again.
    EXPECT_FALSE(admin->RemoveConnection(opConn->ConnectionId()));
    EXPECT_EQ(admin->LastError(), "0216357-No live connection has this id.");
}

/// Sends bare account tasks (header and task number only) with the caller's credentials.
class BareTasks : public TRemoteComponent {
public:
    // Requests go out under the given connection's credentials to the same node that Manager
    // targets.
    explicit BareTasks(TUserConnection& c)
    {
        SetUserConnection(&c);
        SetTargetNodeId("china");
    }
    /// The error code of the server's answer, empty when it processed the task.
    std::string Send(int task)
    {
        TVelParcel request;
        PutRequestHeader(request, *UserConnection(), TargetNodeId());
        request.PutIntegerGoods("TaskId", task);
        // Every task carries goods that name the administrator and a new password. If a task
        // slipped past the refusal, it would act on the admin account, and the login check after
        // the loop would then fail.
        request.PutEncryptStringGoods("UserId", "admin");
        request.PutEncryptStringGoods("OldUserId", "admin");
        request.PutEncryptStringGoods("UserPassword", "taken-over");
        request.PutInt64Goods("ConnectionId", UserConnection()->ConnectionId());
        // "x" and "y" match no expected server code, so a reply the client itself rejects fails
        // the comparison.
        if (CommitAndCheck(request, TargetNodeId(),
                           {.InvalidReplyCode = "x", .CommunicationCode = "y"}))
            return {};
        std::string code, text;
        GetLastError(code, text);
        return code;
    }
};

TEST_F(UserManageOnServer, AnOperatorIsRefusedEveryAdministrationTask)
{
    AddOperator();
    auto opConn = Connect("op", "op-pass");
    ASSERT_TRUE(opConn->Connected());
    BareTasks bare(*opConn);
    for (int task : {1, 2, 3, 4, 120, 121, 129, 130, 139, 151, 154, 163, 185}) {
        char expected[16];
        // The code is "02", the task number in three digits, then "56": task 4 gives "0200456" and
        // task 185 gives "0218556". The 16-byte buffer holds these seven characters and the
        // terminator.
        std::snprintf(expected, sizeof expected, "02%03d56", task);
        EXPECT_EQ(bare.Send(task), expected) << "task " << task;
    }
    EXPECT_TRUE(Connect("admin", kAdminPassword)->Connected());  // nothing was taken over

    // Through the component: a refused count is a failure with the server's pair.
    auto op = Manager(*opConn);
    // Preset so the test can see that a refused count leaves the value untouched.
    std::int32_t count = 42;
    EXPECT_FALSE(op->GetRoleIdConnectionCount("00", count));
    // This code has the form the loop above builds for task 154.
    EXPECT_EQ(op->LastError(), "0215456-Only administrators may manage accounts.");
    EXPECT_EQ(count, 42);
    TClientDataSet list;
    int fails = 0;
    // The refused fetch fires the failure handler exactly once.
    op->OnFetchUserListFail = [&](TUserManage&) { ++fails; };
    EXPECT_FALSE(op->FetchUserList(list));
    EXPECT_EQ(fails, 1);
}

TEST_F(UserManageOnServer, AnOperatorChangesOnlyTheOwnPasswordWithTheOldOne)
{
    AddOperator();
    auto opConn = Connect("op", "op-pass");
    auto op = Manager(*opConn);

    // A wrong old password and an unknown account get one answer.
    EXPECT_FALSE(op->ChangeUserPassword("op", "wrong", "p2"));
    const std::string wrongOld = op->LastError();
    EXPECT_EQ(wrongOld, "0208261-Invalid user id or password.");
    // An unknown account gets exactly the text of a wrong old password, even when an administrator
    // asks.
    ASSERT_TRUE(admin->ChangeUserPassword("ghost", "x", "p2") == false);
    EXPECT_EQ(admin->LastError(), wrongOld);

    // The correct old password is not enough to change another account's password.
    EXPECT_FALSE(op->ChangeUserPassword("admin", kAdminPassword, "mine-now"));
    EXPECT_EQ(op->LastError(), "0208256-Only administrators may manage accounts.");
    // An empty new password is refused even with the right old one.
    EXPECT_FALSE(op->ChangeUserPassword("op", "op-pass", ""));
    EXPECT_EQ(op->LastError(), "0208262-An account needs a password.");

    ASSERT_TRUE(op->ChangeUserPassword("op", "op-pass", "p2")) << op->LastError();
    EXPECT_FALSE(Connect("op", "op-pass")->Connected());
    EXPECT_TRUE(Connect("op", "p2")->Connected());

    // The own properties, but no one else's.
    opConn->SetUserPassword("p2");
    std::unique_ptr<TVelParcel> props;
    EXPECT_TRUE(op->GetUserProperty("op", props)) << op->LastError();
    // Reading another account's properties is refused like any other administration task.
    EXPECT_FALSE(op->GetUserProperty("admin", props));
    EXPECT_EQ(op->LastError(), "0208356-Only administrators may manage accounts.");
}

}  // namespace
}  // namespace marlox
