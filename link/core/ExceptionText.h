// How the error texts of the link and the services name an exception: its class name, "-" and
// its message ("EConvertError-Invalid hex digit"). One routine for every catch that turns an
// exception into a text.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace marlox {

/// Mixed into an exception class whose error texts show a class name of its own.
class ENamedError {
public:
    virtual ~ENamedError() = default;
    /// The class name that error texts show in front of the message.
    virtual std::string_view ClassName() const noexcept = 0;
};

/// The class name error texts show for `e`: its own for an ENamedError, "EOutOfMemory" for
/// std::bad_alloc, "Exception" for any other exception.
std::string_view ExceptionClassName(const std::exception& e) noexcept;

/// The message error texts show for `e`: "Out of memory" for std::bad_alloc, what() otherwise.
std::string ExceptionMessage(const std::exception& e);

/// ExceptionClassName, "-" and ExceptionMessage.
std::string ExceptionText(const std::exception& e);

}  // namespace marlox
