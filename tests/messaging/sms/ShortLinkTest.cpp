// Templates, personal page addresses and the short-link fetch against the loopback link service.
#include <gtest/gtest.h>

#include "messaging/sms/ShortLink.h"
#include "messaging/sms/SmsGateway.h"
#include "messaging/sms/SmsTemplate.h"
#include "tests/support/SmsServicePeer.h"

namespace marlox {
namespace {

using test::PeerAction;

TEST(SmsTemplate, PlaceholdersInAnyCase)
{
    // The name itself holds a {url} marker, which shows whether a filled-in value is scanned
    // again.
    TSmsPerson p{"E001", "王{url}", "13800001000", "A-3", "x", "y", "z", "w"};
    // Placeholders match in any case; {url} is left for FillUrl, and the {url} inside the name
    // comes through untouched.
    EXPECT_EQ(FillSmsTemplate("{CARDID}/{name}/{SeatNo}/{C1}{c2}{c3}{c4}/{url}", p),
              "E001/王{url}/A-3/xyzw/{url}");
    // FillUrl replaces every {url} in the text, including the one that came from the name, giving
    // "王L L".
    EXPECT_EQ(FillUrl(FillSmsTemplate("{Name} {URL}", p), "L"), "王L L");
    EXPECT_EQ(FillSmsTemplate("no placeholders", p), "no placeholders");
}

TEST(SmsTemplate, PageAddresses)
{
    // The card number and mobile are trimmed at both ends; the inner space of the card number
    // becomes a plus sign in the query.
    TSmsPerson p{" E 01 ", "n", " 13800001000 ", "", "", "", "", ""};
    // Manage mode 1 builds the address from the web host and port; the data value's ampersand is
    // percent-encoded as %26.
    TPageAddressing a{1, "http://hosted", "web.example", 80, "db&1", "showerweima.qua"};
    // Port 80 is left out of the address, while 1880 below is written after the host.
    EXPECT_EQ(SmsPageAddress(a, 9, TQrPageKey::EmpNo, p),
              "http://web.example/qua/showerweima.qua?data=db%261&mid=9&empno=E+01");
    a.WebPort = 1880;
    EXPECT_EQ(SmsPageAddress(a, 9, TQrPageKey::Mobile, p),
              "http://web.example:1880/qua/showerweima.qua?data=db%261&mid=9&mobile=13800001000");
    // Mode 0 uses the hosted base and asks by card number whatever key is passed.
    a.ManageMode = 0;
    EXPECT_EQ(SmsPageAddress(a, 9, TQrPageKey::Mobile, p),
              "http://hosted/showerweima.asq?cardid=E+01");
    a.ManageMode = 2;
    // Any other mode gives no address.
    EXPECT_EQ(SmsPageAddress(a, 9, TQrPageKey::Mobile, p), "");
}

TEST(ShortLinkRequest, SignedAddress)
{
    // The timestamp and token feed the signature; the whole long address is percent-encoded,
    // including its slashes, question mark, ampersand and equals signs.
    EXPECT_EQ(ShortLinkRequestUrl("http://s", "abc", "1700000000", "http://x/?a=1&b=2"),
              "http://s/yourls-api.php?timestamp=1700000000&signature="
              "cd914fd8d6df064f1d57d60df13e34f3"
              "&action=shorturl&format=json&url=http%3A%2F%2Fx%2F%3Fa%3D1%26b%3D2");
    std::string link;
    // A short link in the reply is taken even when the status says it failed.
    EXPECT_TRUE(
        ShortLinkOfReply(R"({"statusCode":400,"status":"fail","shorturl":"http://s/a"})", link));
    EXPECT_EQ(link, "http://s/a");
    // No shorturl key, text that is not JSON and a null shorturl are each read as no link.
    EXPECT_FALSE(ShortLinkOfReply(R"({"statusCode":200})", link));
    EXPECT_FALSE(ShortLinkOfReply("not json", link));
    EXPECT_FALSE(ShortLinkOfReply(R"({"statusCode":200,"shorturl":null})", link));
}

class ShortLinkFetch : public ::testing::TestWithParam<TShortLinkStyle> {
protected:
    TSmsServiceSettings settings() const
    {
        TSmsServiceSettings s;
        s.ShortLinkHost = peer_.BaseUrl();
        s.ShortLinkToken = "a1b2c3d4e5";
        return s;
    }
    // The peer expects the same token the settings send, so its requests count as authorised.
    test::SmsServicePeer peer_{"u", "p", "a1b2c3d4e5"};
    int waits_ = 0;
    // The wait only counts calls instead of sleeping, so the retry tests run without their pauses.
    TShortLinkWait wait_ = [this](std::chrono::milliseconds) { ++waits_; };
};

TEST_P(ShortLinkFetch, FailsTwiceThenSucceeds)
{
    // The first request is dropped and the second gets a 500; the third gets the peer's normal
    // answer.
    peer_.Queue(test::kShortLinkPath, PeerAction::Dropped());
    peer_.Queue(test::kShortLinkPath, PeerAction::Reply(R"({"statusCode":500})", 500));
    const TShortLinkResult r =
        FetchShortLink(settings(), GetParam(), "http://web/qua/p?data=1", wait_);
    EXPECT_TRUE(r.Shortened);
    EXPECT_EQ(r.Attempts, 3);
    // Three attempts need two waits, one between each pair.
    EXPECT_EQ(waits_, 2);
    EXPECT_EQ(r.Link.rfind("http://s.test/", 0), 0u);
    const auto calls = peer_.Calls(test::kShortLinkPath);
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_TRUE(call.Authorised);
        // Every retry carries the same long address unchanged.
        EXPECT_EQ(call.Fields.at("url"), "http://web/qua/p?data=1");
    }
}

TEST_P(ShortLinkFetch, GivesUpAfterBoundedAttempts)
{
    TSmsServiceSettings s = settings();
    // With the wrong token the peer refuses each request, so every attempt is used.
    s.ShortLinkToken = "wrongtoken";  // every request refused
    const TShortLinkResult r = FetchShortLink(s, GetParam(), "http://long", wait_);
    EXPECT_FALSE(r.Shortened);
    // When nothing is shortened, the long address is returned as the link.
    EXPECT_EQ(r.Link, "http://long");
    EXPECT_EQ(r.Attempts, kShortLinkAttempts);
    // Calls() without a path counts every request, proving nothing past the attempt limit was
    // sent.
    EXPECT_EQ(peer_.Calls().size(), static_cast<std::size_t>(kShortLinkAttempts));
}

TEST_P(ShortLinkFetch, LinkWithErrorStatusIsTaken)
{
    peer_.Queue(
        test::kShortLinkPath,
        PeerAction::Reply(R"({"statusCode":400,"code":"error:url","shorturl":"http://s.test/old"})",
                          400));
    const TShortLinkResult r = FetchShortLink(settings(), GetParam(), "http://long", wait_);
    EXPECT_EQ(r.Link, "http://s.test/old");
    // A 400 reply that still carries a short link ends the fetch on its first attempt with that
    // link.
    EXPECT_EQ(r.Attempts, 1);
}

// A service that takes the request and never answers holds one recipient no longer than the
// bound, and the long address stands.
TEST_P(ShortLinkFetch, ASilentServiceEndsWithinTheBound)
{
    PeerAction silent = PeerAction::AsService();
    // The peer holds its answer for 30 seconds, far past the 700 ms wait set below.
    silent.Delay = std::chrono::seconds(30);
    peer_.Queue(test::kShortLinkPath, silent);
    TSmsServiceSettings s = settings();
    s.ShortLinkWait = std::chrono::milliseconds(700);
    const auto began = std::chrono::steady_clock::now();
    const TShortLinkResult r = FetchShortLink(s, GetParam(), "http://long", wait_);
    // Fifteen seconds leaves room for several 700 ms attempts plus the pauses between them.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    EXPECT_FALSE(r.Shortened);
    EXPECT_EQ(r.Link, "http://long");
    // Later attempts may also run out of time, so only at least one attempt is required.
    EXPECT_GE(r.Attempts, 1);
}

// Each fetch test runs once for the REST style and once for the HTTP GET style.
INSTANTIATE_TEST_SUITE_P(BothStyles, ShortLinkFetch,
                         ::testing::Values(TShortLinkStyle::Rest, TShortLinkStyle::HttpGet));

}  // namespace
}  // namespace marlox
