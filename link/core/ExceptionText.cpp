/*
 * Builds the error text for a caught exception: a class name from the ENamedError mixin or a
 * std::bad_alloc check, then a hyphen, then the message.
 */
#include "link/core/ExceptionText.h"

#include <new>

namespace marlox {

std::string_view ExceptionClassName(const std::exception& e) noexcept
{
    // The cast from std::exception to the mixin succeeds only when the object's dynamic type
    // derives from both classes.
    if (const auto* named = dynamic_cast<const ENamedError*>(&e))
        return named->ClassName();
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "EOutOfMemory";
    return "Exception";
}

std::string ExceptionMessage(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "Out of memory";
    return e.what();
}

std::string ExceptionText(const std::exception& e)
{
    std::string text(ExceptionClassName(e));
    text += '-';
    text += ExceptionMessage(e);
    return text;
}

}  // namespace marlox
