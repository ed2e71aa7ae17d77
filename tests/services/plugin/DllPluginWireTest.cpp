// TDllPlugin on the wire against a loopback task port: the goods of each request (names, order,
// type tags), the relay's goods with the task number last, the answers the Part leaves open (a
// call without an answer parcel, a preload query after a failed commit) and the failure codes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "link/task/LzGoods.h"
#include "services/plugin/DllPlugin.h"
#include "tests/services/accessor/AccessorTestSupport.h"

namespace marlox {
namespace {

using test::PeerAnswer;
using test::TaskPortPeer;
using test::TestConnection;

// Type tags of the parcel's goods, as the format fixes them.
constexpr int kInt = 6;
constexpr int kBool = 11;
constexpr int kAnsi = 32;  // encrypted strings are 8-bit text too
constexpr int kString = 34;
// Stream goods such as InParcelStream carry this tag as well, as the call goods below expect.
constexpr int kBinary = 41;

using GoodsList = std::vector<std::pair<std::string, int>>;

/// Goods of a request in order after the four header goods.
GoodsList GoodsAfterHeader(const TVelParcel& request)
{
    GoodsList out;
    // Starting at index 4 makes the first compared entry the first good the method under test
    // puts, usually TaskId; a request with four or fewer goods yields an empty list.
    for (int i = 4; i < request.GoodsCount(); ++i)
        out.emplace_back(request.GetGoodsName(i), request.GetGoodsType(i));
    return out;
}

// With no fill this is the plain success reply; a fill adds goods such as OutParcelStream before
// the reply becomes the peer's answer.
PeerAnswer Success(const std::function<void(TVelParcel&)>& fill = {})
{
    TVelParcel reply = test::SuccessReply();
    if (fill)
        fill(reply);
    return test::ReplyAnswer(reply);
}

class DllPluginWire : public testing::Test {
protected:
    // Must run before any plug-in call: it creates the peer and binds the connection and the
    // plug-in to it, and Last depends on the peer it stores.
    void Start(TaskPortPeer::Handler handler)
    {
        peer = std::make_unique<TaskPortPeer>(std::move(handler));
        conn.Pretend(true, peer->Port());
        plugin.SetUserConnection(&conn);
        plugin.SetTargetNodeId(test::kUserNode);
    }
    // Each case is checked against the request it has just sent, so calls and checks must
    // alternate one case at a time.
    TVelParcel Last() const { return peer->Request(peer->RequestCount() - 1); }

