// The SMTP send against a real SMTP server on loopback (aiosmtpd): STARTTLS before the password,
// the HTML body in GB2312 with the attachments carrying their type, name and Content-ID, the
// headers a mail program reads (checked as written down from RFC 5322, 2047 and 2231, and read
// back by Python's email package without a defect), a refused recipient, a wrong password, a
// header injection refused before anything is sent, and a plain relay only when allowed.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "link/core/CodePage.h"
#include "messaging/mail/SmtpMail.h"
#include "tests/support/ScriptedHttpPeer.h"
#include "tests/support/SmtpPeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

// Sizes the buffer for padded Base64, four characters for each started group of three bytes (9
// bytes give 12), then trims it to the length EVP_EncodeBlock reports.
std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    out.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()))));
    return out;
}

std::string json(const QJsonValue& value)
{
    // Renders a value as compact JSON array text; a value that is not an array becomes an empty
    // array, so a missing key also reads as "[]".
    return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
}

TEST(MailHeaders, AreWrittenAsTheRfcsSay)
{
    // A name never splits into two mailboxes: ASCII names are quoted, others encoded.
    EXPECT_EQ(MailboxHeader("Smith, John", "a@b.cn"), "\"Smith, John\" <a@b.cn>");
    // Text that looks like two addresses stays inside one quoted display name, so a reader still
    // sees a single mailbox.
    EXPECT_EQ(MailboxHeader("a@b.c, evil@x.y", "a@b.cn"), "\"a@b.c, evil@x.y\" <a@b.cn>");
    // Inside the quoted name, each double quote and each backslash is escaped with a backslash.
    EXPECT_EQ(MailboxHeader("O\"Neil \\ Co", "a@b.cn"), "\"O\\\"Neil \\\\ Co\" <a@b.cn>");
    // A non-ASCII name is not quoted but written as an RFC 2047 B-encoded word.
    EXPECT_EQ(MailboxHeader("张三", "a@b.cn"), "=?UTF-8?B?5byg5LiJ?= <a@b.cn>");
    // With an empty name the mailbox is only the address in angle brackets.
    EXPECT_EQ(MailboxHeader("", "a@b.cn"), "<a@b.cn>");
    // 57 bytes: a word of 45 bytes (15 whole characters), then the rest on a folded line.
    EXPECT_EQ(EncodedHeaderText("邀请函：二零二六年新品发布会暨签到说明"),
              "=?UTF-8?B?6YKA6K+35Ye977ya5LqM6Zu25LqM5YWt5bm05paw5ZOB5Y+R5biD5Lya5pqo?=\r\n"
              " =?UTF-8?B?562+5Yiw6K+05piO?=");
    // Plain ASCII text is left as it is, unencoded.
    EXPECT_EQ(EncodedHeaderText("Invitation 2026"), "Invitation 2026");
    // A non-ASCII file name uses the RFC 2231 extended form: charset, empty language, then
    // percent-encoded UTF-8.
    EXPECT_EQ(MimeParameter("filename", "议程.txt"), "filename*=UTF-8''%E8%AE%AE%E7%A8%8B.txt");
    // An ASCII name with a space only needs quoting.
    EXPECT_EQ(MimeParameter("filename", "agenda 1.pdf"), "filename=\"agenda 1.pdf\"");
    // A double quote in the name moves it to the extended form, where it becomes %22, rather than
    // being escaped.
    EXPECT_EQ(MimeParameter("name", "a\"b.pdf"), "name*=UTF-8''a%22b.pdf");
    // The Content-ID left of the @ is percent-encoded UTF-8, so the space becomes %20 and the id
    // stays one token.
    EXPECT_EQ(AttachmentContentId("会议 a.txt", "x.cn"), "<%E4%BC%9A%E8%AE%AE%20a.txt@x.cn>");
    // Leading, trailing and doubled dots are encoded as %2E so the part before the @ stays a valid
    // dot-atom.
    EXPECT_EQ(AttachmentContentId(".a..b.", "x.cn"), "<%2Ea%2E%2Eb%2E@x.cn>");
    EXPECT_EQ(MessageIdDomain("invite@mail.example.com"), "mail.example.com");
    // A bracketed address literal gives no host name, so the fixed fallback domain is used.
    EXPECT_EQ(MessageIdDomain("invite@[127.0.0.1]"), "marlox.invalid");
}

