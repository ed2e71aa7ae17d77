#pragma once
// Exceptions raised by the JSON object model and its reader.
//
// Every exception carries only its message. `JSonException` is the common base; it is also
// thrown by itself for file failures ("File not found!", "Read from file error: ...").
// Texts that are no number where one is required raise the link's `EConvertError`
// (link/core/ConvertError.h), as every text-to-number conversion of the link does.

#include <stdexcept>
#include <string>
#include <string_view>

#include "link/core/ConvertError.h"
#include "link/core/ExceptionText.h"

namespace marlox {

/// Base of every exception the JSON model raises.
class JSonException : public std::runtime_error, public ENamedError {
public:
    explicit JSonException(const std::string& message) : std::runtime_error(message) {}
    /// The class name used in "Read from file error: <class>-<message>".
    std::string_view ClassName() const noexcept override { return "JSonException"; }
};

#define MARLOX_JSON_EXCEPTION(Name)                                                                \
    class Name : public JSonException {                                                            \
    public:                                                                                        \
        explicit Name(const std::string& message) : JSonException(message) {}                      \
        std::string_view ClassName() const noexcept override { return #Name; }                     \
    }

/// A value is not of the kind a getter needs ("... is not a Boolean.").
MARLOX_JSON_EXCEPTION(ClassCastException);
/// A key or index is missing, or holds a value of another container kind.
MARLOX_JSON_EXCEPTION(NoSuchElementException);
/// A value that should be a number is neither a number nor a text.
MARLOX_JSON_EXCEPTION(NumberFormatException);
/// The empty key ("Null key", "Null key.") or a missing value where one is required.
MARLOX_JSON_EXCEPTION(NullPointerException);
/// An operation the model does not offer ("Not imp"); the name is spelled as the model has always spelled it.
MARLOX_JSON_EXCEPTION(NotImplmentedFeature);
/// A position outside a member or entry list ("List index out of bounds (5)").
MARLOX_JSON_EXCEPTION(JSonIndexError);

#undef MARLOX_JSON_EXCEPTION

/// A syntax error of the JSON reader. Its message is the given text followed by CR LF,
/// " error no caracter : " and the 1-based position of the reader.
class ParseException : public JSonException {
public:
    ParseException(std::string_view message, std::size_t index)
        : JSonException(std::string(message) + "\r\n error no caracter : " + std::to_string(index))
    {}
    std::string_view ClassName() const noexcept override { return "ParseException"; }
};

}  // namespace marlox
