// The cloud mail routines: the Direct Mail signature checked against one computed by Python's
// hmac from the canonical form, the encodings, the address check, and both services' requests
// against a loopback HTTPS peer (success, each failure form, a slow reply, a dropped connection).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "messaging/mail/CloudMail.h"
#include "tests/support/ScriptedHttpPeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;
using test::PeerAction;
using test::PeerRequest;
using test::ScriptedHttpPeer;

TEST(PercentEncode, KeepsUnreservedBytesOnly)
{
    // Unreserved ASCII letters, digits and "-_.~" pass through unchanged.
    EXPECT_EQ(PercentEncode("Az09-_.~"), "Az09-_.~");
    // With the default second argument a blank becomes "+", and "*" is still escaped as "%2A".
    EXPECT_EQ(PercentEncode("a b*c"), "a+b%2Ac");
    // Passing false switches the blank to "%20", which is the form the Direct Mail canonical query
    // needs.
    EXPECT_EQ(PercentEncode("a b", false), "a%20b");
    // Each byte of a multibyte UTF-8 character gets its own uppercase "%XX" triple, so one
    // three-byte character yields three triples.
    EXPECT_EQ(PercentEncode("中@&="), "%E4%B8%AD%40%26%3D");
}

TEST(DirectMail, TimestampIsUtc)
{
    // 1704164645 seconds after the epoch is 2024-01-02 03:04:05 UTC, so the expected text shows
    // the formatter uses UTC with a trailing "Z" and no local offset.
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1704164645));
    EXPECT_EQ(DirectMailTimestamp(t), "2024-01-02T03:04:05Z");
}

// The timestamp and nonce are fixed so the canonical query and signature are reproducible. The
// subject and body carry blanks, "*", "'", "(", "@", "!" and "~" to exercise every escaping rule.
TDirectMailRequest Sample()
{
    TDirectMailRequest r;
    r.AccessKeyId = "testid";
    r.AccessKeySecret = "testsecret";
    r.ToAddress = "guest+1@example.com";
    r.AccountName = "invite@mail.example.com";
    r.Subject = "邀请函 2026 *新品* (O'Neil@example.com ~)";
    r.HtmlBody = "<p>尊敬的O'Neil (a@b.cn) 您好 ~!</p>";
    r.Timestamp = "2026-12-13T01:02:03Z";
    r.Nonce = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    return r;
}

// The canonical query and signature as written down from RFC 3986 encoding (unreserved bytes
// kept, everything else "%XX", a blank "%20") and HMAC-SHA1 of "POST&%2F&" + the encoded query.
TEST(DirectMail, CanonicalQueryAndSignatureAreRfc3986)
{
    // Besides the request fields, the query holds constant fields, all sorted by name. "~" stays
    // literal, blanks are "%20", and ":" in the timestamp and "+" in the address are escaped.
    EXPECT_EQ(DirectMailCanonicalQuery(Sample()),
              "AccessKeyId=testid&AccountName=invite%40mail.example.com&Action=SingleSendMail&"
              "AddressType=1&Format=JSON&HtmlBody=%3Cp%3E%E5%B0%8A%E6%95%AC%E7%9A%84O%27Neil%20%28a"
              "%40b.cn%29%20%E6%82%A8%E5%A5%BD%20~%21%3C%2Fp%3E&RegionId=cn-hangzhou&"
              "ReplyToAddress=true&SignatureMethod=HMAC-SHA1&SignatureNonce=3F2504E0-4F89-11D3-"
              "9A0C-0305E82C3301&SignatureVersion=1.0&Subject=%E9%82%80%E8%AF%B7%E5%87%BD%202026"
              "%20%2A%E6%96%B0%E5%93%81%2A%20%28O%27Neil%40example.com%20~%29&TagName=2&"
              "Timestamp=2026-12-13T01%3A02%3A03Z&ToAddress=guest%2B1%40example.com&"
              "Version=2015-11-23");
    // The expected value is a 28-character Base64 string, the length of a 20-byte SHA-1 digest.
    EXPECT_EQ(DirectMailSignature(Sample()), "+dRa4Pp/JqLKfa8KrkrdVEm3lUE=");
    TDirectMailRequest other = Sample();
    other.AccessKeySecret = "wrong";
    // Changing only the secret must change the signature, which proves the secret is part of the
    // HMAC key.
    EXPECT_NE(DirectMailSignature(other), "+dRa4Pp/JqLKfa8KrkrdVEm3lUE=");
}

