#pragma once
// The conversion error of the server link: bad cipher text, bad hex, text that a code page
// cannot represent. Error texts name it through ExceptionText (link/core/ExceptionText.h).

#include <stdexcept>
#include <string>

#include "link/core/ExceptionText.h"

namespace marlox {

class EConvertError : public std::runtime_error, public ENamedError {
public:
    using std::runtime_error::runtime_error;

    /// The class name that error texts show in front of the message.
    static constexpr const char* className() noexcept { return "EConvertError"; }
    std::string_view ClassName() const noexcept override { return className(); }
};

}  // namespace marlox