    TestConnection conn;
    TDllPlugin plugin;
    std::unique_ptr<TaskPortPeer> peer;
};

TEST_F(DllPluginWire, EachRequestCarriesItsGoodsInOrder)
{
    // Every request is answered with success, so each call commits and the test judges only what
    // was sent.
    Start([](TVelParcel&) { return Success(); });
    const TPluginRecord record{"echo", "desc", "libecho.so", "pw", 1, 2};
    // Shared by AddPlugin and UpdatePlugin; only the file name travels as a wide string, every
    // other text good as 8-bit text.
    const GoodsList pluginGoods = {{"PluginId", kAnsi},         {"PluginDescription", kAnsi},
                                   {"PluginFilename", kString}, {"PluginPassword", kAnsi},
                                   {"PluginThreadMode", kInt},  {"PluginExecMode", kInt}};
    TVelParcel in;
    in.PutIntegerGoods("FunctionId", 1);
    TVelParcel out;
    TFDMemTable mem;
    bool preloaded = false;
    std::string xml;
    struct Case {
        const char* name;
        std::function<void()> call;
        GoodsList goods;
    };
    // UpdatePlugin puts the old identifier between TaskId and the record's goods, so the lists are
    // built by splicing pluginGoods after the leading goods.
    GoodsList update = {{"TaskId", kInt}, {"OldPluginId", kAnsi}};
    update.insert(update.end(), pluginGoods.begin(), pluginGoods.end());
    GoodsList add = {{"TaskId", kInt}};
    add.insert(add.end(), pluginGoods.begin(), pluginGoods.end());
    // BinaryRPC and AsyncRPC send the same goods in the same order.
    const GoodsList call = {{"TaskId", kInt},
                            {"PluginId", kAnsi},
                            {"PluginPassword", kAnsi},
                            {"InParcelStream", kBinary}};
    const Case cases[] = {
        {"FetchPluginList memory table",
         [&] { plugin.FetchPluginList(mem); },
         {{"TaskId", kInt}, {"UseFDMem", kBool}}},
        {"AddPlugin", [&] { plugin.AddPlugin(record); }, add},
        {"UpdatePlugin", [&] { plugin.UpdatePlugin("old", record); }, update},
        {"RemovePlugin",
         [&] { plugin.RemovePlugin("echo"); },
         {{"TaskId", kInt}, {"PluginId", kAnsi}}},
        {"BinaryRPC", [&] { plugin.BinaryRPC("echo", "pw", in, out); }, call},
        {"AsyncRPC", [&] { plugin.AsyncRPC("echo", "pw", in); }, call},
        {"DismountPlugin",
         [&] { plugin.DismountPlugin("echo", "pw"); },
         {{"TaskId", kInt}, {"PluginId", kAnsi}, {"PluginPassword", kAnsi}}},
        {"LoadNewPreloadWebPlugin", [&] { plugin.LoadNewPreloadWebPlugin(); }, {{"TaskId", kInt}}},
        {"RemountPreloadWebPlugin",
         [&] { plugin.RemountPreloadWebPlugin("/echo.so"); },
         {{"TaskId", kInt}, {"ReloadPreloadUrl", kAnsi}}},
        {"PluginIsPreloaded",
         [&] { plugin.PluginIsPreloaded("echo.so", preloaded); },
         {{"TaskId", kInt}, {"PluginFileName", kString}}},
        {"XmlCall",
         [&] { plugin.XmlCall("http://peer/x", "<a/>", xml); },
         {{"AsyncCall", kBool},
          {"IsHttps", kBool},
          {"Url", kAnsi},
          {"Method", kAnsi},
          {"RequestHeaders", kAnsi},
          {"RequestData", kAnsi},
          {"RequestContentType", kAnsi},
          {"TaskId", kInt}}},
    };
    // XmlCall's list ends with TaskId, unlike every other case, where TaskId comes first.
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(GoodsAfterHeader(Last()), c.goods) << c.name;
    }
    // XmlCall is the last case, so the last request is the relay; its Content-Length of 4 is the
    // byte length of "<a/>".
    TVelParcel relay = Last();
    EXPECT_EQ(relay.GetIntegerGoods("TaskId"), 173);
    EXPECT_EQ(relay.GetEncryptStringGoods("Method"), "POST");
    EXPECT_EQ(relay.GetEncryptStringGoods("RequestHeaders"),
              "Content-Length: 4\r\nConnection: close\r\n");
    EXPECT_EQ(relay.GetEncryptStringGoods("RequestContentType"), "application/xml; charset=utf-8");

