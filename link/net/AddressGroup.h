// The key under which the server counts a client address for its per-address limits.
#pragma once

#include <string>
#include <string_view>

namespace marlox {

/// The group of a client address as text: an IPv4 address stands for itself, an IPv4-mapped
/// IPv6 address for its IPv4 address, and any other IPv6 address for its /64 network, written
/// "2001:db8:1:2::/64" (one line, one household or one host holds a whole /64). Anything else,
/// a group among it, comes back as it is.
std::string AddressGroup(std::string_view address);

}  // namespace marlox
