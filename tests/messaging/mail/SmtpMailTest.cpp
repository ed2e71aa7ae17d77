// The SMTP send against a real SMTP server on loopback (aiosmtpd): STARTTLS before the password,
// the HTML body in GB2312 with the attachments carrying their Content-ID, Chinese subject and
// sender name encoded for headers, a refused recipient, a wrong password, a header injection
// refused before anything is sent, and a plain relay only when the settings allow it.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/core/CodePage.h"
#include "messaging/mail/SmtpMail.h"
#include "tests/support/ScriptedHttpPeer.h"
#include "tests/support/SmtpPeer.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    out.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()))));
    return out;
}

class SmtpMailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ =
            std::filesystem::temp_directory_path() / ("marlox-smtp-" + std::to_string(::getpid()));
        cert_ = test::MakeLoopbackCertificate(folder_);
        std::ofstream(folder_ / "badge.png") << "PNG-BYTES";
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    std::unique_ptr<test::SmtpPeer> start(bool plain = false)
    {
        return std::make_unique<test::SmtpPeer>(
            test::SmtpPeer::Options{cert_.CertFile, cert_.KeyFile, "invite@mail.example.com",
                                    "smtp-pass-1", "nobody@example.com", plain},
            folder_ / ("out" + std::to_string(++peers_)));
    }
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
    static TMailMessage message(const std::string& to = "guest@example.com")
    {
        return {"invite@mail.example.com",
                "会务组",
                to,
                "邀请函：新品发布会",
                "<p>尊敬的张三您好</p>",
                {(folder_ / "badge.png").string(), (folder_ / "missing.pdf").string()}};
    }

    static inline std::filesystem::path folder_;
    static inline test::PeerCertificate cert_;
    int peers_ = 0;
};

TEST_F(SmtpMailTest, SendsOverStartTlsWithItsPartsAndHeaders)
{
    auto peer = start();
    std::string error = "stale";
    ASSERT_TRUE(AliSendMailBoxBySMTP(settings(*peer), message(), error)) << error;
    EXPECT_EQ(error, "");
    const auto mails = peer->Messages();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    EXPECT_NE(mail.find("X-Envelope-To: guest@example.com"), std::string::npos);
    EXPECT_NE(mail.find("X-Authenticated: yes"), std::string::npos);
    EXPECT_NE(mail.find("Subject: =?UTF-8?B?" + Base64("邀请函：新品发布会") + "?="),
              std::string::npos);
    EXPECT_NE(mail.find("From: =?UTF-8?B?" + Base64("会务组") + "?= <invite@mail.example.com>"),
              std::string::npos);
    EXPECT_NE(mail.find("multipart/mixed"), std::string::npos);
    EXPECT_NE(mail.find("text/html;charset=gb2312"), std::string::npos);
    EXPECT_NE(mail.find(Base64(ToCodePage("<p>尊敬的张三您好</p>", 20936))), std::string::npos);
    EXPECT_NE(mail.find("Content-ID: <badge.png>"), std::string::npos);
    EXPECT_NE(mail.find(Base64("PNG-BYTES")), std::string::npos);
    EXPECT_EQ(mail.find("missing.pdf"), std::string::npos);  // a missing file is left out
}

TEST_F(SmtpMailTest, FailuresComeBackAsSendExceptions)
{
    auto peer = start();
    std::string error;
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), message("nobody@example.com"), error));
    EXPECT_EQ(error.rfind("send exception: [ECurlError]-", 0), 0u) << error;

    TSmtpSettings wrong = settings(*peer);
    wrong.Password = "guess";
    EXPECT_FALSE(AliSendMailBoxBySMTP(wrong, message(), error));
    EXPECT_FALSE(error.empty());

    // A line break would add a header or a recipient: refused before anything is sent.
    TMailMessage injected = message("guest@example.com\r\nRCPT TO:<other@example.com>");
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), injected, error));
    TMailMessage subject = message();
    subject.Subject = "hi\r\nBcc: other@example.com";
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), subject, error));
    EXPECT_TRUE(peer->Messages().empty());
}

TEST_F(SmtpMailTest, APlainRelayOnlyWhenAllowedAndWithoutThePassword)
{
    auto peer = start(true);
    std::string error;
    EXPECT_FALSE(AliSendMailBoxBySMTP(settings(*peer), message(), error));  // no STARTTLS offered
    EXPECT_TRUE(peer->Messages().empty());
    TSmtpSettings relay = settings(*peer);
    relay.AllowPlain = true;
    ASSERT_TRUE(AliSendMailBoxBySMTP(relay, message(), error)) << error;
    ASSERT_EQ(peer->Messages().size(), 1u);
    EXPECT_NE(peer->Messages()[0].find("X-Authenticated: no"), std::string::npos);
}

}  // namespace
}  // namespace marlox
