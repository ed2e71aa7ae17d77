// The gateway requests against the loopback gateway peer (plain HTTP and HTTPS with a
// certificate made for the test), which checks the credentials the way the real service does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "messaging/sms/SmsGateway.h"
#include "tests/support/SmsServicePeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::PeerAction;
using test::SmsServicePeer;

constexpr const char* kAccount = "acct01";
// The ampersand in the password checks that form and URL encoding keeps it whole.
constexpr const char* kPassword = "s3cret&pw";

class SmsGatewayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ =
            std::filesystem::temp_directory_path() / ("marlox-sms-" + std::to_string(::getpid()));
        cert_ = test::MakeLoopbackCertificate(folder_);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    // Time-outs that a loaded machine keeps; the slow-gateway case gives its own short ones.
    static TSmsTimeouts Patient()
    {
        TSmsTimeouts t;
        // One chained assignment gives all six request kinds the same pair of time-outs.
        t.PostJson = t.Soap = t.Notice = t.Intl = t.PostForm = t.Balance = {10000ms, 20000ms};
        return t;
    }

    // Web and international requests go to the plain HTTP peer, API and account requests to the
    // HTTPS peer, trusted through the test certificate.
    TSmsGateway gateway(const std::string& password = kPassword,
                        const TSmsTimeouts& t = Patient()) const
    {
        TSmsServiceSettings s;
        s.WebHost = http_.BaseUrl();
        s.IntlHost = http_.BaseUrl();
        s.ApiHost = https_.BaseUrl();
        s.AccountHost = https_.BaseUrl();
        s.CaBundle = cert_.CertFile.string();
        return TSmsGateway(s, {kAccount, password}, t);
    }

    // Record i has mobile 1380000 followed by 1000 + i and extend "7|E<i>|1"; record 2 is
    // 13800001002 with "7|E2|1".
    static std::vector<TZtRecord> records(int n)
    {
        std::vector<TZtRecord> out;
        for (int i = 0; i < n; ++i)
            out.push_back({"您好 " + std::to_string(i), "1380000" + std::to_string(1000 + i), "",
                           "7|E" + std::to_string(i) + "|1"});
        return out;
    }

    static inline std::filesystem::path folder_;
    static inline test::PeerCertificate cert_;
    SmsServicePeer http_{kAccount, kPassword, "tok"};
    // Both peers check the same account, password and token; only the second serves TLS with the
    // test certificate.
    SmsServicePeer https_{kAccount, kPassword, "tok", &cert_};
};

TEST(SmsTimeKeys, UnixKeyIsTrueUnixTime)
{
    // 2024-01-01 00:00:00 UTC, whatever the local zone.
    EXPECT_EQ(UnixTimeKey(std::chrono::system_clock::time_point(1704067200s)), "1704067200");
    // TimestampKey is checked only for its length of 14 characters.
    EXPECT_EQ(TimestampKey().size(), 14u);
    // The colon inside the password is kept, since Basic credentials split at the first colon
    // only.
    EXPECT_EQ(BasicAuthorization("user", "pass:word"), "Basic dXNlcjpwYXNzOndvcmQ=");
    EXPECT_EQ(PasswordDigest("abc"), "9098b617171e5464c43a69093fed6963");
    // md5("9098b617171e5464c43a69093fed6963" "1704067200")
    EXPECT_EQ(TimedDigest("abc", "1704067200"), "d101edfc4f7dd604e44bc81b0b80b57e");
}

TEST(SmsRequestForms, JsonBatchKeysInOrder)
{
    // The content holds a quote and a newline to test JSON escaping of record text.
    const std::string json =
        ZtBatchRequestJson({"u", "p"}, "17", {{"a\"b\nc", "139", "", "1|E|17"}});
    EXPECT_EQ(json.find("{\"username\":\"u\",\"password\":\""), 0u);
    // The keys must come in the order username, password, tKey, records.
    EXPECT_LT(json.find("\"password\""), json.find("\"tKey\":\"17\""));
    EXPECT_LT(json.find("\"tKey\""),
              json.find("\"records\":[{\"content\":\"a\\\"b\\nc\",\"mobile\":"
                        "\"139\",\"ext\":\"\",\"extend\":\"1|E|17\"}]"));
}

