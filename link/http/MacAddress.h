#pragma once
// The hardware (MAC) address of the local network adapter that owns an IPv4 address.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// Returns the hardware address of the adapter whose first IPv4 address equals `localIp`
/// (compared as text, exactly), as upper-case hexadecimal byte pairs joined by "-"
/// (for example "00-1A-2B-3C-4D-5E"). Loopback adapters are not listed, and only an
/// adapter's first IPv4 address is compared.
/// Returns the empty text when no adapter matches, the adapter has no hardware address,
/// or the adapter list cannot be read. Never throws.
std::string MacAddressOfIP(std::string_view localIp) noexcept;

namespace detail {

/// Longest hardware address reported, in bytes.
inline constexpr std::size_t kMaxHardwareAddressLength = 8;

/// One network adapter as the lookup sees it.
struct TAdapterInfo {
    /// Device name ("eth0"; address labels such as "eth0:1" are folded into their device).
    std::string Name;
    /// IPv4 addresses in dotted form, in the order the system lists them.
    std::vector<std::string> IpAddresses;
    /// Hardware address bytes (at most kMaxHardwareAddressLength); empty when there is none.
    std::vector<std::uint8_t> HardwareAddress;
};

/// The machine's non-loopback adapters, in the order the system lists them.
/// Returns an empty list when the adapter list cannot be read.
std::vector<TAdapterInfo> ListAdapters();

/// The lookup of MacAddressOfIP over a given adapter list.
std::string FindMacAddress(const std::vector<TAdapterInfo>& adapters, std::string_view localIp);

/// "00-1A-2B-3C-4D-5E" for the given bytes; the empty text for no bytes.
std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes);

}  // namespace detail
}  // namespace marlox
