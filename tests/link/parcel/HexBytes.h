// Test helpers: bytes from hex text, and the 30-byte name field of a directory entry.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marlox::test {

using Bytes = std::vector<std::uint8_t>;

// "01 0a FF" -> {0x01, 0x0A, 0xFF}; spaces and line breaks are ignored.
inline Bytes hex(std::string_view text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\n')
            continue;
        else
            throw std::invalid_argument("bad hex digit");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

// The name bytes zero-filled to the 30 bytes of a directory entry's name field.
inline Bytes nameField(std::string_view name)
{
    Bytes out(name.begin(), name.end());
    out.resize(30, 0);
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes toBytes(std::span<const std::uint8_t> s)
{
    return Bytes(s.begin(), s.end());
}
inline Bytes toBytes(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

inline std::string toString(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

}  // namespace marlox::test
