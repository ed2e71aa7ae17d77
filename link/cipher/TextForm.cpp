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
        if (c < 0x21 || c > 0x7E || c == '=' || table.values_[c] >= 0)
            return std::nullopt;
        table.symbols_[i] = static_cast<char>(c);
        table.values_[c] = static_cast<std::int8_t>(i);
    }
    return table;
}

std::string EncodeTextForm(std::span<const std::uint8_t> bytes, const TextAlphabet& alphabet)
{
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text.push_back(alphabet.Symbol(group >> 18));
        text.push_back(alphabet.Symbol(group >> 12));
        text.push_back(alphabet.Symbol(group >> 6));
        text.push_back(alphabet.Symbol(group));
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text.push_back(alphabet.Symbol(group >> 18));
        text.push_back(alphabet.Symbol(group >> 12));
    } else if (rest == 2) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text.push_back(alphabet.Symbol(group >> 18));
        text.push_back(alphabet.Symbol(group >> 12));
        text.push_back(alphabet.Symbol(group >> 6));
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
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4 + 1);
    std::uint32_t bits = 0;  // pending bits, right-aligned
    unsigned bitCount = 0;   // how many of them
    for (char symbol : text) {
        const int value = alphabet.Value(static_cast<unsigned char>(symbol));
        if (value < 0)
            throw EConvertError("Invalid encoding data.");
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
            bits &= (1u << bitCount) - 1;
        }
    }
    return bytes;
}

}  // namespace marlox