// What the service does with a posted form, by Python's urllib and hmac: decode the fields, drop
// "Signature", sort the rest by name, encode names and values the RFC 3986 way, sign. Gives the
// signature it computes and the one posted, one a line.
std::pair<std::string, std::string> ServiceCheck(const std::string& body, const std::string& secret)
{
    // The process id in the name keeps parallel test processes from overwriting each other's
    // script and body files.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("marlox-sign-" + std::to_string(::getpid()));
    // The script signs with the secret plus "&" as the key. It prints the computed signature first
    // and the posted one second, which is the order the two-line read below expects.
    std::ofstream(base.string() + ".py") << R"PY(
import base64, hashlib, hmac, sys, urllib.parse
body = open(sys.argv[1], encoding="utf-8").read()
fields = urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)
posted = dict(fields).pop("Signature")
pe = lambda t: urllib.parse.quote(t, safe="-_.~")
query = "&".join(pe(n) + "=" + pe(v) for n, v in sorted(fields) if n != "Signature")
to_sign = "POST&%2F&" + pe(query)
digest = hmac.new((sys.argv[2] + "&").encode(), to_sign.encode(), hashlib.sha1).digest()
print(base64.b64encode(digest).decode())
print(posted)
)PY";
    // Binary mode writes the posted body byte for byte, so the script parses exactly what went
    // over the wire.
    std::ofstream(base.string() + ".txt", std::ios::binary) << body;
    const std::string command =
        "/usr/bin/python3 '" + base.string() + ".py' '" + base.string() + ".txt' '" + secret + "'";
    // pclose is the deleter, so the pipe is closed even if a read throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<std::array<char, 256>, 2> lines{};
    // A missing pipe or a failed read leaves that line empty, so the equality checks in the caller
    // fail instead of reading garbage.
    for (auto& line : lines)
        if (!pipe || !fgets(line.data(), int(line.size()), pipe.get()))
            line[0] = '\0';
    // Closing the pipe waits for the script to finish before its input files are deleted on the
    // next lines.
    pipe.reset();
    std::filesystem::remove(base.string() + ".py");
    std::filesystem::remove(base.string() + ".txt");
    // fgets keeps the line ending, and it is removed here so the texts compare equal to the C++
    // signature.
    const auto text = [](const std::array<char, 256>& line) {
        std::string out = line.data();
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    };
    return {text(lines[0]), text(lines[1])};
}

TEST(SendCloud, VariablesKeepTheirOrderAndEscapeTexts)
{
    // The initializer is positional, and the expected JSON lists the substitution keys in that
    // same member order. The two empty members must still appear as [""].
    TSendCloudVariables v{"a@b.cn", "O\"Neil", "0001", "A1", "http://x/?a=1&b=2",
                          "c1",     "",        "",     "c4", "http://x/i.jpg"};
    // The embedded double quote in the name must come out escaped as \" inside the JSON string.
    EXPECT_EQ(SendCloudVariablesJson(v),
              R"({"to":["a@b.cn"],"sub":{"%name%":["O\"Neil"],"%cardid%":["0001"],)"
              R"("%seatno%":["A1"],"%url%":["http://x/?a=1&b=2"],"%c1%":["c1"],"%c2%":[""],)"
              R"("%c3%":[""],"%c4%":["c4"],"%imgurl%":["http://x/i.jpg"]}})");
}

TEST(MailAddress, ChecksInThePartsOrder)
{
    struct Case {
        const char* address;
        // A nullptr reason marks an address that must be accepted.
        const char* reason;  // nullptr: accepted
    };
    const Case cases[] = {
        {"guest@example.com", nullptr},
        {"张三@例子.中国", nullptr},
        {"guest.example.com", "地址串中缺少\"@\""},
        {"@example.com", "第一位是\"@\",即缺少用户名"},
        {"guest@", "最后一位是\"@\",即缺少服务器名"},
        {"guest@examplecom", "服务器名中缺少\".\""},
        {"guest@.example", "用户名第一位或最后一位是\".\""},
        {"guest@example.", "用户名第一位或最后一位是\".\""},
        {"guest@exa.mple@com", "有多个\"@\""},
    };
    for (const Case& c : cases) {
        // The sentinel proves an accepted address leaves the reason string untouched.
        std::string reason = "unchanged";
        // The address with two "@" and dots in both parts reports the multiple-"@" reason, so the
        // checks run in the order listed in the table.
        EXPECT_EQ(EMailAddCheck(c.address, reason), c.reason == nullptr) << c.address;
        EXPECT_EQ(reason, c.reason ? c.reason : "unchanged") << c.address;
    }
    // Non-ASCII display names are allowed. Only control characters that could start a new header
    // line are refused.
    EXPECT_TRUE(IsHeaderSafe("张三 <a@b.cn>"));
    EXPECT_FALSE(IsHeaderSafe("a@b.cn\r\nBcc: x@y.cn"));
    // The explicit length keeps the embedded NUL in the string.
    EXPECT_FALSE(IsHeaderSafe(std::string("a\0b", 3)));
    EXPECT_FALSE(IsHeaderSafe("a@b.cn\x7F"));
    EXPECT_FALSE(IsHeaderSafe("张三\xC2\x85"
                              "Bcc: x@y.cn"));  // U+0085, the next-line character
}

