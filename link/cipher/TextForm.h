#pragma once
// The text form of enciphered bytes: base64 bit packing (each group of three bytes becomes four
// 6-bit symbols, most significant bits first) over a 64-symbol table of our own, without padding
// characters. A final group of one byte gives two symbols, of two bytes three symbols, so m bytes
// give ceil(4m / 3) symbols. A single symbol left over at the end of a text decodes to nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marlox {

class TextAlphabet {
public:
    /// The table of the current LinkSettings.
    static TextAlphabet Current();

    /// A table of 64 distinct printable ASCII symbols other than '='; nothing for anything else.
    static std::optional<TextAlphabet> Make(std::string_view symbols);

    /// The symbol of a 6-bit value.
    char Symbol(unsigned value) const noexcept { return symbols_[value & 63]; }

    /// The 6-bit value of a symbol, or -1 when it is not in the table.
    int Value(unsigned char symbol) const noexcept { return values_[symbol]; }

private:
    TextAlphabet() = default;

    std::array<char, 64> symbols_{};         ///< Value -> symbol.
    std::array<std::int8_t, 256> values_{};  ///< Symbol -> value, -1 outside the table.
};

/// The text form of the bytes.
std::string EncodeTextForm(std::span<const std::uint8_t> bytes, const TextAlphabet& alphabet);
std::string EncodeTextForm(std::string_view bytes, const TextAlphabet& alphabet);

/// The bytes of a text form. Throws EConvertError "Invalid encoding data." for a character
/// outside the table.
std::string DecodeTextForm(std::string_view text, const TextAlphabet& alphabet);

}  // namespace marlox