    // The call's parcel travels as its image in one LZ block.
    plugin.BinaryRPC("echo", "pw", in, out);
    TVelParcel sent = Last();
    TMemoryStream image;
    // The packed stream must expand to a loadable parcel that still holds FunctionId 1, proving
    // the whole input parcel was sent.
    ASSERT_TRUE(DecompressGoods(sent, "InParcelStream", image));
    TVelParcel inner;
    ASSERT_TRUE(inner.LoadFromStream(image));
    EXPECT_EQ(inner.GetIntegerGoods("FunctionId"), 1);
    // The waited call goes out as task 53.
    EXPECT_EQ(sent.GetIntegerGoods("TaskId"), 53);
}

TEST_F(DllPluginWire, ACallAnswersWithOrWithoutAParcel)
{
    // The first answer carries no OutParcelStream, so `out` must keep the "Kept" goods it had
    // before the call.
    PeerAnswer answer = Success();
    Start([&](TVelParcel&) { return answer; });
    TVelParcel in, out;
    out.PutStringGoods("Kept", "yes");
    int successes = 0, fails = 0;
    plugin.OnBinaryRPCSuccess = [&](TDllPlugin&) { ++successes; };
    plugin.OnBinaryRPCFail = [&](TDllPlugin&) { ++fails; };
    ASSERT_TRUE(plugin.BinaryRPC("p", "pw", in, out));
    EXPECT_EQ(out.GetStringGoods("Kept"), "yes");

    TVelParcel answerParcel;
    answerParcel.PutIntegerGoods("Sum", 7);
    TMemoryStream packed;
    ASSERT_TRUE(CompressParcel(answerParcel, packed));
    answer = Success([&](TVelParcel& r) { r.PutStreamGoods("OutParcelStream", packed); });
    // With an answer parcel, `out` is replaced by it: "Sum" appears and "Kept" is gone.
    ASSERT_TRUE(plugin.BinaryRPC("p", "pw", in, out));
    EXPECT_EQ(out.GetIntegerGoods("Sum"), 7);
    EXPECT_FALSE(out.GoodsExists("Kept"));

    // A binary good that is not an LZ block makes the call fail locally after a successful commit.
    answer = Success([](TVelParcel& r) { r.PutBinaryGoods("OutParcelStream", "not lz"); });
    EXPECT_FALSE(plugin.BinaryRPC("p", "pw", in, out));
    EXPECT_EQ(plugin.LastError(), "0205309-Local unzip OutParcel failed. ");
    // One callback fires per call, chosen by outcome: two calls succeeded, the unpack failure
    // counts as the one fail.
    EXPECT_EQ(successes, 2);
    EXPECT_EQ(fails, 1);
}

TEST_F(DllPluginWire, FailureCodesOfTheSteps)
{
    // Each case is run twice, first against an empty reply, which yields its invalid-reply code,
    // then against a closed connection, which yields its communication code.
    PeerAnswer answer = test::EmptyReplyAnswer();
    Start([&](TVelParcel&) { return answer; });
    TVelParcel in;
    bool preloaded = true;
    std::string out;
    struct Case {
        const char* name;
        std::function<bool()> call;
        const char* invalid;
        const char* communication;
    } cases[] = {
        {"AsyncRPC", [&] { return plugin.AsyncRPC("p", "pw", in); }, "0214410", "0214411"},
        {"MountPlugin", [&] { return plugin.MountPlugin("p", "pw"); }, "0210905", "0210906"},
        {"ReloadPreloadWebPlugin", [&] { return plugin.ReloadPreloadWebPlugin("/p"); }, "0216002",
         "0216004"},
        {"PluginIsPreloaded", [&] { return plugin.PluginIsPreloaded("p", preloaded); }, "0216502",
         "0216504"},
        {"QuaCall", [&] { return plugin.QuaCall("http://x/", "code", out); }, "0217304", "0217305"},
    };
    for (const Case& c : cases) {
        std::string code, text;
        answer = test::EmptyReplyAnswer();
        EXPECT_FALSE(c.call()) << c.name;
        plugin.GetLastError(code, text);
        EXPECT_EQ(code, c.invalid) << c.name;
        // Close makes the peer drop the connection instead of answering.
        answer = {PeerAnswer::Close, {}};
        // Reset before every second call, so the check below sees what the failed commit itself
        // left in the flag.
        preloaded = true;
        EXPECT_FALSE(c.call()) << c.name;
        plugin.GetLastError(code, text);
        EXPECT_EQ(code, c.communication) << c.name;
        // After a commit that brings no true answer, the preload flag is false.
        if (std::string_view(c.name) == "PluginIsPreloaded") {
            EXPECT_FALSE(preloaded);
        }
    }

    // The server's own refusal of a relayed request keeps its pair.
    answer = test::RefusalAnswer("0217368", "The relay target is not allowed: http://x/");
    // A refusal that the server sends as a pair is kept as it came, not replaced by the method's
    // own codes.
    EXPECT_FALSE(plugin.QuaCall("http://x/", "code", out));
    EXPECT_EQ(plugin.LastError(), "0217368-The relay target is not allowed: http://x/");

    // A plug-in with no connection fails before sending anything, each method with its own code
    // and the same text.
    TDllPlugin idle;
    EXPECT_FALSE(idle.BinaryRPC("p", "pw", in, in));
    EXPECT_EQ(idle.LastError(), "0205305-System not ready to commit task.");
    EXPECT_FALSE(idle.FetchPluginList(*std::make_unique<TClientDataSet>()));
    EXPECT_EQ(idle.LastError(), "0204902-System not ready to commit task.");
}

}  // namespace
}  // namespace marlox
