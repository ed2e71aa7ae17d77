/*
 * Tests how an adapter's hardware address is found from an IPv4 address. FindMacAddress searches a
 * fixed list and matches only the exact text of each adapter's first address.
 * FormatHardwareAddress joins the bytes as upper-case hex pairs separated by "-". Any miss gives
 * empty text. MacAddressOfIP is then checked against the live adapters, using the kernel's sysfs
 * files as the reference.
 */
#include "link/http/MacAddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace marlox {
namespace {

using detail::TAdapterInfo;

// Each entry holds a name, its IPv4 addresses and its hardware bytes; tun0 has no hardware bytes
// and dummy0 has no IPv4 address.
const std::vector<TAdapterInfo> kAdapters = {
    {"eth0", {"192.168.1.10", "192.168.1.11"}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
    {"tun0", {"10.8.0.2"}, {}},
    {"wlan0", {"10.0.0.7"}, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}},
    {"dummy0", {}, {0x02, 0, 0, 0, 0, 1}},
};

TEST(FindMacAddress, LooksUpAdaptersByFirstAddress)
{
    struct Case {
        const char* ip;
        const char* mac;
    };
    const Case cases[] = {
        {"192.168.1.10", "00-1A-2B-3C-4D-5E"},
        {"10.0.0.7", "AB-CD-EF-01-23-45"},  // upper-case digits
        {"192.168.1.11", ""},               // only the first address of an adapter is compared
        {"10.8.0.2", ""},                   // adapter without a hardware address
        {"192.168.1.1", ""},
        {"192.168.1.100", ""},  // exact text, not a prefix
        {" 192.168.1.10", ""},
        {"", ""},
        {"0.0.0.0", ""},  // an adapter without IPv4 never matches
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::FindMacAddress(kAdapters, c.ip), c.mac) << c.ip;
}

TEST(FormatHardwareAddress, JoinsUpperCasePairs)
{
    // One byte gives no separator, and eight bytes are all written, so the length is not fixed at
    // six.
    EXPECT_EQ(detail::FormatHardwareAddress({}), "");
    EXPECT_EQ(detail::FormatHardwareAddress({0x0F}), "0F");
    EXPECT_EQ(detail::FormatHardwareAddress({0, 0xFF, 0x10, 0xA0, 1, 2, 3, 4}),
              "00-FF-10-A0-01-02-03-04");
}

TEST(MacAddressOfIP, LoopbackAndForeignAddressesGiveEmptyText)
{
    EXPECT_EQ(MacAddressOfIP("127.0.0.1"), "");
    EXPECT_EQ(MacAddressOfIP("192.0.2.254"), "");
    EXPECT_EQ(MacAddressOfIP("not an address"), "");
}

// The kernel's own view of an adapter's hardware address, as an independent reference.
std::string sysfsAddress(const std::string& device)
{
    // sysfs writes lower-case pairs separated by colons, so the text is converted to the format
    // under test.
    std::ifstream in("/sys/class/net/" + device + "/address");
    std::string text;
    in >> text;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    std::replace(text.begin(), text.end(), ':', '-');
    return text;
}

TEST(MacAddressOfIP, MatchesTheKernelsAddressOfEachAdapter)
{
    const auto adapters = detail::ListAdapters();
    int checked = 0;
    for (const TAdapterInfo& adapter : adapters) {
        // ListAdapters leaves out the loopback adapter.
        EXPECT_NE(adapter.Name, "lo");
        // Only adapters with an IPv4 address and a six-byte hardware address can be compared with
        // sysfs.
        if (adapter.IpAddresses.empty() || adapter.HardwareAddress.size() != 6)
            continue;
        EXPECT_EQ(MacAddressOfIP(adapter.IpAddresses.front()), sysfsAddress(adapter.Name))
            << adapter.Name;
        ++checked;
    }
    // Skipping marks the run as untested instead of letting an empty loop pass.
    if (checked == 0)
        GTEST_SKIP() << "no adapter with an IPv4 and an Ethernet address on this machine";
}

}  // namespace
}  // namespace marlox
