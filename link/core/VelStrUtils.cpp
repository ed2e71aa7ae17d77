/*
 * Implements the keyed hex scrambler and its reverse, IPv4 name resolution through getaddrinfo,
 * the dotted-IPv4 check and its canonical form, the UTF-8 and control-character scans, placeholder
 * replacement and the rounded seconds counter. Both scrambler directions go through EffectiveKey,
 * so an empty key means the fallback key of the current LinkSettings on both sides. AppendHex
 * writes the two-digit groups, and PairAt with PairValue reads them back. CanonicalIPv4 relies on
 * IsValidIPv4 to pass a host name through untouched, and the one-argument SecondsSince only
 * supplies the current time to the two-argument form.
 */
#include "link/core/VelStrUtils.h"

#include <arpa/inet.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <netdb.h>
#include <random>
#include <sys/socket.h>

#include "link/core/ConvertError.h"
#include "link/core/LinkSettings.h"
#include "link/core/Utf8Scan.h"

namespace marlox {
namespace {

// Upper-case digits, so scrambled output is upper case; PairValue reads either case through
// HexValue.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kMaxHostNameLength = 255;

/// The value of a digit group of one or two characters; EConvertError for anything else.
unsigned PairValue(std::string_view pair)
{
    // PairAt gives the empty view past the end of the text, so a text holding only the seed pair
    // fails here when its first plain pair is read.
    if (pair.empty())
        throw EConvertError("'' is not a valid hexadecimal value");
    unsigned value = 0;
    for (char c : pair) {
        const int digit = HexValue(c);
        if (digit < 0)
            throw EConvertError("'" + std::string(pair) + "' is not a valid hexadecimal value");
        // Digits accumulate high first: "7F" gives 7 * 16 + 15 = 127.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

/// Substring of up to two characters at a 0-based offset (shorter or empty at the end of the text).
std::string_view PairAt(std::string_view text, std::size_t offset) noexcept
{
    // Past the end the empty view comes back; at the last character a one-character view comes
    // back.
    if (offset >= text.size())
        return {};
    return text.substr(offset, 2);
}

std::string EffectiveKey(std::string_view key)
{
    if (!key.empty())
        return std::string(key);
    return CurrentLinkSettings()->scramblerFallbackKey;
}

void AppendHex(std::string& out, unsigned value)
{
    // High nibble first, so 0x71 is written as "71".
    out.push_back(kHexDigits[(value >> 4) & 15]);
    out.push_back(kHexDigits[value & 15]);
}

struct AddrInfoDeleter {
    // Lets a unique_ptr release the whole getaddrinfo list on every return path of HostToIP.
    void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};

}  // namespace

std::optional<char32_t> FirstControlChar(std::string_view text, std::string_view allowed)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // A length of 0 is handled below as a single byte that belongs to no UTF-8 character.
        const std::size_t length = detail::Utf8SequenceAt(text, at);
        // Only C0 bytes listed in allowed pass: with allowed "\t\n" tabs and LFs go through, but a
        // CR is still returned.
        if (byte < 0x20 && allowed.find(text[at]) == std::string_view::npos)
            return byte;
        if (byte == 0x7F || (length == 0 && byte >= 0x80 && byte <= 0x9F))
            return byte;
        // U+0080 to U+009F are written as 0xC2 followed by 0x80 to 0x9F.
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F)
            return static_cast<unsigned char>(text[at + 1]);
        // Stepping over a whole sequence keeps the scan on lead bytes, so the continuation bytes
        // of a valid sequence are never tested on their own.
        at += length == 0 ? 1 : length;
    }
    return std::nullopt;
}

std::string ScrambleToHex(std::string_view plain, std::string_view key)
{
    if (plain.empty())
        return {};
    // Reached only for non-empty text; the low byte of one device draw becomes the seed.
    std::random_device device;
    return ScrambleToHex(plain, key, static_cast<std::uint8_t>(device() & 0xFF));
}

std::string ScrambleToHex(std::string_view plain, std::string_view key, std::uint8_t seed)
{
    if (plain.empty())
        return {};
    const std::string k = EffectiveKey(key);
    std::string out;
    // The seed pair plus one pair per plain byte: 3 plain bytes reserve 8 characters.
    out.reserve(2 + 2 * plain.size());
    unsigned a = seed;
    AppendHex(out, a);
    for (std::size_t j = 0; j < plain.size(); ++j) {
        const auto c = static_cast<unsigned char>(plain[j]);
        // The key repeats cyclically over the plain bytes.
        const auto kb = static_cast<unsigned char>(k[j % k.size()]);
        // Each pair depends on the previous pair as well as on the plain and key bytes: seed 0x10,
        // plain 'A' (65) and key byte 0x20 give (16 + 65) mod 255 = 81 = 0x51, and 0x51 xor 0x20 =
        // 0x71, so the text begins "1071".
        a = ((a + c) % 255) ^ kb;
        AppendHex(out, a);
    }
    return out;
}

