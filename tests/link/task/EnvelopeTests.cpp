// The common request header, the reply envelope and the node address book text form.
#include <gtest/gtest.h>

#include "link/connection/UserConnection.h"
#include "link/parcel/VelParcel.h"
#include "link/task/NodeBook.h"
#include "link/task/TaskEnvelope.h"
#include "tests/link/task/TestBytes.h"

namespace marlox {
namespace {

using test::Dump;
using test::Hex;

// Transfer key shared by the fixture connection and the receiving parcels. Goods enciphered under
// it can be read back only by a parcel built with the same key, which is why the tests pass it to
// the TVelParcel constructor before loading.
constexpr std::string_view kKey = "Mx7kQ2vLr9Tz4Wp8Nd3GhB";

// Collects goods names by index from 0 to GoodsCount() - 1. Comparing the result against a vector
// checks both which goods the header writer put and the order it put them in.
std::vector<std::string> Names(const TVelParcel& p)
{
    std::vector<std::string> names;
    for (int i = 0; i < p.GoodsCount(); ++i)
        names.push_back(p.GetGoodsName(i));
    return names;
}

// Connection with a user, a password, node NodeA and a nonzero session id 77. Either header branch
// can then be reached by changing only the target node or the session id.
struct HeaderFixture : ::testing::Test {
    HeaderFixture()
    {
        conn.SetTransferKey(kKey);
        conn.SetUserId("clerk");
        conn.SetUserPassword("s3cret");
        conn.SetUserNodeId("NodeA");
        conn.SetPublicSessionId(77);
    }
    TUserConnection conn;
};

// The target "nodea" differs from the connection's "NodeA" only in case. It still counts as the
// own node, so the password travels even though session id 77 is set. Every goods has direction 1
// and is an ANSI string enciphered under the connection's key, which the parcel also takes as its
// EncryptKey.
TEST_F(HeaderFixture, OwnNodeGetsCredentialsEvenWithASession)
{
    TVelParcel p;
    PutRequestHeader(p, conn, "nodea");
    EXPECT_EQ(p.EncryptKey(), kKey);
    EXPECT_EQ(Names(p), (std::vector<std::string>{"SystemFlag", "RequestUserId", "_Admin_Id",
                                                  "_Admin_Password"}));
    for (int i = 0; i < p.GoodsCount(); ++i) {
        EXPECT_EQ(p.GetGoodsDirection(i), 1);
        EXPECT_EQ(p.GetGoodsType(i), gtAnsiString);
    }
    EXPECT_EQ(p.GetEncryptStringGoods("SystemFlag"), "Task_Request");
    // The user id is joined to "@Abs_Root_Node", not to the connection's node id "NodeA".
    EXPECT_EQ(p.GetEncryptStringGoods("RequestUserId"), "clerk@Abs_Root_Node");
    EXPECT_EQ(p.GetEncryptStringGoods("_Admin_Id"), "clerk");
    EXPECT_EQ(p.GetEncryptStringGoods("_Admin_Password"), "s3cret");
    // Nothing in the clear.
    EXPECT_NE(p.GetAnsiStringGoods("_Admin_Password"), "s3cret");
}

// For a foreign node, an Int64 session id replaces the two credential goods. A session id of 0
// counts as no session, and the header falls back to the id and password exactly as for the own
// node.
TEST_F(HeaderFixture, OtherNodeGetsTheSessionIdUnlessItIsZero)
{
    TVelParcel p;
    PutRequestHeader(p, conn, "NodeB");
    EXPECT_EQ(Names(p),
              (std::vector<std::string>{"SystemFlag", "RequestUserId", "PublicSessionId"}));
    EXPECT_EQ(p.GetGoodsType("PublicSessionId"), gtInt64);
    EXPECT_EQ(p.GetInt64Goods("PublicSessionId"), 77);

    conn.SetPublicSessionId(0);
    TVelParcel q;
    PutRequestHeader(q, conn, "NodeB");
    EXPECT_EQ(Names(q), (std::vector<std::string>{"SystemFlag", "RequestUserId", "_Admin_Id",
                                                  "_Admin_Password"}));
}

// Goods put before the header, here TaskId 56, are read back alongside it. The header is built for
// the own node, so it carries credentials and no session id.
TEST_F(HeaderFixture, ServerReadsBackWhatTheClientPut)
{
    TVelParcel p;
    p.PutIntegerGoods("TaskId", 56);
    PutRequestHeader(p, conn, "NodeA");
    std::string image;
    ASSERT_TRUE(p.SaveToString(image));

    // The receiving parcel gets the key at construction. LoadFromString alone does not supply it,
    // and the header goods are only readable under it.
    TVelParcel in(kKey);
    ASSERT_TRUE(in.LoadFromString(image));
    TRequestHeader header;
    std::string error;
    ASSERT_TRUE(ReadRequestHeader(in, header, error)) << error;
    EXPECT_EQ(header.SystemFlag, "Task_Request");
    EXPECT_EQ(header.RequestUserId, "clerk@Abs_Root_Node");
    EXPECT_TRUE(header.HasTaskId);
    EXPECT_EQ(header.TaskId, 56);
    EXPECT_TRUE(header.HasAdminId);
    EXPECT_EQ(header.AdminId, "clerk");
    EXPECT_EQ(header.AdminPassword, "s3cret");
    EXPECT_FALSE(header.HasPublicSessionId);

    // Under another key the goods do not decipher into text.
    TVelParcel wrong("another-key");
    ASSERT_TRUE(wrong.LoadFromString(image));
    TRequestHeader other;
    // Under a wrong key, reading may either fail or succeed with nonsense. The test only requires
    // that a successful read does not yield the real flag.
    if (ReadRequestHeader(wrong, other, error)) {
        EXPECT_NE(other.SystemFlag, "Task_Request");
    }

    // An empty parcel has no SystemFlag goods, so the read fails with this fixed text.
    TVelParcel empty(kKey);
    EXPECT_FALSE(ReadRequestHeader(empty, header, error));
    EXPECT_EQ(error, "No system flag found.");

    // A SystemFlag stored in the clear, rather than enciphered, is refused. The error text names
    // the goods that would not decipher.
    TVelParcel garbled(kKey);
    garbled.PutAnsiStringGoods("SystemFlag", "not=cipher=text");
    EXPECT_FALSE(ReadRequestHeader(garbled, header, error));
    EXPECT_EQ(error, "Invalid encrypted goods: SystemFlag");
}

// A success reply holds a single boolean goods, ProcessResult. Code page 65001 is set so the
// header bytes are fixed, and the whole image is compared byte for byte against the hand-written
// fixture.
TEST(ReplyEnvelope, SuccessImageIsOneBooleanGoods)
{
    TVelParcel reply;
    reply.SetCodePage(65001);
    PutReplySuccess(reply);
    EXPECT_EQ(Dump(reply.Image()), Dump(Hex("01 00 E9 FD 01 00 00 00"
                                            "50 72 6F 63 65 73 73 52 65 73 75 6C 74 00 00 00 00 00 "
                                            "00 00 00 00 00 00 00 00 00 00 00 00"
                                            "01 0B 00 00 00 00 01 00 00 00"
                                            "01")));
}

// A failure reply holds three goods in this order: ProcessResult, then ErrorCode and ErrorText as
// enciphered ANSI strings. After a save and load under the same key, the envelope yields false and
// the original UTF-8 text.
TEST(ReplyEnvelope, FailureCarriesEncryptedCodeAndText)
{
    TVelParcel reply(kKey);
    PutReplyFailure(reply, "0205601", "表不存在");
    EXPECT_EQ(Names(reply), (std::vector<std::string>{"ProcessResult", "ErrorCode", "ErrorText"}));
    EXPECT_EQ(reply.GetGoodsType("ErrorCode"), gtAnsiString);
    EXPECT_NE(reply.GetAnsiStringGoods("ErrorText"), "表不存在");

    std::string image;
    ASSERT_TRUE(reply.SaveToString(image));
    TVelParcel in(kKey);
    ASSERT_TRUE(in.LoadFromString(image));
    TReplyEnvelope envelope;
    ASSERT_TRUE(ReadReplyEnvelope(in, envelope));
    EXPECT_FALSE(envelope.ProcessResult);
    EXPECT_EQ(envelope.ErrorCode, "0205601");
    EXPECT_EQ(envelope.ErrorText, "表不存在");

    // A parcel without a ProcessResult goods is not an envelope and is refused.
    TVelParcel none(kKey);
    EXPECT_FALSE(ReadReplyEnvelope(none, envelope));
}

// Under code page 936, the deciphered error bytes are converted to UTF-8. Putting ErrorText a
// second time replaces the stored value, and ASCII text passes through unchanged.
TEST(ReplyEnvelope, ErrorTextInAnEightBitCodePageBecomesUtf8)
{
    TVelParcel reply(kKey);
    reply.SetCodePage(936);
    reply.PutBooleanGoods("ProcessResult", false);
    reply.PutEncryptStringGoods("ErrorText", Hex("B1 ED"));  // 表 in GBK
    std::string text;
    GetResponseErrorText(reply, text);
    EXPECT_EQ(text, "表");

    reply.PutEncryptStringGoods("ErrorText", "plain ascii");
    GetResponseErrorText(reply, text);
    EXPECT_EQ(text, "plain ascii");
}

// ---- Node address book -------------------------------------------------------------------

const auto kNow = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));