TEST_F(SmsGatewayTest, JsonBatchOverHttpsIsAuthorisedAndRead)
{
    // The peer lists this mobile, record 1 of three, as invalid, with a message holding an
    // apostrophe and a newline.
    https_.RejectMobile("13800001001", "MK:0001", "it's\nblocked");
    const std::string key = UnixTimeKey();
    const TZtBatchResult result = gateway().SendZtBatch(records(3), key);
    ASSERT_EQ(result.code, 200) << result.transportError;
    EXPECT_EQ(result.reply.successList.size(), 2u);
    ASSERT_EQ(result.reply.invalidList.size(), 1u);
    // The invalid entry's message is read back whole, newline included.
    EXPECT_EQ(result.reply.invalidList[0].msg, "it's\nblocked");
    const auto calls = https_.Calls(test::kZtBatchPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].Authorised);
    EXPECT_EQ(calls[0].Fields.at("tKey"), key);
    ASSERT_EQ(calls[0].Records.size(), 3u);
    EXPECT_EQ(calls[0].Records[2].extend, "7|E2|1");
    EXPECT_EQ(calls[0].Records[0].content, "您好 0");
}

TEST_F(SmsGatewayTest, JsonBatchFailures)
{
    // The peer answers a wrong password with code 4009, and the gateway hands that code back.
    EXPECT_EQ(gateway("wrong").SendZtBatch(records(1), UnixTimeKey()).code, 4009);

    https_.Queue(test::kZtBatchPath, PeerAction::Dropped());
    TZtBatchResult dropped = gateway().SendZtBatch(records(1), UnixTimeKey());
    // A dropped connection gives code -1, with the reason in transportError.
    EXPECT_EQ(dropped.code, -1);
    EXPECT_NE(dropped.transportError.find("Commit exception"), std::string::npos);

    PeerAction slow = PeerAction::Reply(R"({"code":200})");
    slow.Delay = 3000ms;
    https_.Queue(test::kZtBatchPath, slow);
    TSmsTimeouts hasty;
    // Only the JSON post gets the short time-outs; the 3 s delay outlasts 1.5 s, so the call ends
    // at -1.
    hasty.PostJson = {1000ms, 1500ms};
    EXPECT_EQ(gateway(kPassword, hasty).SendZtBatch(records(1), UnixTimeKey()).code, -1);

    https_.Queue(test::kZtBatchPath, PeerAction::Reply("<html>Bad gateway</html>", 502));
    // A reply that is not JSON throws ESmsReplyError instead of giving a code.
    EXPECT_THROW(gateway().SendZtBatch(records(1), UnixTimeKey()), ESmsReplyError);

    // Codes the peer sends, including 0, come back unchanged.
    for (const int code : {0, 4001, 4002, 4019}) {
        https_.Queue(test::kZtBatchPath,
                     PeerAction::Reply("{\"code\":" + std::to_string(code) + "}"));
        EXPECT_EQ(gateway().SendZtBatch(records(1), UnixTimeKey()).code, code);
    }
}

TEST_F(SmsGatewayTest, HttpsPeerIsRefusedWithoutItsCertificate)
{
    TSmsServiceSettings s;
    s.ApiHost = https_.BaseUrl();
    // Trusting a CA file that does not exist makes the TLS connection fail.
    s.CaBundle = (folder_ / "missing.pem").string();
    TSmsGateway untrusting(s, {kAccount, kPassword});
    EXPECT_EQ(untrusting.SendZtBatch(records(1), UnixTimeKey()).code, -1);
    // The peer records no call, so the request never got past the TLS handshake.
    EXPECT_TRUE(https_.Calls().empty());
}

