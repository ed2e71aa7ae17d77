/*
 * Reads the machine's network interfaces with getifaddrs and folds their entries into one
 * TAdapterInfo per device: IPv4 entries add dotted addresses, and packet entries set the hardware
 * address. MacAddressOfIP then picks the adapter whose first IPv4 address matches and formats its
 * bytes. IfAddrsList frees the system list on every return.
 */
#include "link/http/MacAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace marlox {
namespace detail {
namespace {

// getifaddrs list that frees itself.
struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfAddrsList = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

// Address labels ("eth0:1") name the device before the colon; device names never hold one.
std::string deviceName(const char* name)
{
    // "eth0:1" gives "eth0"; a name without a colon comes back whole, because find yields npos and
    // substr then takes everything.
    std::string_view label(name);
    return std::string(label.substr(0, label.find(':')));
}

// A linear search keeps adapters in the order their device first appears, and a new device starts
// with no addresses. Callers use the returned reference at once, before a later push_back can move
// the vector.
TAdapterInfo& adapterNamed(std::vector<TAdapterInfo>& adapters, const std::string& name)
{
    auto it = std::find_if(adapters.begin(), adapters.end(),
                           [&](const TAdapterInfo& a) { return a.Name == name; });
    if (it != adapters.end())
        return *it;
    adapters.push_back(TAdapterInfo{name, {}, {}});
    return adapters.back();
}

}  // namespace

std::vector<TAdapterInfo> ListAdapters()
{
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return {};
    IfAddrsList list(raw);

    std::vector<TAdapterInfo> adapters;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // Entries with no address assigned are skipped, and so are loopback devices.
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr ||
            (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
                continue;
            adapterNamed(adapters, deviceName(entry->ifa_name)).IpAddresses.emplace_back(text);
        } else if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // sll_halen is capped at the 8-byte limit before copying. A later packet entry for the
            // same device replaces the bytes.
            const std::size_t length =
                std::min<std::size_t>(ll->sll_halen, kMaxHardwareAddressLength);
            adapterNamed(adapters, deviceName(entry->ifa_name))
                .HardwareAddress.assign(ll->sll_addr, ll->sll_addr + length);
        }
    }
    return adapters;
}

std::string FindMacAddress(const std::vector<TAdapterInfo>& adapters, std::string_view localIp)
{
    for (const TAdapterInfo& adapter : adapters)
        if (!adapter.IpAddresses.empty() && adapter.IpAddresses.front() == localIp)
            return FormatHardwareAddress(adapter.HardwareAddress);
    return {};
}

std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += '-';
        // High nibble first: byte 0x1A gives "1A".
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

}  // namespace detail

std::string MacAddressOfIP(std::string_view localIp) noexcept
{
    // The catch turns allocation failures into the empty text, so the noexcept promise holds.
    try {
        return detail::FindMacAddress(detail::ListAdapters(), localIp);
    } catch (...) {
        return {};
    }
}

}  // namespace marlox
