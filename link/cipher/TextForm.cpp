/*
 * Builds the 64-symbol table and converts between bytes and its base64-style text. Make fills a
 * forward array (value to symbol) and a reverse array (symbol to value, -1 elsewhere).
 * EncodeTextForm and DecodeTextForm reach the table only through Symbol and Value.
 */
#include "link/cipher/TextForm.h"

#include "link/core/ConvertError.h"
#include "link/core/LinkSettings.h"

namespace marlox {

TextAlphabet TextAlphabet::Current()
{
    if (auto table = Make(CurrentLinkSettings()->textAlphabet))
        return *table;
    return *Make(kDefaultTextAlphabet);  // the settings are validated when set; never reached
}

std::optional<TextAlphabet> TextAlphabet::Make(std::string_view symbols)
{
    if (symbols.size() != kTextAlphabetSize)
        return std::nullopt;
    TextAlphabet table;
    table.values_.fill(-1);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto c = static_cast<unsigned char>(symbols[i]);
        // Rejects control bytes, space, bytes above 0x7E and '='. A duplicate symbol is caught
        // because its reverse slot was already set on first sight.
        if (c < 0x21 || c > 0x7E || c == '=' || table.values_[c] >= 0)
            return std::nullopt;
        table.symbols_[i] = static_cast<char>(c);
        table.values_[c] = static_cast<std::int8_t>(i);
    }
    return table;
}

std::string EncodeTextForm(std::span<const std::uint8_t> bytes, const TextAlphabet& alphabet)
{
    // Sized to ceil(4m / 3) symbols: 16 bytes give 22 symbols, five full groups of four plus two
    // for the last byte.
    std::string text((bytes.size() * 4 + 2) / 3, '\0');
    char* out = text.data();
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 3; left -= 3, in += 3, out += 4) {
        const std::uint32_t group =
            (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        // Symbol masks its argument to 6 bits, so the shifted group needs no masking here.
        out[0] = alphabet.Symbol(group >> 18);
        out[1] = alphabet.Symbol(group >> 12);
        out[2] = alphabet.Symbol(group >> 6);
        out[3] = alphabet.Symbol(group);
    }
    if (left > 0) {
        const std::uint32_t group =
            (std::uint32_t{in[0]} << 16) | (left == 2 ? std::uint32_t{in[1]} << 8 : 0u);
        out[0] = alphabet.Symbol(group >> 18);
        out[1] = alphabet.Symbol(group >> 12);
        if (left == 2)
            out[2] = alphabet.Symbol(group >> 6);
    }
    return text;
}

std::string EncodeTextForm(std::string_view bytes, const TextAlphabet& alphabet)
{
    return EncodeTextForm(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), alphabet);
}

std::string DecodeTextForm(std::string_view text, const TextAlphabet& alphabet)
{
    // Four symbols give three bytes; a final two give one and a final three give two.
    const std::size_t groups = text.size() / 4;
    const std::size_t rest = text.size() % 4;
    // A leftover single symbol yields no byte. 22 symbols give 5 * 3 + 1 = 16 bytes, and 21
    // symbols give 15.
    std::string bytes(groups * 3 + (rest > 1 ? rest - 1 : 0), '\0');
    auto value = [&alphabet](char symbol) {
        const int v = alphabet.Value(static_cast<unsigned char>(symbol));
        if (v < 0)
            throw EConvertError("Invalid encoding data.");
        return static_cast<std::uint32_t>(v);
    };
    const char* in = text.data();
    char* out = bytes.data();
    for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
        const std::uint32_t group =
            (value(in[0]) << 18) | (value(in[1]) << 12) | (value(in[2]) << 6) | value(in[3]);
        out[0] = static_cast<char>(group >> 16);
        out[1] = static_cast<char>(group >> 8);
        out[2] = static_cast<char>(group);
    }
    std::uint32_t group = 0;
    // The partial group is left-aligned as in a full group, so its first byte is always at bits 16
    // to 23.
    for (std::size_t k = 0; k < rest; ++k)
        group |= value(in[k]) << (18 - 6 * k);
    if (rest >= 2)
        out[0] = static_cast<char>(group >> 16);
    if (rest == 3)
        out[1] = static_cast<char>(group >> 8);
    return bytes;
}

}  // namespace marlox