// Each CR-terminated line has six tab-separated fields: id, name, type, IP, message port and task
// port. With empty port and status lists, the web and ws ports default to 1880 and 1881. The node
// is then online, not duplex, of server type 1, reached at its IP, and last active one day before
// the given time.
TEST(NodeBook, SixFieldLineWithoutPortOrStatusList)
{
    std::vector<TNodeAddressRecord> book;
    std::string error;
    ASSERT_TRUE(MergeNodeBook(book, "N1\tNode one\t3\t10.0.0.5\t5882\t5881\r", "", "", kNow, error))
        << error;
    ASSERT_EQ(book.size(), 1u);
    const auto& n = book[0];
    EXPECT_EQ(n.NodeId, "N1");
    EXPECT_EQ(n.NodeName, "Node one");
    EXPECT_EQ(n.NodeType, 3);
    EXPECT_EQ(n.IpAddress, "10.0.0.5");
    EXPECT_EQ(n.NodeAddress, "10.0.0.5");
    EXPECT_EQ(n.MsgPort, 5882);
    EXPECT_EQ(n.TaskPort, 5881);
    EXPECT_EQ(n.WebPort, 1880);
    EXPECT_EQ(n.WsPort, 1881);
    EXPECT_TRUE(n.IsOnline);
    EXPECT_FALSE(n.IsDuplex);
    EXPECT_EQ(n.ServerType, 1);
    EXPECT_EQ(n.LastActiveDateTime, kNow - std::chrono::hours(24));
}

