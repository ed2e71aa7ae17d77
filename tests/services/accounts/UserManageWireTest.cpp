// TUserManage on the wire against a loopback task port: the goods of each request (names, order,
// type tags), the code of every failure step, the events, and counts and lists that the server
// refuses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "link/core/UiServices.h"
#include "link/dataset/ClientDataSet.h"
#include "link/connection/TaskCommon.h"
#include "services/accounts/UserManage.h"
#include "tests/services/accessor/AccessorTestSupport.h"

namespace marlox {
namespace {

using test::PeerAnswer;
using test::TaskPortPeer;
using test::TestConnection;

// Type tags of the parcel's goods, as the format fixes them.
constexpr int kInt = 6;
constexpr int kInt64 = 7;
constexpr int kBool = 11;
constexpr int kAnsi = 32;  // encrypted strings are 8-bit text too

using GoodsList = std::vector<std::pair<std::string, int>>;

/// Goods of a request in order after the four header goods.
GoodsList GoodsAfterHeader(const TVelParcel& request)
{
    // The first four goods are the header, so reading starts at index 4; a request with four or
    // fewer goods yields an empty list.
    GoodsList out;
    for (int i = 4; i < request.GoodsCount(); ++i)
        out.emplace_back(request.GetGoodsName(i), request.GetGoodsType(i));
    return out;
}

// The optional fill adds goods to the success reply before it is wrapped as the peer's answer; an
// empty function leaves the reply bare.
PeerAnswer Success(const std::function<void(TVelParcel&)>& fill = {})
{
    TVelParcel reply = test::SuccessReply();
    if (fill)
        fill(reply);
    return test::ReplyAnswer(reply);
}

// Start must run before any request reaches the peer. Last returns the most recent request the
// peer recorded, so it needs at least one.
class UserManageWire : public testing::Test {
protected:
    void Start(TaskPortPeer::Handler handler)
    {
        peer = std::make_unique<TaskPortPeer>(std::move(handler));
        // The connection is pretended connected to the peer's loopback port, and um sends through
        // it to the user node.
        conn.Pretend(true, peer->Port());
        um.SetUserConnection(&conn);
        um.SetTargetNodeId(test::kUserNode);
    }
    TVelParcel Last() const { return peer->Request(peer->RequestCount() - 1); }

    TestConnection conn;
    TUserManage um;
    std::unique_ptr<TaskPortPeer> peer;
};

// Each case makes one call and compares the names and type tags of its goods, in order, against
// the expected list.
TEST_F(UserManageWire, EachRequestCarriesItsGoodsInOrder)
{
    Start([](TVelParcel&) { return Success(); });
    TClientDataSet cds;
    TFDMemTable mem;
    std::int32_t count = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
        GoodsList goods;
    };
    // The fetch-by-property calls put their target good before TaskId, and the memory-table
    // variant adds a trailing UseFDMem flag.
    const Case cases[] = {
        {"AddUser",
         [&] { um.AddUser("u", "n", "p", 1, "a", "d"); },
         {{"TaskId", kInt},
          {"UserId", kAnsi},
          {"UserName", kAnsi},
          {"UserPassword", kAnsi},
          {"UserType", kInt},
          {"UserAttr", kAnsi},
          {"UserDesc", kAnsi}}},
        {"UpdateUser",
         [&] { um.UpdateUser("old", "n", "p", 1, "a", "d"); },
         {{"TaskId", kInt},
          {"OldUserId", kAnsi},
          {"UserId", kAnsi},
          {"UserName", kAnsi},
          {"UserPassword", kAnsi},
          {"UserType", kInt},
          {"UserAttr", kAnsi},
          {"UserDesc", kAnsi}}},
        {"ChangeUserPassword",
         [&] { um.ChangeUserPassword("u", "o", "n"); },
         {{"TaskId", kInt},
          {"UserId", kAnsi},
          {"OldUserPassword", kAnsi},
          {"NewUserPassword", kAnsi}}},
        {"FetchIntPropConnections",
         [&] { um.FetchIntPropConnections(5, cds); },
         {{"TargetIntProp", kInt}, {"TaskId", kInt}}},
        {"FetchStrPropConnections memory table",
         [&] { um.FetchStrPropConnections("s", mem); },
         {{"TargetStrProp", kAnsi}, {"TaskId", kInt}, {"UseFDMem", kBool}}},
        {"FetchAllConnections2",
         [&] { um.FetchAllConnections2(3, 4, "s", "01", cds); },
         {{"TaskId", kInt},
          {"ConnectionType", kInt},
          {"IntProp", kInt},
          {"StrProp", kAnsi},
          {"RoleId", kAnsi}}},
        {"GetRoleIdConnectionCount",
         [&] { um.GetRoleIdConnectionCount("01", count); },
         {{"TaskId", kInt}, {"RoleId", kAnsi}}},
        {"RemoveConnection",
         [&] { um.RemoveConnection(1234567890123); },
         {{"TaskId", kInt}, {"ConnectionId", kInt64}}},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(GoodsAfterHeader(Last()), c.goods) << c.name;
    }

