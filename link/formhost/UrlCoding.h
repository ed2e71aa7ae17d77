// Percent-encoding of text for query strings.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "link/core/ConvertError.h"

namespace marlox {

// The HTTP error: a "%" too close to the end of an encoded text.
class EHTTPError : public std::runtime_error, public ENamedError {
public:
    using std::runtime_error::runtime_error;

    // The class name that error texts show in front of the message.
    static constexpr const char* className() noexcept { return "EHTTPError"; }
    std::string_view ClassName() const noexcept override { return className(); }
};

// Letters A-Z and a-z, digits and ! $ ' ( ) * - . @ _ stay as they are, a space becomes "+",
// every other byte of the UTF-8 text becomes "%" and two upper-case hex digits.
std::string UrlEncode(std::string_view Input);

// Reverses UrlEncode: "%" and two hex digits (either case) give that byte, "%%" gives "%", "+"
// gives a space, anything else stands for itself; the bytes are then read as UTF-8, each byte
// that starts no well-formed sequence becoming U+FFFD.
// Throws EHTTPError "Error decoding URL style (%XX) encoded string at position N" for a "%"
// followed by fewer than two characters, and EConvertError "Invalid URL encoded character (%..)
// at position N" for a "%" not followed by two hex digits. N counts characters of Input from 0
// and points at the "%".
std::string UrlDecode(std::string_view Input);

}  // namespace marlox
