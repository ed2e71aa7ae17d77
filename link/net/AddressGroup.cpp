/*
 * Maps a client address to its group key: text that does not parse as IPv6 returns unchanged, an
 * IPv4-mapped address becomes its dotted IPv4 form, and any other IPv6 address becomes its /64
 * network.
 */
#include "link/net/AddressGroup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>

namespace marlox {

std::string AddressGroup(std::string_view address)
{
    std::string text(address);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return text;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char v4[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof v4);
        return v4;
    }
    // Zeroing bytes 8 to 15 keeps only the 64-bit prefix, so 2001:db8:1:2::5 yields
    // "2001:db8:1:2::/64".
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
    char network[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET6, &v6, network, sizeof network);
    return std::string(network) + "/64";
}

}  // namespace marlox
