// Decimal numbers of the wire texts (node book, HTTP heads).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace marlox::detail {

/// A whole decimal number: an optional sign and digits, nothing else; nothing when the text is
/// empty, holds other characters or does not fit T.
template <class T>
std::optional<T> ParseDecimal(std::string_view text) noexcept
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace marlox::detail
