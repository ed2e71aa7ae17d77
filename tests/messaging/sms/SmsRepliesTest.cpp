// The readers of the gateway's replies, as tables of reply texts.
#include <gtest/gtest.h>

#include "messaging/sms/SmsReplies.h"

namespace marlox {
namespace {

// One reply text with the code each of the four readers must make of it.
struct CodeCase {
    const char* reply;
    int webService, notice, batchIdentity, intl;
};

TEST(SmsReplyCodes, EachRequestKindReadsItsCode)
{
    // Readers differ on unreadable text: 20 for the web service, 100 for notices, 0 for batch
    // identity and 100 for international; the international reader also takes a decimal such as
    // 30.5 as 30 but turns a comma reply into 100.
    const CodeCase cases[] = {
        {"1,20260101123", 1, 1, 1, 100},
        {"-1", -1, -1, -1, -1},
        {"10,abc", 10, 10, 10, 100},  // judged by the text before the comma, not its first digit
        {"3,further text", 3, 3, 3, 100},
        {"", 20, 100, 0, 100},
        {"abc", 20, 100, 0, 100},
        {"30.5", 20, 100, 0, 30},
        {" 5 ", 5, 5, 5, 5},
        {"1.0", 20, 100, 0, 1},
        {"99999999999", 20, 100, 0, 100},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(WebServiceReplyCode(c.reply), c.webService);
        EXPECT_EQ(NoticeReplyCode(c.reply), c.notice);
        EXPECT_EQ(BatchIdentityReplyCode(c.reply), c.batchIdentity);
        EXPECT_EQ(IntlReplyCode(c.reply), c.intl);
    }
}

TEST(SmsReplyCodes, MessagesFollowTheCodeTables)
{
    EXPECT_EQ(ZtBatchCodeMessage(4009).text, "密码错误！");
    EXPECT_EQ(ZtBatchCodeMessage(-1).text, "发送错误，请稍后再试！");
    // A code missing from a table gives empty text.
    EXPECT_EQ(ZtBatchCodeMessage(4010).text, "");
    EXPECT_EQ(WebServiceCodeMessage(5).text, "短信定时成功！");
    EXPECT_EQ(WebServiceCodeMessage(5).caption, "成功");
    EXPECT_EQ(WebServiceCodeMessage(20).text, "发送有误，请联系软件供应商！");
    // Each request kind has its own table: 20 has text for the web service but not for notices,
    // and 100 the other way round.
    EXPECT_EQ(NoticeCodeMessage(20).text, "");
    EXPECT_EQ(NoticeCodeMessage(100).text, "提示短信发送失败！");
    EXPECT_EQ(WebServiceCodeMessage(100).text, "");
    EXPECT_EQ(WebServiceCodeMessage(10).text, "发送号码过多，不能超过200个一组！");
    EXPECT_EQ(BatchIdentityCodeMessage(9).text, "鉴权错误 ！");
    EXPECT_EQ(IntlCodeMessage(21).text, "账号未开通国际短信业务");
    // Code 20 ends an international run, while 30 does not.
    EXPECT_TRUE(IntlCodeEndsRun(20));
    EXPECT_FALSE(IntlCodeEndsRun(30));
}

TEST(ZtBatchReply, ReadsListsAndMakesQuotedReportRows)
{
    const TZtBatchReply reply = ParseZtBatchReply(
        R"({"code":200,"msg":"ok","successList":[{"mobile":"13800000001","msgId":"A1","contNum":2}],)"
        R"("invalidList":[{"mobile":"13800000002","msgId":"A2","contNum":0,"code":"E1","msg":"it's\nbad"}]})");
    EXPECT_EQ(reply.code, 200);
    ASSERT_EQ(reply.successList.size(), 1u);
    ASSERT_EQ(reply.invalidList.size(), 1u);
    // One insert per listed mobile, success rows first, then invalid rows.
    const std::vector<std::string> sql = ReportRowsSql(reply);
    ASSERT_EQ(sql.size(), 2u);
    EXPECT_EQ(sql[0], "insert into SmsReport(mobile,msgId,pkTotal) values('13800000001','A1',2)");
    // Invalid rows also carry code and msg; the apostrophe is doubled for SQL while the newline is
    // left in place.
    EXPECT_EQ(sql[1], "insert into SmsReport(mobile,msgId,pkTotal,code,msg) values('13800000002',"
                      "'A2',0,'E1','it''s\nbad')");
}

TEST(ZtBatchReply, MissingOrNullListsGiveNoRows)
{
    // A missing list and a null list both give no rows.
    EXPECT_TRUE(ReportRowsSql(ParseZtBatchReply(R"({"code":200})")).empty());
    EXPECT_TRUE(ReportRowsSql(ParseZtBatchReply(R"({"code":200,"successList":null})")).empty());
    // An error code is still read from a reply that has no lists.
    EXPECT_EQ(ParseZtBatchReply(R"({"code":4009,"msg":"x"})").code, 4009);
}

TEST(ZtBatchReply, UnreadableRepliesThrow)
{
    // Each must throw: empty text, HTML, a top-level array, no code, a list that is an object,
    // list items that are not objects and a code that is not a number.
    for (const char* text : {"", "<html>502</html>", "[1,2]", R"({"msg":"no code"})",
                             R"({"code":200,"successList":{"a":1}})",
                             R"({"code":200,"invalidList":[1,2]})", R"({"code":"abc"})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseZtBatchReply(text), ESmsReplyError);
    }
}

TEST(SoapReply, ReturnTextAndFaults)
{
    // The return element's text comes back with &amp; decoded to &.
    EXPECT_EQ(SoapReturnText("<s:Envelope><s:Body><ns:sendSmsResponse><return>1,2&amp;3</return>"
                             "</ns:sendSmsResponse></s:Body></s:Envelope>"),
              "1,2&3");
    // An empty return element gives an empty string.
    EXPECT_EQ(SoapReturnText("<Envelope><Body><r><return/></r></Body></Envelope>"), "");
    // A fault, text that is not XML and an unknown entity each throw instead of giving text.
    EXPECT_THROW(SoapReturnText("<s:Envelope><s:Body><s:Fault><faultstring>no</faultstring>"
                                "</s:Fault></s:Body></s:Envelope>"),
                 ESmsReplyError);
    EXPECT_THROW(SoapReturnText("plain text"), ESmsReplyError);
    EXPECT_THROW(SoapReturnText("<return>&bogus;</return>"), ESmsReplyError);
}

TEST(SoapReply, CharacterReferencesBecomeUtf8)
{
    // One reference of each UTF-8 length, decimal and hexadecimal.
    EXPECT_EQ(SoapReturnText("<return>&#65;&#xe9;&#x4E2D;&#128512;</return>"),
              "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    // Code point zero, a surrogate, a value above U+10FFFF, a reference with no digits and one
    // with a letter in its decimal digits are each refused.
    for (const char* bad : {"&#0;", "&#xD800;", "&#x110000;", "&#;", "&#x;", "&#12a;"})
        EXPECT_THROW(SoapReturnText(std::string("<return>") + bad + "</return>"), ESmsReplyError)
            << bad;
}

}  // namespace
}  // namespace marlox