// The three lists match up by line index. The port list runs out after N2, so N3 and N4 get the
// default ports. N4 has no status line and keeps the defaults as well. Text after the last CR is
// not read as a node.
TEST(NodeBook, PortAndStatusListsDecideAddressAndFlags)
{
    const std::string nodes = "N1\ta\t1\t10.0.0.1\t1\t2\r"
                              "N2\tb\t1\t10.0.0.2\t3\t4\r"
                              "N3\tc\t1\t0.0.0.0\t5\t6\r"
                              "N4\td\t1\t10.0.0.4\t7\t8\r"
                              "ignored after the last CR";
    const std::string ports = "8080\t8081\r9090\t9091\r";  // used up after two nodes
    const std::string status = "n1.example\t1\t1\t2\r"     // online: the IP
                               "n2.example\t0\t0\r"        // offline: the other address
                               "n3.example\tx\ty\tz\r";    // no numbers: online = valid IPv4?
    std::vector<TNodeAddressRecord> book;
    std::string error;
    ASSERT_TRUE(MergeNodeBook(book, nodes, ports, status, kNow, error)) << error;
    ASSERT_EQ(book.size(), 4u);

    // Expected values for each node, in book order.
    struct Want {
        std::string address;
        int web, ws;
        bool online, duplex;
        int type;
    } want[] = {
        {"10.0.0.1", 8080, 8081, true, true, 2},
        {"n2.example", 9090, 9091, false, false, 1},
        {"n3.example", 1880, 1881, false, false, 1},
        {"10.0.0.4", 1880, 1881, true, false, 1},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        // Failures inside the loop are labelled with the node id.
        SCOPED_TRACE(book[i].NodeId);
        EXPECT_EQ(book[i].NodeAddress, want[i].address);
        EXPECT_EQ(book[i].WebPort, want[i].web);
        EXPECT_EQ(book[i].WsPort, want[i].ws);
        EXPECT_EQ(book[i].IsOnline, want[i].online);
        EXPECT_EQ(book[i].IsDuplex, want[i].duplex);
        EXPECT_EQ(book[i].ServerType, want[i].type);
    }
}