TEST(MailHeaders, DateIsLocalTimeWithItsOffset)
{
    // TZ is saved so the process zone can be put back after the test; unsetenv restores the case
    // where it was never set.
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    // POSIX TZ offsets have the opposite sign: CST-8 is eight hours ahead of UTC, hence the +0800
    // below.
    setenv("TZ", "CST-8", 1);
    tzset();
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1797192114));
    const std::string date = MailDate(t);
    // ACT+9:30 is nine and a half hours behind UTC; the same instant is 17:30 earlier than under
    // CST-8, so 04:01:54 becomes 10:31:54 on the previous day.
    setenv("TZ", "ACT+9:30", 1);
    tzset();
    const std::string behind = MailDate(t);
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    // tzset runs again so the restored TZ takes effect for the tests that follow.
    tzset();
    EXPECT_EQ(date, "Mon, 14 Dec 2026 04:01:54 +0800");
    EXPECT_EQ(behind, "Sun, 13 Dec 2026 10:31:54 -0930");
}

class SmtpMailTest : public ::testing::Test {
protected:
    // The folder is named with the process id so that two test runs at once keep their
    // certificates and files apart.
    static void SetUpTestSuite()
    {
        folder_ =
            std::filesystem::temp_directory_path() / ("marlox-smtp-" + std::to_string(::getpid()));
        // The loopback certificate is made once for the suite; every peer serves it and every
        // setting trusts it through CaBundle.
        cert_ = test::MakeLoopbackCertificate(folder_);
        std::ofstream(folder_ / "badge.png") << "PNG-BYTES";
        std::ofstream(folder_ / kChineseFile) << kChineseText;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    // Each peer saves what it receives under its own numbered out folder; the plain flag gives a
    // peer that offers no STARTTLS.
    std::unique_ptr<test::SmtpPeer> start(bool plain = false)
    {
        return std::make_unique<test::SmtpPeer>(
            test::SmtpPeer::Options{cert_.CertFile, cert_.KeyFile, "invite@mail.example.com",
                                    "smtp-pass-1", "nobody@example.com", plain},
            folder_ / ("out" + std::to_string(++peers_)));
    }
    // Points the sender at the peer on loopback with the password the peer accepts, trusting only
    // the test certificate.
    TSmtpSettings settings(const test::SmtpPeer& peer) const
    {
        TSmtpSettings s;
        s.Host = "127.0.0.1";
        s.Port = peer.Port();
        s.Password = "smtp-pass-1";
        s.CaBundle = cert_.CertFile.string();
        s.Timeouts = {2000ms, 10000ms};
        return s;
    }
    // The attachment list names one file that exists and one that was never written, so each send
    // also checks how a missing file is handled.
    static TMailMessage message(const std::string& to = "guest@example.com")
    {
        return {"invite@mail.example.com",
                "会务组",
                to,
                "邀请函：新品发布会",
                "<p>尊敬的张三您好</p>",
                {(folder_ / "badge.png").string(), (folder_ / "missing.pdf").string()},
                ""};
    }

    // A saved message as Python's email package (modern policy) reads it: every defect of the
    // message, its parts and its headers, the mailboxes, and each attachment whole.
    static QJsonObject parsed(const std::string& raw)
    {
        // The script collects defects from every part and from each listed header, parses each
        // Content-ID with the library's message-id parser for its defects, decodes each attachment
        // as UTF-8, and sets the date true only if it parses to a datetime.
        static const char* script = R"(
import email, email.policy, json, sys
from email import _header_value_parser as parser
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
defects = [repr(d) for part in msg.walk() for d in part.defects]
for name in ('From', 'To', 'Reply-To', 'Date', 'Message-ID', 'Subject'):
    if msg[name] is not None:
        defects += [name + ': ' + repr(d) for d in msg[name].defects]
files = []
for part in msg.iter_attachments():
    cid = str(part['Content-ID'])
    defects += ['Content-ID: ' + repr(d) for d in parser.parse_message_id(cid).all_defects]
    files.append({'name': part.get_filename(), 'type': part.get_content_type(),
                  'charset': part.get_content_charset() or '', 'cid': cid,
                  'bytes': part.get_payload(decode=True).decode('utf-8', 'replace')})
mailboxes = lambda h: [[a.display_name, a.addr_spec] for a in h.addresses] if h else []
print(json.dumps({'defects': defects, 'from': mailboxes(msg['From']),
                  'replyTo': mailboxes(msg['Reply-To']), 'to': mailboxes(msg['To']),
                  'date': bool(msg['Date'] and msg['Date'].datetime),
                  'messageId': str(msg['Message-ID'] or ''), 'subject': str(msg['Subject']),
                  'html': msg.get_body(('html',)).get_content(), 'files': files}))
)";
        const auto file = folder_ / "parsed.eml";
        const auto code = folder_ / "parse.py";
        // Binary mode keeps the CRLF line ends exactly as the peer saved them.
        std::ofstream(file, std::ios::binary) << raw;
        std::ofstream(code) << script;
        // The pipe is closed by pclose when the pointer goes out of scope; both paths are
        // single-quoted for the shell.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen(("/usr/bin/python3 '" + code.string() + "' '" + file.string() + "'").c_str(),
                  "r"),
            pclose);
        QByteArray out;
        std::array<char, 4096> buffer{};
        // If popen failed the loop is skipped, the output stays empty and the check below fails
        // with it shown.
        while (pipe && fgets(buffer.data(), int(buffer.size()), pipe.get()))
            out += buffer.data();
        // Output that is not a JSON object gives an empty object, which fails the check and prints
        // the raw output.
        const QJsonObject object = QJsonDocument::fromJson(out).object();
        EXPECT_FALSE(object.isEmpty()) << out.toStdString();
        return object;
    }

    static constexpr const char* kChineseFile = "会议议程 说明.txt";
    static constexpr const char* kChineseText = "议程：九点签到，十点开会。";
    static inline std::filesystem::path folder_;
    static inline test::PeerCertificate cert_;
    // Counts the peers this fixture started, to number their out folders.
    int peers_ = 0;
};

