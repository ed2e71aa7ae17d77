#pragma once
// The conversion error of the server link: bad cipher text, bad hex, text that a code page
// cannot represent. Callers that turn failures into a message use className() + "-" + what().

#include <stdexcept>
#include <string>

namespace marlox {

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    /// The class name that error texts show in front of the message.
    static constexpr const char* className() noexcept { return "EConvertError"; }
};

}  // namespace marlox