// Ids match without regard to case, and a matching record is replaced in place. Records absent
// from a later list stay in the book.
TEST(NodeBook, MergeUpdatesByIdKeepsOthersAndStopsAtABadNumber)
{
    std::vector<TNodeAddressRecord> book;
    std::string error;
    ASSERT_TRUE(MergeNodeBook(book, "A\ta\t1\t10.0.0.1\t1\t2\rB\tb\t1\t10.0.0.2\t3\t4\r", "", "",
                              kNow, error));

    // A later list without B updates A (matched without regard to case) and leaves B.
    ASSERT_TRUE(MergeNodeBook(book, "a\tnew\t1\t10.0.0.9\t1\t2\r", "", "", kNow, error));
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0].NodeName, "new");
    EXPECT_EQ(book[0].IpAddress, "10.0.0.9");
    EXPECT_EQ(book[1].NodeId, "B");

    // A message port that is not a number ends the merge there; C before it is in.
    EXPECT_FALSE(MergeNodeBook(
        book, "C\tc\t1\t10.0.0.3\t1\t2\rD\td\t1\t10.0.0.4\tx5\t2\rE\te\t1\t1.1.1.1\t1\t2\r", "", "",
        kNow, error));
    EXPECT_EQ(error, "EConvertError-'x5' is not a valid integer value");
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[2].NodeId, "C");

    // No CR at all: refused, book unchanged.
    EXPECT_FALSE(MergeNodeBook(book, "F\tf\t1\t1.1.1.1\t1\t2", "", "", kNow, error));
    EXPECT_EQ(error, "Invalid NAB data.");
    EXPECT_EQ(book.size(), 3u);
}

// The book is filled with one line more than kMaxNodeBookEntries.
TEST(NodeBook, BookStopsGrowingAtItsCap)
{
    std::string nodes;
    // Because the loop runs with i <= cap, it writes cap + 1 lines with distinct ids N0 to N<cap>.
    // The last line is the one that overflows.
    for (std::size_t i = 0; i <= kMaxNodeBookEntries; ++i)
        nodes.append("N").append(std::to_string(i)).append("\tn\t1\t10.0.0.1\t1\t2\r");
    std::vector<TNodeAddressRecord> book;
    std::string error;
    // Hitting the cap fails the merge, but the entries added before it remain, exactly
    // kMaxNodeBookEntries of them.
    EXPECT_FALSE(MergeNodeBook(book, nodes, "", "", kNow, error));
    EXPECT_EQ(error, "Node address book is full.");
    EXPECT_EQ(book.size(), kMaxNodeBookEntries);
}

// FormatNodeBook writes the same three lists that MergeNodeBook reads. The status line is address,
// online flag, duplex flag and server type.
TEST(NodeBook, ServerFormatIsTheWrittenLayout)
{
    TNodeAddressRecord a;
    a.NodeId = "N1";
    a.NodeName = "Node one";
    a.NodeType = 3;
    a.IpAddress = "10.0.0.5";
    a.NodeAddress = "n1.example";
    a.MsgPort = 5882;
    a.TaskPort = 5881;
    a.WebPort = 1880;
    a.WsPort = 1881;
    a.IsOnline = true;
    a.IsDuplex = false;
    a.ServerType = 2;
    const TNodeBookText text = FormatNodeBook(std::span(&a, 1));
    EXPECT_EQ(text.NodeList, "N1\tNode one\t3\t10.0.0.5\t5882\t5881\r");
    EXPECT_EQ(text.PortList, "1880\t1881\r");
    EXPECT_EQ(text.StatusList, "n1.example\t1\t0\t2\r");

    std::vector<TNodeAddressRecord> book;
    std::string error;
    ASSERT_TRUE(MergeNodeBook(book, text.NodeList, text.PortList, text.StatusList, kNow, error));
    EXPECT_EQ(book[0].NodeAddress, "10.0.0.5");  // online: reached by its IP
    EXPECT_EQ(book[0].ServerType, 2);
}

}  // namespace
}  // namespace marlox
