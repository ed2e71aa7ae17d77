#pragma once
// Field values in the record bytes of the memory dataset and the memory tables: little-endian
// integers, binary64 floats, TDateTime (a binary64 of days since 1899-12-30) for dates and times,
// zero-padded UTF-8 text.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>

#include "link/dataset/FieldValue.h"

namespace marlox::memfield {

/// The longest prefix of a UTF-8 text that fits in maxBytes without cutting a character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) noexcept;

/// Text up to its first zero byte.
std::string_view TextOf(std::span<const std::uint8_t> bytes) noexcept;

/// Writes a value of the given type into its field bytes (all of them: texts are zero-padded
/// and keep a zero in their last byte). False when the value does not fit the type.
bool Encode(TFieldType type, const TFieldValue& value, std::span<std::uint8_t> field);

/// Reads the field bytes of the given type; std::monostate for a type it does not know.
TFieldValue Decode(TFieldType type, std::span<const std::uint8_t> field);

/// Copies up to sizeof(T) little-endian bytes of the field into a zeroed T.
template <class T>
T Load(std::span<const std::uint8_t> field) noexcept
{
    using U = std::conditional_t<
        sizeof(T) == 8, std::uint64_t,
        std::conditional_t<sizeof(T) == 4, std::uint32_t,
                           std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
    U v = 0;
    const std::size_t n = std::min(field.size(), sizeof(T));
    for (std::size_t i = 0; i < n; ++i)
        v = static_cast<U>(v | static_cast<U>(static_cast<U>(field[i]) << (8 * i)));
    if constexpr (std::is_same_v<T, bool>)
        return v != 0;
    else
        return std::bit_cast<T>(v);
}

/// Writes the little-endian bytes of the value, at most as many as the field holds.
template <class T>
void Store(std::span<std::uint8_t> field, T value) noexcept
{
    using U = std::conditional_t<
        sizeof(T) == 8, std::uint64_t,
        std::conditional_t<sizeof(T) == 4, std::uint32_t,
                           std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
    U v = 0;
    if constexpr (std::is_same_v<T, bool>)
        v = value ? 1 : 0;
    else
        v = std::bit_cast<U>(value);
    const std::size_t n = std::min(field.size(), sizeof(T));
    for (std::size_t i = 0; i < n; ++i)
        field[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace marlox::memfield