TEST_F(SmsGatewayTest, SoapSendCarriesTheDigestAndEscapedText)
{
    // A successful send returns 1; the mobiles are joined by commas in one argument.
    EXPECT_EQ(gateway().SendSms("13800001000,13900001000", "a<b>&\"c\" 会议", "2026-01-02 08:30"),
              1);
    const auto calls = http_.Calls(test::kSoapPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].Authorised);
    EXPECT_EQ(calls[0].Fields.at("arg2"), "13800001000,13900001000");
    // The text arrives exactly as given, so its XML special characters were escaped on the way
    // out.
    EXPECT_EQ(calls[0].Fields.at("arg3"), "a<b>&\"c\" 会议");
    EXPECT_EQ(calls[0].Fields.at("arg4"), "291003");
    EXPECT_EQ(calls[0].Fields.at("arg5"), "2026-01-02 08:30");
    EXPECT_EQ(calls[0].Fields.at("arg7"), "0");

    EXPECT_EQ(gateway("bad").SendSms("13800001000", "x", ""), -1);
    http_.Queue(test::kSoapPath, PeerAction::Reply(test::SoapReturnEnvelope("5,later")));
    // The code is read from the return text before its comma, here 5.
    EXPECT_EQ(gateway().SendSms("13800001000", "x", ""), 5);
    http_.Queue(test::kSoapPath, PeerAction::Dropped());
    // A dropped connection throws ESmsTransportError rather than returning a code.
    EXPECT_THROW(gateway().SendSms("13800001000", "x", ""), ESmsTransportError);
    http_.Queue(test::kSoapPath, PeerAction::Reply("<s:Envelope><s:Body><s:Fault><faultstring>bad"
                                                   "</faultstring></s:Fault></s:Body></s:Envelope>",
                                                   500));
    // A SOAP fault with status 500 is also reported as ESmsTransportError.
    EXPECT_THROW(gateway().SendSms("13800001000", "x", ""), ESmsTransportError);
}

TEST_F(SmsGatewayTest, NoticeValuesAreUrlEncoded)
{
    EXPECT_EQ(gateway().SendNotice("13800001000", "张三&李四 签到=成功"), 1);
    const auto calls = http_.Calls(test::kNoticePath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].Authorised);  // the password "s3cret&pw" arrived whole
    EXPECT_EQ(calls[0].Fields.at("content"), "张三&李四 签到=成功");
    // The send time goes as an empty field when none is given.
    EXPECT_EQ(calls[0].Fields.at("dstime"), "");
    // An unreadable reply failed; a notice that went out whole and got none may have been sent.
    bool unanswered = true;
    http_.Queue(test::kNoticePath, PeerAction::Reply("oops"));
    // An unreadable reply gives code 100 and clears the flag, since an answer did arrive.
    EXPECT_EQ(gateway().SendNotice("13800001000", "x", &unanswered), 100);
    EXPECT_FALSE(unanswered);
    http_.Queue(test::kNoticePath, PeerAction::Dropped());
    // A dropped connection gives the same code 100 but sets the flag, since the notice may have
    // gone out.
    EXPECT_EQ(gateway().SendNotice("13800001000", "x", &unanswered), 100);
    EXPECT_TRUE(unanswered);
}

TEST_F(SmsGatewayTest, BatchIdentityIntlAndBalance)
{
    EXPECT_EQ(gateway().SendBatchIdentity({"13800001000", "13800001001"}, {"甲,1", "乙"}, ""), 1);
    auto calls = https_.Calls(test::kBatchIdentityPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].Authorised);
    // Contents are joined by ※, so the comma inside the first content stays part of it.
    EXPECT_EQ(calls[0].Fields.at("content"), "甲,1※乙");
    EXPECT_EQ(calls[0].Fields.at("mobile"), "13800001000,13800001001");
    // A wrong password comes back as code 5 and a dropped connection as -1.
    EXPECT_EQ(gateway("bad").SendBatchIdentity({"13800001000"}, {"x"}, ""), 5);
    https_.Queue(test::kBatchIdentityPath, PeerAction::Dropped());
    EXPECT_EQ(gateway().SendBatchIdentity({"13800001000"}, {"x"}, ""), -1);

    EXPECT_EQ(gateway().SendIntl("85261234567", "hello 你好"), 1);
    ASSERT_EQ(http_.Calls(test::kIntlPath).size(), 1u);
    EXPECT_TRUE(http_.Calls(test::kIntlPath)[0].Authorised);
    http_.Queue(test::kIntlPath, PeerAction::Reply("30.123"));
    // A decimal reply is read as its whole number part, 30.
    EXPECT_EQ(gateway().SendIntl("85261234567", "x"), 30);
    http_.Queue(test::kIntlPath, PeerAction::Dropped());
    // A dropped international send gives code 102.
    EXPECT_EQ(gateway().SendIntl("85261234567", "x"), 102);

    std::string balance;
    EXPECT_TRUE(gateway().QueryBalance(balance));
    EXPECT_EQ(balance, "1234");
    EXPECT_TRUE(https_.Calls(test::kBalancePath).at(0).Authorised);
}

}  // namespace
}  // namespace marlox