std::string UnscrambleFromHex(std::string_view hex, std::string_view key)
{
    if (hex.empty())
        return {};
    const std::string k = EffectiveKey(key);
    // The seed pair is read first and becomes the previous value for the first plain byte.
    unsigned prev = PairValue(PairAt(hex, 0));
    std::string out;
    std::size_t offset = 2;  // 0-based start of the next pair
    std::size_t j = 0;
    // The body runs at least once, so any non-empty text needs a second pair after the seed.
    do {
        const unsigned cur = PairValue(PairAt(hex, offset));
        // The xor removes the key byte: 0x20 xor 0x71 = 0x51 = 81.
        const unsigned b = static_cast<unsigned char>(k[j % k.size()]) ^ cur;
        // Undoes the addition mod 255: 81 - 16 = 65 gives 'A' again. When b is not above prev, 255
        // is added, so a b equal to prev yields 255.
        const unsigned plain = prev < b ? b - prev : b + 255 - prev;
        out.push_back(static_cast<char>(plain & 0xFF));
        prev = cur;
        offset += 2;
        ++j;
    } while (offset + 1 < hex.size());  // the next pair's 1-based start lies before the end
    return out;
}

bool HostToIP(std::string_view host, std::string& ip)
{
    // An embedded NUL is refused because c_str would end the name there.
    if (host.empty() || host.size() > kMaxHostNameLength ||
        host.find('\0') != std::string_view::npos)
        return false;
    addrinfo hints{};
    // Asks only for IPv4 stream-socket answers.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    for (const addrinfo* p = list.get(); p; p = p->ai_next) {
        if (p->ai_family != AF_INET || !p->ai_addr)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        // s_addr is in network byte order, so b[0] is the first dotted group on any host.
        const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        ip = text;
        return true;
    }
    return false;
}

bool IsValidIPv4(std::string_view ip) noexcept
{
    if (ip.size() < 7 || ip.size() > 15 || ip == "0.0.0.0")
        return false;
    int groups = 0;
    std::size_t pos = 0;
    for (;;) {
        unsigned value = 0;
        std::size_t digits = 0;
        for (; pos < ip.size() && ip[pos] >= '0' && ip[pos] <= '9'; ++pos, ++digits) {
            // A fourth digit in a group fails here, before value can exceed 999.
            if (digits == 3)
                return false;
            value = value * 10 + static_cast<unsigned>(ip[pos] - '0');
        }
        // Refuses an empty group, as in "1..2.3", and any group above 255.
        if (digits == 0 || value > 255)
            return false;
        ++groups;
        if (pos == ip.size())
            return groups == 4;
        // The text may end only after the fourth group, and a dot after it is refused, so
        // "1.2.3.4." fails.
        if (ip[pos] != '.' || groups == 4)
            return false;
        ++pos;
    }
}

std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder,
                               std::string_view value)
{
    // The empty placeholder is excluded because matching it would never advance i.
    if (placeholder.empty())
        return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // Matching ignores ASCII case, so "{NAME}" also replaces "{name}". After a match, scanning
        // resumes past it, so inserted values are never rescanned.
        if (text.size() - i >= placeholder.size() &&
            SameText(text.substr(i, placeholder.size()), placeholder)) {
            out += value;
            i += placeholder.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string CanonicalIPv4(std::string_view ip)
{
    if (!IsValidIPv4(ip))
        return std::string(ip);
    std::string out;
    out.reserve(ip.size());
    bool leading = true;  // still before the first significant digit of a group
    for (std::size_t i = 0; i < ip.size(); ++i) {
        const char ch = ip[i];
        if (ch == '.') {
            out += ch;
            leading = true;
        } else if (ch != '0' || !leading || i + 1 == ip.size() || ip[i + 1] == '.') {
            out += ch;
            leading = false;
        }
    }
    return out;
}

bool LooksLikeUTF8(const void* data, std::int64_t length) noexcept
{
    // Null data and a non-positive length both answer false.
    if (!data || length <= 0)
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    const auto n = static_cast<std::uint64_t>(length);
    const auto isContinuation = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    bool sawMultibyte = false;
    for (std::uint64_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
        } else if (b <= 0xBF) {
            return false;
        } else if (b <= 0xDF) {
            // A sequence cut by the end answers true at once, even when no complete multibyte
            // sequence came before it.
            if (n - i < 2)
                return true;
            if (!isContinuation(p[i + 1]))
                return false;
            sawMultibyte = true;
            i += 2;
        } else if (b <= 0xEF) {
            if (n - i < 3)
                return true;
            if (!isContinuation(p[i + 1]) || !isContinuation(p[i + 2]))
                return false;
            sawMultibyte = true;
            i += 3;
        } else {
            // Lead bytes 0xF0 to 0xFF, which start four-byte sequences, are refused.
            return false;
        }
    }
    return sawMultibyte;
}

int SecondsSince(TDateTime t)
{
    return SecondsSince(t, NowAsDateTime());
}

int SecondsSince(TDateTime t, TDateTime now)
{
    // TDateTime differences are in days, so they are multiplied by 86400 to get seconds.
    const double seconds = (now - t) * 86400.0;
    if (std::isnan(seconds))
        return 0;
    // The clamp comes before the cast because converting an out-of-range double to int is
    // undefined.
    if (seconds >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (seconds <= static_cast<double>(INT_MIN))
        return INT_MIN;
    const double floor = std::floor(seconds);
    const double rest = seconds - floor;
    double rounded = floor;
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, rest 0.5,
    // odd) gives -2.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(floor, 2.0) != 0.0))
        rounded = floor + 1.0;
    return static_cast<int>(rounded);
}

}  // namespace marlox
