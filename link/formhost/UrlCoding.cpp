/*
 * Percent-encodes the bytes outside a fixed set of safe characters and decodes such text back.
 * Error texts count positions in whole UTF-8 characters, and ill-formed UTF-8 in the decoded bytes
 * is repaired.
 */
#include "link/formhost/UrlCoding.h"

#include <cstddef>

#include "link/core/Utf8Scan.h"
#include "link/core/VelStrUtils.h"

namespace marlox {

namespace {

bool StaysAsIs(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '@':
    case '_':
        return true;
    default:
        return false;
    }
}

// The bytes read as UTF-8, each byte that starts no well-formed sequence replaced by U+FFFD.
std::string RepairUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        // A return of 0 means no well-formed sequence starts at pos; only that one byte is
        // replaced, so scanning resumes at the next byte.
        const std::size_t n = detail::Utf8SequenceAt(bytes, pos);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(bytes, pos, n);
            pos += n;
        }
    }
    return out;
}

}  // namespace

std::string UrlEncode(std::string_view Input)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Input.size());
    for (const char ch : Input) {
        const auto c = static_cast<unsigned char>(ch);
        if (StaysAsIs(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then low nibble: byte 0xC3 gives "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string UrlDecode(std::string_view Input)
{
    std::string bytes;
    bytes.reserve(Input.size());
    std::size_t position = 0;  // characters of Input before pos
    // pos steps through bytes and position through characters, so a multi-byte character moves pos
    // by its length but position by one.
    for (std::size_t pos = 0; pos < Input.size(); ++position) {
        const char c = Input[pos];
        if (c == '+') {
            bytes += ' ';
            ++pos;
            continue;
        }
        if (c != '%') {
            const std::size_t n = detail::Utf8CharAt(Input, pos);
            bytes.append(Input, pos, n);
            pos += n;
            continue;
        }
        if (pos + 1 < Input.size() && Input[pos + 1] == '%') {
            bytes += '%';
            pos += 2;
            // With the loop's own increment, "%%" counts as two characters.
            ++position;
            continue;
        }
        // The two characters after the "%", whole UTF-8 sequences, for the checks and the text.
        std::size_t end = pos + 1;
        int following = 0;
        // Collects up to two whole characters, so a multi-byte character after the "%" shows
        // intact in the error text instead of being cut mid-sequence.
        for (; following < 2 && end < Input.size(); ++following)
            end += detail::Utf8CharAt(Input, end);
        if (following < 2)
            throw EHTTPError("Error decoding URL style (%XX) encoded string at position " +
                             std::to_string(position));
        // Only two single-byte characters make end exactly pos + 3; anything else is marked
        // invalid. Example: "%4g" gives lo -1 and throws with the position of the "%".
        const int hi = end == pos + 3 ? HexValue(Input[pos + 1]) : -1;
        const int lo = end == pos + 3 ? HexValue(Input[pos + 2]) : -1;
        if (hi < 0 || lo < 0)
            throw EConvertError("Invalid URL encoded character (" +
                                std::string(Input.substr(pos, end - pos)) + ") at position " +
                                std::to_string(position));
        bytes += static_cast<char>(hi * 16 + lo);
        pos = end;
        // Three characters consumed, counting the loop's increment.
        position += 2;
    }
    // Decoded bytes may be ill-formed UTF-8: "%FF" on its own becomes U+FFFD.
    return RepairUtf8(bytes);
}

}  // namespace marlox