// The services on one loopback HTTPS peer whose answers the test chooses.
class CloudMailPeerTest : public ::testing::Test {
protected:
    // The certificate is made once per suite and shared by every test's peer. It must exist before
    // any fixture constructs peer_, which takes its address.
    static void SetUpTestSuite()
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("marlox-cloudmail-" + std::to_string(::getpid()));
        cert_ = test::MakeLoopbackCertificate(folder_);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    // Both services point at the same loopback peer. The CA bundle is its own certificate, so the
    // TLS handshake succeeds.
    TMailServiceSettings services() const
    {
        TMailServiceSettings s;
        s.DirectMailHost = s.SendCloudHost = peer_.BaseUrl();
        s.CaBundle = cert_.CertFile.string();
        // Both time-outs are shorter than the 3000 ms delay that the slow-reply tests use.
        s.Timeouts = {1000ms, 1500ms};
        return s;
    }

    static inline std::filesystem::path folder_;
    static inline test::PeerCertificate cert_;
    PeerRequest last_;
    PeerAction next_ = PeerAction::Reply("{}");
    // Each request is recorded in last_ and answered with whatever next_ holds. A test sets next_
    // before each call.
    ScriptedHttpPeer peer_{[this](const PeerRequest& r) {
                               last_ = r;
                               return next_;
                           },
                           &cert_};
};

TEST_F(CloudMailPeerTest, DirectMailSendsASignedFormAndReadsTheReply)
{
    TDirectMailRequest r = Sample();
    // The sentinel shows which failures overwrite the error text and which leave it alone.
    std::string error = "before";
    next_ = PeerAction::Reply(R"({"EnvId":"600000","RequestId":"x"})");
    EXPECT_TRUE(AliSingleSendMail(services(), r, error));
    const auto fields = test::DecodeForm(last_.Body);
    EXPECT_EQ(last_.Path, "/");
    EXPECT_EQ(fields.at("Signature"), DirectMailSignature(r));
    // The service rebuilds the query from the posted body and gets the same signature, also for
    // a subject and a body holding "@", "'", "(", "!" and "~".
    const auto [computed, posted] = ServiceCheck(last_.Body, r.AccessKeySecret);
    // A 28-character result means the script really produced a SHA-1 Base64 digest, not an empty
    // or error line.
    EXPECT_EQ(computed.size(), 28u) << computed;
    EXPECT_EQ(computed, posted);
    // The "+" in the address and in the Base64 signature must also be escaped for this to hold.
    EXPECT_EQ(last_.Body.find('+'), std::string::npos) << last_.Body;  // blanks are "%20"
    EXPECT_EQ(fields.at("Subject"), r.Subject);
    EXPECT_EQ(fields.at("HtmlBody"), r.HtmlBody);
    EXPECT_EQ(fields.at("ToAddress"), r.ToAddress);
    // The signature is posted as the first form field, ahead of the sorted query fields.
    EXPECT_EQ(last_.Body.substr(0, 10), "Signature=");

    // A 200 reply without EnvId still fails, but it leaves the error untouched.
    next_ = PeerAction::Reply(R"({"RequestId":"x"})");  // 200 without EnvId
    EXPECT_FALSE(AliSingleSendMail(services(), r, error));
    EXPECT_EQ(error, "before");
    // A non-200 reply puts the raw reply body into the error.
    next_ = PeerAction::Reply(R"({"Code":"SignatureDoesNotMatch"})", 400);
    EXPECT_FALSE(AliSingleSendMail(services(), r, error));
    EXPECT_EQ(error, R"({"Code":"SignatureDoesNotMatch"})");
    next_ = PeerAction::Dropped();
    EXPECT_FALSE(AliSingleSendMail(services(), r, error));
    // A dropped connection produces a fixed error text rather than a reply body.
    EXPECT_EQ(error, "post error");
}

