// The lenient reads that objects and arrays share: a missing or unsuitable value gives the
// caller's default instead of an exception.
#pragma once

#include <cstdint>

#include "link/json/JSonText.h"
#include "link/json/JSonValues.h"

namespace marlox::detail {

/// A Boolean, or a string "true"/"false" in any case; otherwise defaultValue.
inline bool OptBooleanOf(const TVelJSonAbstractObject* value, bool defaultValue)
{
    if (!value)
        return defaultValue;
    if (value->kind() == JSonKind::Boolean)
        return static_cast<const TJSonBoolean*>(value)->fvalue;
    if (value->kind() == JSonKind::String) {
        const auto* s = static_cast<const TJSonString*>(value);
        if (s->equalsIgnoreCase("true"))
            return true;
        if (s->equalsIgnoreCase("false"))
            return false;
    }
    return defaultValue;
}

/// A number, or a text that reads as one; otherwise defaultValue.
inline double OptDoubleOf(const TVelJSonAbstractObject* value, double defaultValue)
{
    if (!value)
        return defaultValue;
    if (value->isNumber())
        return static_cast<const TJSonNumber*>(value)->doubleValue();
    double d = 0;
    return TryTextToFloat(value->toString(), d) ? d : defaultValue;
}

/// A number, or a text that reads as a whole 32-bit number; defaultValue for null and the rest.
inline std::int32_t OptIntOf(const TVelJSonAbstractObject* value, std::int32_t defaultValue)
{
    if (!value || value->kind() == JSonKind::Null)
        return defaultValue;
    if (value->isNumber())
        return static_cast<const TJSonNumber*>(value)->intValue();
    std::int32_t i = 0;
    return TryTextToInt32(value->toString(), i) ? i : defaultValue;
}

/// A number, or a text that reads as a whole 64-bit number; defaultValue for null and the rest.
inline std::int64_t OptInt64Of(const TVelJSonAbstractObject* value, std::int64_t defaultValue)
{
    if (!value || value->kind() == JSonKind::Null)
        return defaultValue;
    if (value->isNumber())
        return static_cast<const TJSonNumber*>(value)->int64Value();
    std::int64_t i = 0;
    return TryTextToInt64(value->toString(), i) ? i : defaultValue;
}

}  // namespace marlox::detail
