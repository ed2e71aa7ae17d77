#pragma once
// Values of the JSON object model: the common base, numbers, booleans, strings and null.
//
// Texts are 8-bit strings in the process's ANSI code page; on Linux that is UTF-8 (65001).
// true, false and null are three shared values that live for the whole program: every
// container, the reader and the boolean puts use them, and no container ever frees them.
// `JsonValueDeleter` knows them, so a `JsonValuePtr` may hold a shared value safely.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/json/JSonErrors.h"

namespace marlox {

class TVelJSonAbstractObject;
class TJSonString;

/// Frees a value unless it is one of the shared true, false and null values.
struct JsonValueDeleter {
    void operator()(TVelJSonAbstractObject* value) const noexcept;
};

/// Owning handle of a model value; empty means "no value" (nil).
template <class T>
using JsonOwned = std::unique_ptr<T, JsonValueDeleter>;
using JsonValuePtr = JsonOwned<TVelJSonAbstractObject>;

/// Makes a new value owned by the returned handle.
template <class T, class... Args>
JsonOwned<T> MakeJSon(Args&&... args)
{
    return JsonOwned<T>(new T(std::forward<Args>(args)...));
}

/// The ANSI code page the model works in (recorded at start: 65001 on a UTF-8 process).
/// It decides how "\u" escapes are turned into bytes and, for 950, how the writer escapes.
int JSonCodePage() noexcept;
/// Replaces the recorded code page (for a process that runs in another code page, and tests).
void SetJSonCodePage(int codePage) noexcept;

/// Which concrete class a value is; lets the writer and the getters dispatch without casts.
enum class JSonKind : std::uint8_t {
    Other,
    Object,
    Array,
    Integer,
    Int64,
    Double,
    Boolean,
    String,
    Null
};

/// Common base of every value, container and reader of the model.
class TVelJSonAbstractObject {
public:
    TVelJSonAbstractObject() = default;
    TVelJSonAbstractObject(const TVelJSonAbstractObject&) = delete;
    TVelJSonAbstractObject& operator=(const TVelJSonAbstractObject&) = delete;
    virtual ~TVelJSonAbstractObject() = default;

    /// True only when `Value` is this very object (nil gives false); strings and null compare by content.
    virtual bool equals(const TVelJSonAbstractObject* Value) const;
    /// A new value with the same content; throws NotImplmentedFeature "Not imp" for classes without copies.
    virtual JsonValuePtr Clone() const;
    /// The value's text: strings unquoted, numbers as digits, containers as compact JSON.
    virtual std::string toString() const;
    /// The class name ("TVelJSon", "_Integer", ...).
    virtual std::string_view ClassName() const noexcept { return "TVelJSonAbstractObject"; }

    /// An integer that identifies this object.
    std::intptr_t hash() const noexcept { return reinterpret_cast<std::intptr_t>(this); }
    /// True when `Value` is not nil.
    bool instanceOf(const TVelJSonAbstractObject* Value) const noexcept { return Value != nullptr; }

    JSonKind kind() const noexcept { return myKind; }
    bool isNumber() const noexcept
    {
        return myKind == JSonKind::Integer || myKind == JSonKind::Int64 ||
               myKind == JSonKind::Double;
    }

protected:
    explicit TVelJSonAbstractObject(JSonKind kind) noexcept : myKind(kind) {}
    TVelJSonAbstractObject(TVelJSonAbstractObject&&) noexcept = default;
    TVelJSonAbstractObject& operator=(TVelJSonAbstractObject&&) noexcept = default;

private:
    JSonKind myKind = JSonKind::Other;
};

/// Common base of the three number classes.
class TJSonNumber : public TVelJSonAbstractObject {
public:
    virtual double doubleValue() const = 0;
    /// The value as a 32-bit integer (64-bit values keep their low 32 bits, doubles truncate).
    virtual std::int32_t intValue() const = 0;
    /// The value as a 64-bit integer (doubles truncate toward zero).
    virtual std::int64_t int64Value() const = 0;

protected:
    using TVelJSonAbstractObject::TVelJSonAbstractObject;
};

/// A 32-bit signed integer.
class TJSonInteger final : public TJSonNumber {
public:
    explicit TJSonInteger(std::int32_t i) noexcept : TJSonNumber(JSonKind::Integer), fvalue(i) {}
    /// Decimal text (optional sign, digits); throws EConvertError for anything else.
    explicit TJSonInteger(std::string_view s);

    JsonValuePtr Clone() const override;
    std::string toString() const override;
    std::string_view ClassName() const noexcept override { return "_Integer"; }
    double doubleValue() const override { return fvalue; }
    std::int32_t intValue() const override { return fvalue; }
    std::int64_t int64Value() const override { return fvalue; }