TEST_F(SmtpMailTest, SendsOverStartTlsWithItsPartsAndHeaders)
{
    auto peer = start();
    // The error starts non-empty so that the later check proves a successful send clears it.
    std::string error = "stale";
    ASSERT_TRUE(AliSendMailBoxBySMTP(settings(*peer), message(), error)) << error;
    EXPECT_EQ(error, "");
    const auto mails = peer->Messages();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    EXPECT_NE(mail.find("X-Envelope-To: guest@example.com"), std::string::npos);
    // The saved copy records that the client logged in, which the client only does after STARTTLS.
    EXPECT_NE(mail.find("X-Authenticated: yes"), std::string::npos);
    // A subject this short fits in a single encoded word, so the whole Base64 text appears
    // unfolded.
    EXPECT_NE(mail.find("Subject: =?UTF-8?B?" + Base64("邀请函：新品发布会") + "?="),
              std::string::npos);
    EXPECT_NE(mail.find("From: =?UTF-8?B?" + Base64("会务组") + "?= <invite@mail.example.com>"),
              std::string::npos);
    EXPECT_NE(mail.find("multipart/mixed"), std::string::npos);
    EXPECT_NE(mail.find("text/html;charset=gb2312"), std::string::npos);
    // The HTML body is compared as the Base64 of its bytes after conversion by ToCodePage.
    EXPECT_NE(mail.find(Base64(ToCodePage("<p>尊敬的张三您好</p>", 20936))), std::string::npos);
    // The Content-ID is built from the attachment's file name and the sender's domain.
    EXPECT_NE(mail.find("Content-ID: <badge.png@mail.example.com>"), std::string::npos);
    EXPECT_NE(mail.find(Base64("PNG-BYTES")), std::string::npos);
    EXPECT_EQ(mail.find("missing.pdf"), std::string::npos);  // a missing file is left out
}

