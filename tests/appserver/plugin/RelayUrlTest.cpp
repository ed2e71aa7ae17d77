// The relay's reading of a target address against its allow-list: a path is taken only when every
// way a target (or what stands before it) may read it leads to the same place.
#include <gtest/gtest.h>

#include "appserver/plugin/HttpRelay.h"

namespace marlox {
namespace {

const std::vector<RelayTarget>& AllowList()
{
    static const std::vector<RelayTarget> list = [] {
        std::vector<RelayTarget> out;
        for (const char* entry : {"http://peer.test:8080/api/", "http://peer.test:8080/docs"})
            out.push_back(*ParseRelayUrl(entry));
        return out;
    }();
    return list;
}

bool Allowed(const std::string& url)
{
    const auto target = ParseRelayUrl(url);
    return target && RelayAllows(AllowList(), *target);
}

TEST(RelayUrl, PathTricksThatLeaveTheAllowedPrefixAreRefused)
{
    const std::string base = "http://peer.test:8080";
    for (const char* path : {
             // Decoded twice by the target or a proxy before it.
             "/api/%252e%252e/admin", "/api/..%252fadmin", "/api/%252E%252E%252Fadmin",
             "/api/%25%32%65%25%32%65/admin", "/api/%2525252e%2525252e/admin",
             // Path parameters: "..;" is ".." to some servers.
             "/api/..;/admin", "/api/%2e%2e;/admin", "/api/..%3b/admin",
             "/api/..;jsessionid=1/admin",
             // Overlong and broken UTF-8 dots and slashes.
             "/api/%c0%ae%c0%ae/admin", "/api/%e0%80%ae%e0%80%ae/admin", "/api/..%c0%afadmin",
             "/api/%ae%ae/admin",
             // Dot segments in other spellings.
             "/api/.%2e/admin", "/api/%2e./admin", "/api/%2e", "/api/...", "/api/..%20/admin",
             "/api/.%20./admin",
             "/api/%ef%bc%8e%ef%bc%8e/admin",              // fullwidth full stops
             "/api/%e2%80%a5/admin",                       // two dot leader
             "/api/%ef%b8%b0/admin",                       // vertical two dot leader (".." folded)
             "/api/%ef%b8%99/admin",                       // vertical ellipsis ("..." folded)
             "/api/..%c2%a0/admin",                        // no-break space, a blank once folded
             "/api/..%e3%80%80/admin",                     // ideographic space, a blank once folded
             "/api/%ef%bc%85%32%65%ef%bc%85%32%65/admin",  // fullwidth '%', an escape once folded
             "/api/..%e2%80%80/admin", "/api/..%e2%80%8a/admin",  // en quad, hair space
             "/api/..%e2%80%af/admin", "/api/..%e2%81%9f/admin",  // narrow and math spaces
             "/api/%ef%b9%aa%32%65%ef%b9%aa%32%65/admin",         // small '%'
             "/api/..%e2%80%8b/admin",                            // zero width space
             "/api/%ef%b9%92%ef%b9%92/admin",                     // small full stops
             // Any other character beyond ASCII, raw or escaped: a target may fold it into
             // something the relay did not check.
             "/api/%e7%ad%be%e5%88%b0", "/api/\xe7\xad\xbe", "/api/caf%c3%a9",
             // Blanks around dots.
             "/api/%20../admin", "/api/%20.%20/admin", "/api/.%20%20/admin",
             // Separators other than a plain slash.
             "/api/..%2fadmin", "/api/..%5cadmin", "/api/..\\admin",
             "/api/..%ef%bc%8fadmin",  // fullwidth solidus
             "/api/..%e2%88%95admin",  // division slash
             // Control characters and broken escapes.
             "/api/..%00/admin", "/api/%0d%0aX:1", "/api/%", "/api/%zz",
             "/api/%u002e%u002e/admin",  // the %u form some servers decode
         }) {
        EXPECT_FALSE(ParseRelayUrl(base + path).has_value()) << path;
        EXPECT_FALSE(Allowed(base + path)) << path;
    }
}

TEST(RelayUrl, ThePrefixEndsASegment)
{
    for (const char* url : {
             "http://peer.test:8080/docsecret",
             "http://peer.test:8080/docs.bak",
             "http://peer.test:8080/apix",
             "http://peer.test:8080/api",           // "/api/" is the entry: its folder only
             "http://peer.test:8080/api/../admin",  // resolved before it is compared
             "http://peer.test:8080/%61dmin/x",
             "http://peer.test:8081/api/x",
             "https://peer.test:8080/api/x",
             "http://peer.test.:8080/api/x",
             "http://other.test:8080/api/x",
         })
        EXPECT_FALSE(Allowed(url)) << url;
}

TEST(RelayUrl, OrdinaryPathsPassAsTheTargetReadsThem)
{
    struct Case {
        const char* url;
        const char* path;  // as compared
        const char* sent;  // the address the relay sends
    };
    for (const Case& c : {
             Case{"http://peer.test:8080/docs", "/docs", "http://peer.test:8080/docs"},
             Case{"http://peer.test:8080/docs/a.b", "/docs/a.b", "http://peer.test:8080/docs/a.b"},
             Case{"http://PEER.test:8080/api/%61%20b?q=%252e%252e/../x;y", "/api/a b",
                  "http://PEER.test:8080/api/%61%20b?q=%252e%252e/../x;y"},
             Case{"http://peer.test:8080/api/x/../y", "/api/y", "http://peer.test:8080/api/y"},
             Case{"http://peer.test:8080/api/%41%2D%5f/.x..", "/api/A-_/.x..",
                  "http://peer.test:8080/api/%41%2D%5f/.x.."},
             Case{"http://pe%65r.test:8080/api/x", "/api/x", "http://peer.test:8080/api/x"},
         }) {
        const auto target = ParseRelayUrl(c.url);
        ASSERT_TRUE(target) << c.url;
        EXPECT_EQ(target->path, c.path) << c.url;
        EXPECT_EQ(target->url, c.sent) << c.url;
        EXPECT_TRUE(RelayAllows(AllowList(), *target)) << c.url;
    }
}

}  // namespace
}  // namespace marlox
