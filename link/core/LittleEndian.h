// Little-endian reads and writes of fixed-width integers, the byte order of every wire and file
// form of the link.
#pragma once

#include <cstdint>
#include <cstddef>
#include <type_traits>

namespace marlox {

template <class T>
T ReadLE(const std::uint8_t* p)
{
    static_assert(std::is_integral_v<T>);
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(p[i])
                                                  << (8 * i));
    return static_cast<T>(v);
}

template <class T>
void WriteLE(std::uint8_t* p, T value)
{
    static_assert(std::is_integral_v<T>);
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace marlox