// Each sender name stays one mailbox; the message reads without a defect, with its date, id,
// reply address, folded subject and a Chinese-named text attachment read back whole.
TEST_F(SmtpMailTest, AMailProgramReadsEveryHeaderAndAttachment)
{
    // All four sends go to one peer, so the messages come back in the order of the names.
    auto peer = start();
    const std::string subject = "邀请函：二零二六年新品发布会暨签到说明 (O'Neil ~)";
    // Names with commas, an at sign, fullwidth Chinese text and an empty name each test that no
    // extra mailbox appears.
    const char* names[] = {"Smith, John", "a@b.c, evil@x.y", "会务组（北京）, 张三", ""};
    for (const char* name : names) {
        TMailMessage m = message();
        m.FromName = name;
        m.Subject = subject;
        m.ReplyTo = "reply@example.com";
        m.Html = "<p>尊敬的张三您好 𠮷</p>";  // outside GB2312: goes as UTF-8
        m.Attachments = {(folder_ / kChineseFile).string(), (folder_ / "badge.png").string()};
        std::string error;
        ASSERT_TRUE(AliSendMailBoxBySMTP(settings(*peer), m, error)) << error;
    }
    const auto mails = peer->Messages();
    ASSERT_EQ(mails.size(), std::size(names));
    QString firstId;
    for (std::size_t k = 0; k < mails.size(); ++k) {
        const QJsonObject mail = parsed(mails[k]);
        SCOPED_TRACE(names[k]);
        // Printing the raw message on failure shows which header Python's email package found
        // defective.
        EXPECT_EQ(json(mail["defects"]), "[]") << mails[k];
        // The display name must come back byte for byte; the empty name comes back as an empty
        // string.
        EXPECT_EQ(json(mail["from"]),
                  R"([[")" + std::string(names[k]) + R"(","invite@mail.example.com"]])");
        EXPECT_EQ(json(mail["replyTo"]), R"([["","reply@example.com"]])");
        EXPECT_EQ(json(mail["to"]), R"([["","guest@example.com"]])");
        EXPECT_TRUE(mail["date"].toBool());
        const QString id = mail["messageId"].toString();
        EXPECT_TRUE(id.startsWith('<') && id.endsWith("@mail.example.com>")) << id.toStdString();
        // Only each id against the one before it is compared, so consecutive sends must not reuse
        // a Message-ID.
        EXPECT_NE(id, firstId);
        firstId = id;
        // The long subject is folded when written and must read back joined as one string.
        EXPECT_EQ(mail["subject"].toString().toStdString(), subject);
        EXPECT_EQ(mail["html"].toString().toStdString(), "<p>尊敬的张三您好 𠮷</p>");
        const QJsonArray files = mail["files"].toArray();
        ASSERT_EQ(files.size(), 2);
        // Attachments come back in the order they were given, so the Chinese-named text file is
        // first.
        const QJsonObject text = files[0].toObject();
        EXPECT_EQ(text["name"].toString().toStdString(), kChineseFile);
        EXPECT_EQ(text["type"].toString(), "text/plain");
        // The text attachment declares its charset as utf-8, which lets the reader decode its
        // Chinese content.
        EXPECT_EQ(text["charset"].toString(), "utf-8");
        EXPECT_EQ(text["bytes"].toString().toStdString(), kChineseText);
        EXPECT_EQ(files[1].toObject()["name"].toString(), "badge.png");
        EXPECT_EQ(files[1].toObject()["type"].toString(), "image/png");
        EXPECT_EQ(files[1].toObject()["cid"].toString(), "<badge.png@mail.example.com>");
    }
}

TEST_F(SmtpMailTest, FailuresComeBackAsSendExceptions)
{
    auto peer = start();
    std::string error;
    // The peer refuses this recipient; rfind at position 0 checks that the error starts with the
    // prefix.
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), message("nobody@example.com"), error));
    EXPECT_EQ(error.rfind("send exception: [ECurlError]-", 0), 0u) << error;

    TSmtpSettings wrong = settings(*peer);
    wrong.Password = "guess";
    // A refused login only has to leave some error text; its wording is not checked.
    EXPECT_FALSE(AliSendMailBoxBySMTP(wrong, message(), error));
    EXPECT_FALSE(error.empty());

    // A line break would add a header or a recipient: refused before anything is sent.
    TMailMessage injected = message("guest@example.com\r\nRCPT TO:<other@example.com>");
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), injected, error));
    TMailMessage subject = message();
    subject.Subject = "hi\r\nBcc: other@example.com";
    // A line break in the subject would start a Bcc header, so the send is refused.
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), subject, error));
    TMailMessage reply = message();
    // Two addresses in Reply-To are refused too, because only one mailbox is allowed there.
    reply.ReplyTo = "a@example.com, spy@example.com";
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), reply, error));
    // The refused recipient, the wrong password and all three injections leave the peer with no
    // message at all.
    EXPECT_TRUE(peer->Messages().empty());
}

TEST_F(SmtpMailTest, APlainRelayOnlyWhenAllowedAndWithoutThePassword)
{
    auto peer = start(true);
    std::string error;
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), message(), error));  // no STARTTLS offered
    EXPECT_TRUE(peer->Messages().empty());
    TSmtpSettings relay = settings(*peer);
    // Only with AllowPlain set does the sender go on without TLS.
    relay.AllowPlain = true;
    ASSERT_TRUE(AliSendMailBoxBySMTP(relay, message(), error)) << error;
    ASSERT_EQ(peer->Messages().size(), 1u);
    // The relayed copy shows no login, so the password was never sent over the plain connection.
    EXPECT_NE(peer->Messages()[0].find("X-Authenticated: no"), std::string::npos);
}

}  // namespace
}  // namespace marlox
