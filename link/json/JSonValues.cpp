#include "link/json/JSonValues.h"

#include <atomic>
#include <cstdio>

#include "link/core/CodePage.h"
#include "link/json/JSonText.h"
#include "link/json/VelJSon.h"

namespace marlox {
namespace {

/// The three shared values, made in this order on first use and freed at program end.
struct SharedValues {
    _Boolean falseValue{false};
    _Boolean trueValue{true};
    __NULL nullValue;
};

SharedValues& Shared() noexcept
{
    static SharedValues values;
    return values;
}

// Made at start, before any container can ask for them.
[[maybe_unused]] const SharedValues& kMadeAtStart = Shared();

std::atomic<int>& RecordedCodePage() noexcept
{
    static std::atomic<int> codePage{static_cast<int>(AnsiCodePage())};
    return codePage;
}

[[noreturn]] void ThrowNotImp()
{
    throw NotImplmentedFeature("Not imp");
}

/// Hexadecimal text: upper-cased, an optional "$" or "0x" prefix, wrapping at the width of U.
template <class U>
U ParseHex(std::string_view s)
{
    std::string_view rest = s;
    if (!rest.empty() && rest.front() == '$')
        rest.remove_prefix(1);
    if (rest.size() >= 2 && (rest[1] == 'x' || rest[1] == 'X'))
        rest.remove_prefix(2);
    U sum = 0;
    for (char c : rest) {
        const int digit = TVelJSonTokener::dehexchar(c);
        if (digit < 0)
            throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
        sum = static_cast<U>(sum * 16U + static_cast<unsigned>(digit));
    }
    return sum;
}

template <class Int>
Int ParseRadix(std::string_view s, int radix)
{
    switch (radix) {
    case 10:
        if constexpr (sizeof(Int) == 4)
            return detail::TextToInt32(s);
        else
            return detail::TextToInt64(s);
    case 16:
        return static_cast<Int>(ParseHex<std::make_unsigned_t<Int>>(s));
    case 8:
        if (s == "0")
            return 0;
        ThrowNotImp();
    default:
        ThrowNotImp();
    }
}

std::string HexByte(unsigned char c)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[c >> 4], kDigits[c & 15]};
}

}  // namespace

void JsonValueDeleter::operator()(TVelJSonAbstractObject* value) const noexcept
{
    if (!IsSharedJSonValue(value))
        delete value;
}

bool IsSharedJSonValue(const TVelJSonAbstractObject* value) noexcept
{
    const SharedValues& shared = Shared();
    return value == &shared.falseValue || value == &shared.trueValue || value == &shared.nullValue;
}

int JSonCodePage() noexcept
{
    return RecordedCodePage().load(std::memory_order_relaxed);
}

void SetJSonCodePage(int codePage) noexcept
{
    RecordedCodePage().store(codePage, std::memory_order_relaxed);
}

// --- base

bool TVelJSonAbstractObject::equals(const TVelJSonAbstractObject* Value) const
{
    return Value == this;
}

JsonValuePtr TVelJSonAbstractObject::Clone() const
{
    ThrowNotImp();
}

std::string TVelJSonAbstractObject::toString() const
{
    char address[2 + 2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "%0*zX", static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::size_t>(this));
    return std::string(ClassName()) + " <" + address + ">";
}

// --- numbers

_Integer::_Integer(std::string_view s) : _Number(JSonKind::Integer), fvalue(detail::TextToInt32(s))
{}

JsonValuePtr _Integer::Clone() const
{
    return MakeJSon<_Integer>(fvalue);
}

std::string _Integer::toString() const
{
    return std::to_string(fvalue);
}

std::int32_t _Integer::parseInt(std::string_view s, int radix)
{
    return ParseRadix<std::int32_t>(s, radix);
}

std::int32_t _Integer::parseInt(const _String& s)
{
    return parseInt(s.fvalue, 10);
}

std::string _Integer::toHexString(unsigned char c)
{
    return HexByte(c);
}

_Int64::_Int64(std::string_view s) : _Number(JSonKind::Int64), fvalue(detail::TextToInt64(s)) {}

JsonValuePtr _Int64::Clone() const
{
    return MakeJSon<_Int64>(fvalue);
}

std::string _Int64::toString() const
{
    return std::to_string(fvalue);
}

std::int64_t _Int64::parseInt64(std::string_view s, int radix)
{
    return ParseRadix<std::int64_t>(s, radix);
}

std::int64_t _Int64::parseInt64(const _String& s)
{
    return parseInt64(s.fvalue, 10);
}

std::string _Int64::toHexString(unsigned char c)
{
    return HexByte(c);
}

_Double::_Double(std::string_view s) : _Number(JSonKind::Double), fvalue(detail::TextToFloat(s)) {}

_Double::_Double(const _String& s) : _Double(std::string_view(s.fvalue)) {}

JsonValuePtr _Double::Clone() const
{
    return MakeJSon<_Double>(fvalue);
}

std::string _Double::toString() const
{
    std::string out;
    detail::AppendGeneralFloat(out, fvalue);
    return out;
}

std::int32_t _Double::intValue() const
{
    return detail::Low32(detail::TruncToInt64(fvalue));
}

std::int64_t _Double::int64Value() const
{
    return detail::TruncToInt64(fvalue);
}

// --- booleans, strings, null

JsonValuePtr _Boolean::Clone() const
{
    return JsonValuePtr(valueOf(fvalue));
}

_Boolean* _Boolean::valueOf(bool b) noexcept
{
    return b ? _TRUE() : _FALSE();
}

_Boolean* _Boolean::_TRUE() noexcept
{
    return &Shared().trueValue;
}

_Boolean* _Boolean::_FALSE() noexcept
{
    return &Shared().falseValue;
}

bool _String::equals(const TVelJSonAbstractObject* Value) const
{
    return Value && Value->kind() == JSonKind::String &&
           static_cast<const _String*>(Value)->fvalue == fvalue;
}

JsonValuePtr _String::Clone() const
{
    return MakeJSon<_String>(fvalue);
}

bool _String::equalsIgnoreCase(std::string_view s) const
{
    return detail::LowerText(fvalue) == detail::LowerText(s);
}

bool __NULL::equals(const TVelJSonAbstractObject* Value) const
{
    return !Value || Value->kind() == JSonKind::Null;
}

JsonValuePtr __NULL::Clone() const
{
    return JsonValuePtr(shared());
}

__NULL* __NULL::shared() noexcept
{
    return &Shared().nullValue;
}

}  // namespace marlox