    /// Radix 10: decimal text; 16: hexadecimal ("$" or "0x" prefix allowed, wraps at 32 bits);
    /// 8: only "0". Throws EConvertError for a bad text, NotImplmentedFeature "Not imp" otherwise.
    static std::int32_t parseInt(std::string_view s, int radix);
    static std::int32_t parseInt(const TJSonString& s);
    /// The byte as two upper-case hexadecimal digits.
    static std::string toHexString(unsigned char c);

    std::int32_t fvalue;
};

/// A 64-bit signed integer.
class TJSonInt64 final : public TJSonNumber {
public:
    explicit TJSonInt64(std::int64_t i) noexcept : TJSonNumber(JSonKind::Int64), fvalue(i) {}
    /// Decimal text (optional sign, digits); throws EConvertError for anything else.
    explicit TJSonInt64(std::string_view s);

    JsonValuePtr Clone() const override;
    std::string toString() const override;
    std::string_view ClassName() const noexcept override { return "_Int64"; }
    double doubleValue() const override { return static_cast<double>(fvalue); }
    std::int32_t intValue() const override
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(fvalue));
    }
    std::int64_t int64Value() const override { return fvalue; }

    /// As `TJSonInteger::parseInt`, with 64-bit results.
    static std::int64_t parseInt64(std::string_view s, int radix);
    static std::int64_t parseInt64(const TJSonString& s);
    static std::string toHexString(unsigned char c);

    std::int64_t fvalue;
};

/// An IEEE 64-bit floating number.
class TJSonDouble final : public TJSonNumber {
public:
    explicit TJSonDouble(double d) noexcept : TJSonNumber(JSonKind::Double), fvalue(d) {}
    /// Floating text ("1.5", "-2", "1e-3"); throws EConvertError for anything else.
    explicit TJSonDouble(std::string_view s);
    explicit TJSonDouble(const TJSonString& s);

    JsonValuePtr Clone() const override;
    std::string toString() const override;
    std::string_view ClassName() const noexcept override { return "_Double"; }
    double doubleValue() const override { return fvalue; }
    std::int32_t intValue() const override;
    std::int64_t int64Value() const override;

    /// The default of the one-argument `OptDouble`: 0.0.
    static double NaN() noexcept { return 0.0; }

    double fvalue;
};

/// true or false. The model uses only the two shared instances (`True`, `False`).
class TJSonBoolean final : public TVelJSonAbstractObject {
public:
    /// A separate instance; the model itself never makes one.
    explicit TJSonBoolean(bool b) noexcept : TVelJSonAbstractObject(JSonKind::Boolean), fvalue(b) {}

    /// Returns the shared value, never a copy.
    JsonValuePtr Clone() const override;
    std::string toString() const override { return fvalue ? "true" : "false"; }
    std::string_view ClassName() const noexcept override { return "_Boolean"; }
    bool boolValue() const noexcept { return fvalue; }

    /// The shared value of that truth.
    static TJSonBoolean* valueOf(bool b) noexcept;
    static TJSonBoolean* True() noexcept;
    static TJSonBoolean* False() noexcept;

    bool fvalue;
};

/// A text value (8-bit, held as it is: no quotes, no escapes).
class TJSonString final : public TVelJSonAbstractObject {
public:
    explicit TJSonString(std::string s) noexcept
        : TVelJSonAbstractObject(JSonKind::String), fvalue(std::move(s))
    {}

    /// True when `Value` is a `TJSonString` with byte-identical text.
    bool equals(const TVelJSonAbstractObject* Value) const override;
    JsonValuePtr Clone() const override;
    std::string toString() const override { return fvalue; }
    std::string_view ClassName() const noexcept override { return "_String"; }
    /// Both texts lowered, then compared byte for byte.
    bool equalsIgnoreCase(std::string_view s) const;

    std::string fvalue;
};

/// The JSON null. The model uses only the one shared instance (`TVelJSon::JNULL`).
class TJSonNull final : public TVelJSonAbstractObject {
public:
    TJSonNull() noexcept : TVelJSonAbstractObject(JSonKind::Null) {}

    /// True when `Value` is nil or a null.
    bool equals(const TVelJSonAbstractObject* Value) const override;
    /// Returns the shared null.
    JsonValuePtr Clone() const override;
    std::string toString() const override { return "null"; }
    std::string_view ClassName() const noexcept override { return "__NULL"; }

    /// The shared null.
    static TJSonNull* shared() noexcept;
};

/// True for the shared true, false and null values.
bool IsSharedJSonValue(const TVelJSonAbstractObject* value) noexcept;

namespace detail {
/// Text of a value for the getters: "" for nil.
inline std::string TextOf(const TVelJSonAbstractObject* value)
{
    return value ? value->toString() : std::string();
}
}  // namespace detail

}  // namespace marlox
