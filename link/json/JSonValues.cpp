/*
 * Implements the model's value classes and the three shared values: false, true and null live in
 * one function-local static. JsonValueDeleter skips those three, so clones of booleans and null
 * can hand back the shared instances through an owning handle. Clones of numbers and strings make
 * new values. The recorded code page is an atomic that is read and written with relaxed order.
 * Integer parsing dispatches on the radix: decimal goes through JSonText's strict readers and
 * hexadecimal through ParseHex.
 */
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
    // The members are destroyed in reverse order at program end.
    TJSonBoolean falseValue{false};
    TJSonBoolean trueValue{true};
    TJSonNull nullValue;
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
    // Set from AnsiCodePage on the first call, until SetJSonCodePage replaces it.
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
    // For example, "$0x1F" loses both prefixes and gives 31. "$" alone leaves nothing to read and
    // gives 0.
    if (rest.size() >= 2 && (rest[1] == 'x' || rest[1] == 'X'))
        rest.remove_prefix(2);
    U sum = 0;
    for (char c : rest) {
        // A negative result rejects the whole text, and the message quotes it with its prefix.
        const int digit = TVelJSonTokener::dehexchar(c);
        if (digit < 0)
            throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
        // Overflow wraps at the width of U. For 32 bits, "1FFFFFFFF" keeps FFFFFFFF, which reads
        // as -1.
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
    // Octal accepts only the exact text "0". Every other radix throws NotImplmentedFeature.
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
    // For example, 0xAF gives "AF".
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
    // Compares addresses only: a separately made TJSonBoolean is not shared and will be freed.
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
    // The address is zero-padded to 2 * sizeof(void*) upper-case hex digits, which is 16 on a
    // 64-bit build.
    std::snprintf(address, sizeof address, "%0*zX", static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::size_t>(this));
    return std::string(ClassName()) + " <" + address + ">";
}

// --- numbers

TJSonInteger::TJSonInteger(std::string_view s)
    : TJSonNumber(JSonKind::Integer), fvalue(detail::TextToInt32(s))
{}

JsonValuePtr TJSonInteger::Clone() const
{
    return MakeJSon<TJSonInteger>(fvalue);
}

std::string TJSonInteger::toString() const
{
    return std::to_string(fvalue);
}

std::int32_t TJSonInteger::parseInt(std::string_view s, int radix)
{
    return ParseRadix<std::int32_t>(s, radix);
}

std::int32_t TJSonInteger::parseInt(const TJSonString& s)
{
    return parseInt(s.fvalue, 10);
}

std::string TJSonInteger::toHexString(unsigned char c)
{
    return HexByte(c);
}

TJSonInt64::TJSonInt64(std::string_view s)
    : TJSonNumber(JSonKind::Int64), fvalue(detail::TextToInt64(s))
{}

JsonValuePtr TJSonInt64::Clone() const
{
    return MakeJSon<TJSonInt64>(fvalue);
}

std::string TJSonInt64::toString() const
{
    return std::to_string(fvalue);
}

std::int64_t TJSonInt64::parseInt64(std::string_view s, int radix)
{
    return ParseRadix<std::int64_t>(s, radix);
}

std::int64_t TJSonInt64::parseInt64(const TJSonString& s)
{
    return parseInt64(s.fvalue, 10);
}

std::string TJSonInt64::toHexString(unsigned char c)
{
    return HexByte(c);
}

TJSonDouble::TJSonDouble(std::string_view s)
    : TJSonNumber(JSonKind::Double), fvalue(detail::TextToFloat(s))
{}

TJSonDouble::TJSonDouble(const TJSonString& s) : TJSonDouble(std::string_view(s.fvalue)) {}

JsonValuePtr TJSonDouble::Clone() const
{
    return MakeJSon<TJSonDouble>(fvalue);
}

std::string TJSonDouble::toString() const
{
    std::string out;
    detail::AppendGeneralFloat(out, fvalue);
    return out;
}

std::int32_t TJSonDouble::intValue() const
{
    // Truncates to 64 bits, then keeps the low 32. For example, 4294967297.9 becomes 4294967297,
    // which gives 1.
    return detail::Low32(detail::TruncToInt64(fvalue));
}

std::int64_t TJSonDouble::int64Value() const
{
    return detail::TruncToInt64(fvalue);
}

// --- booleans, strings, null

JsonValuePtr TJSonBoolean::Clone() const
{
    // Even a separately made instance clones to the shared value of its truth.
    return JsonValuePtr(valueOf(fvalue));
}

TJSonBoolean* TJSonBoolean::valueOf(bool b) noexcept
{
    return b ? True() : False();
}

TJSonBoolean* TJSonBoolean::True() noexcept
{
    return &Shared().trueValue;
}

TJSonBoolean* TJSonBoolean::False() noexcept
{
    return &Shared().falseValue;
}

bool TJSonString::equals(const TVelJSonAbstractObject* Value) const
{
    return Value && Value->kind() == JSonKind::String &&
           static_cast<const TJSonString*>(Value)->fvalue == fvalue;
}

JsonValuePtr TJSonString::Clone() const
{
    return MakeJSon<TJSonString>(fvalue);
}

bool TJSonString::equalsIgnoreCase(std::string_view s) const
{
    // Each side is lowered with LowerText, so non-ASCII letters also match regardless of case.
    return detail::LowerText(fvalue) == detail::LowerText(s);
}

bool TJSonNull::equals(const TVelJSonAbstractObject* Value) const
{
    // Any value of the Null kind counts as equal, not only the shared one.
    return !Value || Value->kind() == JSonKind::Null;
}

JsonValuePtr TJSonNull::Clone() const
{
    return JsonValuePtr(shared());
}

TJSonNull* TJSonNull::shared() noexcept
{
    return &Shared().nullValue;
}

}  // namespace marlox
