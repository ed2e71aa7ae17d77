// Byte helpers of the task tests: hex fixtures written down by hand, and readable dumps.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlox::test {

/// Bytes of a hex text; blanks and line breaks between pairs are ignored.
inline std::string Hex(std::string_view text)
{
    std::string out;
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

/// A hex dump of bytes, two digits and a blank per byte.
inline std::string Dump(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

inline std::string Dump(std::span<const std::uint8_t> bytes)
{
    return Dump(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::span<const std::uint8_t> Bytes(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

/// The image of a parcel holding only Integer "TaskId" = 1 (direction 1) under code page 65001:
/// header (count 1, code page 0xFDE9, body size 4), one 40-byte entry, the 4-byte body.
inline const std::string kTaskIdImage =
    Hex("01 00 E9 FD 04 00 00 00"
        "54 61 73 6B 49 64 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "01 06 00 00 00 00 04 00 00 00"
        "01 00 00 00");

}  // namespace marlox::test
