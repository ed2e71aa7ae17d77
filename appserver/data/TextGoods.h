#pragma once
// Deciphered text goods of a request, in UTF-8.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "link/core/CodePage.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

/// The enciphered text goods `name` of a request converted from the parcel's code page to UTF-8;
/// empty when the goods is missing; nothing, with the reason in `why`, when it does not decipher
/// or convert.
inline std::optional<std::string> EncryptedTextGoods(TVelParcel& request, std::string_view name,
                                                     std::string& why)
{
    if (request.GetGoodsSize(name) <= 0)
        return std::string();
    std::string bytes;
    try {
        bytes = request.GetEncryptStringGoods(name);
    } catch (const std::exception&) {
        why = "Goods " + std::string(name) + " does not decipher.";
        return std::nullopt;
    }
    std::string converted;
    auto text = TryFromCodePage(bytes, request.CodePage(), &converted);
    if (!text)
        why = "Goods " + std::string(name) + ": " + converted;
    return text;
}

}  // namespace marlox