TEST_F(CloudMailPeerTest, SendCloudPostsItsFieldsAndFilesAsMultipart)
{
    // The non-ASCII file name checks that attachment paths with such names can be opened and sent.
    const auto file = folder_ / "附件.txt";
    std::ofstream(file) << "attachment-bytes";
    std::string error = "unchanged";
    next_ = PeerAction::Reply(R"({"result":true,"statusCode":200})");
    EXPECT_TRUE(SendCloudTemplateMail(services(), {"user", "key", "from@x.cn"}, error,
                                      {file.string()}, "7", "{}", "re@x.cn", "会务组", "invite"));
    EXPECT_EQ(last_.Path, "/apiv2/mail/sendtemplate");
    EXPECT_NE(last_.Headers.at("content-type").find("multipart/form-data; boundary="),
              std::string::npos);
    const std::string& body = last_.Body;
    size_t at = 0;
    // Each search starts where the previous field was found, so the fields must appear in exactly
    // this order.
    for (const char* field : {"apiUser", "apiKey", "from", "fromName", "replyTo",
                              "templateInvokeName", "xsmtpapi", "labelId", "attachments"}) {
        const size_t found = body.find("name=\"" + std::string(field) + "\"", at);
        ASSERT_NE(found, std::string::npos) << field;
        at = found;
    }
    EXPECT_NE(body.find("attachment-bytes"), std::string::npos);
    EXPECT_NE(body.find("会务组"), std::string::npos);

    // Only the exact reply text counts as success. A blank after the colon is rejected, and the
    // error stays unchanged.
    next_ = PeerAction::Reply(R"({"result": true})");  // not the exact form
    EXPECT_FALSE(
        SendCloudTemplateMail(services(), {"u", "k", "f"}, error, {}, "", "{}", "", "", "t"));
    EXPECT_EQ(error, "unchanged");
}

TEST_F(CloudMailPeerTest, SendCloudTextSendTellsWhatFailed)
{
    std::string error;
    next_ = PeerAction::Reply(R"({"result":true})");
    EXPECT_TRUE(SendCloudMail(services(), {"u", "k", "f@x.cn"}, error, {}, "{}", "to@x.cn", "", "",
                              "<p>hi</p>", "subject"));
    EXPECT_EQ(last_.Path, "/apiv2/mail/send");

    next_ = PeerAction::Reply("busy", 503);
    EXPECT_FALSE(SendCloudMail(services(), {"u", "k", "f"}, error, {}, "{}", "t", "", "", "", ""));
    // A non-200 reply gives just "1", while the transport failures below give "1" followed by a
    // description.
    EXPECT_EQ(error, "1");

    next_ = PeerAction::Reply(R"({"result":true})");
    next_.Delay = 3000ms;  // longer than the reply time-out
    EXPECT_FALSE(SendCloudMail(services(), {"u", "k", "f"}, error, {}, "{}", "t", "", "", "", ""));
    // A reply delayed past the time-out is reported as a receive failure.
    EXPECT_EQ(error, "1Error:接收失败，请延长接收超时时间！");

    TMailServiceSettings closed = services();
    // Port 1 on loopback refuses the connection, which yields the connect-failure text.
    closed.SendCloudHost = "https://127.0.0.1:1";  // nothing listens there
    EXPECT_FALSE(SendCloudMail(closed, {"u", "k", "f"}, error, {}, "{}", "t", "", "", "", ""));
    EXPECT_EQ(error, "1Error:连接失败！");
}

// The template send tells a failed post with the same texts as the text send.
TEST_F(CloudMailPeerTest, SendCloudTemplateSendTellsWhatFailed)
{
    std::string error;
    next_ = PeerAction::Reply(R"({"result":true})");
    next_.Delay = 3000ms;
    EXPECT_FALSE(
        SendCloudTemplateMail(services(), {"u", "k", "f"}, error, {}, "", "{}", "", "", "t"));
    // The template send reports the same failure text as the text send, but without the leading
    // "1".
    EXPECT_EQ(error, "Error:接收失败，请延长接收超时时间！");
    TMailServiceSettings closed = services();
    closed.SendCloudHost = "https://127.0.0.1:1";
    EXPECT_FALSE(SendCloudTemplateMail(closed, {"u", "k", "f"}, error, {}, "", "{}", "", "", "t"));
    EXPECT_EQ(error, "Error:连接失败！");
}

}  // namespace
}  // namespace marlox
