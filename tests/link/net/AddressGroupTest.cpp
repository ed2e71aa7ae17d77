#include "link/net/AddressGroup.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

// Every per-address limit counts an IPv6 client by its /64 (what one line holds), an IPv4
// client and an IPv4-mapped one by the IPv4 address; a group read again stays the same group.
TEST(AddressGroup, GroupsIpv6ByItsSlash64AndKeepsIpv4)
{
    const struct {
        const char* address;
        const char* group;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::FFFF:c000:0207", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:0DB8:0001:0002::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"2001:db8:0:0:1::1", "2001:db8::/64"},
        {"::1", "::/64"},
        {"fe80::1c2:3ff:fe04:506", "fe80::/64"},
        {"::192.0.2.7", "::/64"},  // IPv4-compatible, not mapped: an IPv6 address
        {"2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"192.0.2.7/32", "192.0.2.7/32"},
        {"?", "?"},
        {"", ""},
    };
    for (const auto& [address, group] : cases)
        EXPECT_EQ(AddressGroup(address), group) << address;
}

}  // namespace
}  // namespace marlox