    // With an old id of "x", both OldUserId and UserId carry "x", read back through the
    // encrypted-string accessor.
    um.UpdateUser("x", "n", "", 1, "", "");
    TVelParcel update = Last();
    EXPECT_EQ(update.GetEncryptStringGoods("OldUserId"), "x");
    EXPECT_EQ(update.GetEncryptStringGoods("UserId"), "x");
    // 1234567890123 does not fit in 32 bits, so ConnectionId travels with the int64 tag and comes
    // back unchanged.
    um.RemoveConnection(1234567890123);
    EXPECT_EQ(Last().GetInt64Goods("ConnectionId"), 1234567890123);
}

TEST_F(UserManageWire, EveryFailureStepHasItsCodeAndFiresTheFailEvent)
{
    int fails = 0;
    um.OnAddUserFail = [&](TUserManage&) { ++fails; };

    // Not ready: no connection at all, then a disconnected one.
    EXPECT_FALSE(um.AddUser("u", "n", "p", 1, "", ""));
    // No connection has been set, so the call fails before sending anything. The second read
    // returns "-", so reading the error replaces it.
    EXPECT_EQ(um.LastError(), "0200203-System not ready to commit task.");
    EXPECT_EQ(um.LastError(), "-");
    EXPECT_EQ(fails, 1);

    PeerAnswer answer;
    Start([&](TVelParcel&) { return answer; });
    // Each answer maps to one failure step: an empty reply is invalid (04), a refusal passes the
    // server's code and text through, and a closed socket is a communication error (05). Every
    // step fires the fail event once, for a total of 4.
    answer = test::EmptyReplyAnswer();
    EXPECT_FALSE(um.AddUser("u", "n", "p", 1, "", ""));
    EXPECT_EQ(um.LastError(), "0200204-The response message is invalid.");
    answer = test::RefusalAnswer("0200256", "Only administrators may manage accounts.");
    EXPECT_FALSE(um.AddUser("u", "n", "p", 1, "", ""));
    EXPECT_EQ(um.LastError(), "0200256-Only administrators may manage accounts.");
    answer = {PeerAnswer::Close, {}};
    EXPECT_FALSE(um.AddUser("u", "n", "p", 1, "", ""));
    EXPECT_EQ(um.LastError(), "0200205-Communication error on commit task.");
    EXPECT_EQ(fails, 4);

    answer = Success();
    int successes = 0;
    um.OnAddUserSuccess = [&](TUserManage&) { ++successes; };
    // Success fires only the success event; the fail count stays at 4.
    EXPECT_TRUE(um.AddUser("u", "n", "p", 1, "", ""));
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(fails, 4);

    // RemoveConnection reports not-ready under its own prefix 0216303, so each method carries its
    // own code family.
    conn.Pretend(false);
    EXPECT_FALSE(um.RemoveConnection(1));
    EXPECT_EQ(um.LastError(), "0216303-System not ready to commit task.");
}

TEST_F(UserManageWire, ARefusedCountIsAFailureNotZero)
{
    PeerAnswer answer = test::RefusalAnswer("0212956", "Only administrators may manage accounts.");
    Start([&](TVelParcel&) { return answer; });
    std::int32_t count = 42;
    // A refused count returns false and leaves the caller's 42 untouched, rather than writing
    // zero.
    EXPECT_FALSE(um.GetIntPropConnectionCount(7, count));
    EXPECT_EQ(count, 42);
    EXPECT_EQ(um.LastError(), "0212956-Only administrators may manage accounts.");

    answer = test::EmptyReplyAnswer();
    EXPECT_FALSE(um.GetStrPropConnectionCount("s", count));
    EXPECT_EQ(um.LastError(), "0213003-The response message is invalid.");

    // The count is taken from the RoleIdConnections good of a successful reply, here 3.
    answer = Success([](TVelParcel& r) { r.PutIntegerGoods("RoleIdConnections", 3); });
    EXPECT_TRUE(um.GetRoleIdConnectionCount("01", count));
    EXPECT_EQ(count, 3);
}

TEST_F(UserManageWire, AListThatDoesNotLoadIsAFailureWithTheLoadCode)
{
    // An empty UserList payload cannot be loaded into a dataset, so the call fails with that
    // method's load code.
    Start([](TVelParcel&) {
        return Success([](TVelParcel& r) { r.PutBinaryGoods("UserList", ""); });
    });
    int fails = 0;
    um.OnFetchUserListFail = [&](TUserManage&) { ++fails; };
    TClientDataSet cds;
    EXPECT_FALSE(um.FetchUserList(cds));
    EXPECT_EQ(um.LastError(), "0200105-Decompress the return dataset fail.");
    EXPECT_EQ(fails, 1);
    // FetchAllConnections fails the same way under its own code, and the user-list fail event is
    // not fired again.
    EXPECT_FALSE(um.FetchAllConnections(cds));
    EXPECT_EQ(um.LastError(), "0213905-Decompress the return dataset fail.");
}

TEST_F(UserManageWire, AnOutOfRangeTimeOutIsShownAndKept)
{
    auto recorder = std::make_shared<RecordingUiServices>();
    ScopedUi scoped(recorder);
    // Both 0 and 901 lie outside 1–900, so each shows the message and the timeout stays at 30; the
    // bounds are inclusive, since 900 is accepted.
    um.SetTaskTimeout(0);
    um.SetTaskTimeout(901);
    EXPECT_EQ(um.TaskTimeout(), 30);
    ASSERT_EQ(recorder->Messages().size(), 2u);
    EXPECT_EQ(recorder->Messages()[0].text, "Invalid value! (Must be 1-900 seconds)");
    EXPECT_EQ(recorder->Messages()[0].caption, "Invalid");
    um.SetTaskTimeout(900);
    EXPECT_EQ(um.TaskTimeout(), 900);
}

}  // namespace
}  // namespace marlox
