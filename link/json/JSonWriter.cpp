// The writer: quoted strings, numbers, and the compact and indented forms of every value.

#include <algorithm>
#include <charconv>

#include "link/json/JSonText.h"
#include "link/json/VelJSon.h"

namespace marlox {
namespace detail {
namespace {

/// Bytes the quoting loop has to look at; every other byte is copied as it is.
constexpr bool NeedsCare(unsigned char b) noexcept
{
    return b < 0x20 || b == '"' || b == '\\' || b == '/';
}

void AppendSpaces(std::string& out, int count)
{
    out.append(static_cast<std::size_t>(std::max(count, 0)), ' ');
}

}  // namespace

void WriteQuoted(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool big5 = JSonCodePage() == 950;
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (!NeedsCare(b))
            continue;
        const auto previous = i > 0 ? static_cast<unsigned char>(s[i - 1]) : 0;
        const char* escape = nullptr;
        switch (b) {
        case '"':
        case '\\':
            // In Big5 a quote or backslash byte may be the second byte of a character.
            if (!big5 || i == 0 || previous < 0x80)
                escape = b == '"' ? "\\\"" : "\\\\";
            break;
        case '/':
            if (previous == '<')
                escape = "\\/";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\r':
            escape = "\\r";
            break;
        default:
            break;
        }
        if (!escape && b >= 0x20)
            continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (escape) {
            out += escape;
        } else {
            const char u[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
            out.append(u, sizeof u);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void WriteNumber(std::string& out, const _Number& n)
{
    char buf[24];
    switch (n.kind()) {
    case JSonKind::Integer:
    case JSonKind::Int64: {
        const auto res = std::to_chars(buf, buf + sizeof buf, n.int64Value());
        out.append(buf, static_cast<std::size_t>(res.ptr - buf));
        return;
    }
    default:
        AppendGeneralFloat(out, n.doubleValue());
    }
}

void WriteValue(std::string& out, const TVelJSonAbstractObject* value)
{
    if (!value) {
        out += "null";
        return;
    }
    switch (value->kind()) {
    case JSonKind::Null:
        out += "null";
        return;
    case JSonKind::Integer:
    case JSonKind::Int64:
    case JSonKind::Double:
        WriteNumber(out, static_cast<const _Number&>(*value));
        return;
    case JSonKind::Boolean:
        out += static_cast<const _Boolean*>(value)->fvalue ? "true" : "false";
        return;
    case JSonKind::String:
        WriteQuoted(out, static_cast<const _String*>(value)->fvalue);
        return;
    case JSonKind::Object: {
        const auto& members = static_cast<const TVelJSon*>(value)->Members();
        out += '{';
        bool first = true;
        for (const auto& m : members) {
            if (!first)
                out += ',';
            first = false;
            WriteQuoted(out, m.key);
            out += ':';
            WriteValue(out, m.value.get());
        }
        out += '}';
        return;
    }
    case JSonKind::Array: {
        const auto& entries = static_cast<const TVelJSonArray*>(value)->Entries();
        out += '[';
        bool first = true;
        for (const auto& e : entries) {
            if (!first)
                out += ',';
            first = false;
            WriteValue(out, e.get());
        }
        out += ']';
        return;
    }
    default:
        WriteQuoted(out, value->toString());
    }
}

void WriteValue(std::string& out, const TVelJSonAbstractObject* value, int indentFactor, int indent)
{
    if (!value || (value->kind() != JSonKind::Object && value->kind() != JSonKind::Array)) {
        WriteValue(out, value);
        return;
    }
    const int inner = indentFactor + indent;
    if (value->kind() == JSonKind::Object) {
        const auto& members = static_cast<const TVelJSon*>(value)->Members();
        if (members.empty()) {
            out += "{}";
            return;
        }
        if (members.size() == 1) {
            out += '{';
            WriteQuoted(out, members.front().key);
            out += ": ";
            WriteValue(out, members.front().value.get(), indentFactor, indent);
            out += '}';
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& m : members) {
            out += first ? "\r\n" : ",\r\n";
            first = false;
            AppendSpaces(out, inner);
            WriteQuoted(out, m.key);
            out += ": ";
            WriteValue(out, m.value.get(), indentFactor, inner);
        }
        out += "\r\n";
        AppendSpaces(out, indent);
        out += '}';
        return;
    }
    const auto& entries = static_cast<const TVelJSonArray*>(value)->Entries();
    if (entries.empty()) {
        out += "[]";
        return;
    }
    if (entries.size() == 1) {
        out += '[';
        WriteValue(out, entries.front().get(), indentFactor, indent);
        out += ']';
        return;
    }
    out += "[\r\n";
    bool first = true;
    for (const auto& e : entries) {
        if (!first)
            out += ",\r\n";
        first = false;
        AppendSpaces(out, inner);
        WriteValue(out, e.get(), indentFactor, inner);
    }
    out += "\r\n";
    AppendSpaces(out, indent);
    out += ']';
}

}  // namespace detail

std::string TVelJSon::quote(std::string_view s)
{
    std::string out;
    detail::WriteQuoted(out, s);
    return out;
}

std::string TVelJSon::NumberToString(const _Number* n)
{
    std::string out;
    if (n)
        detail::WriteNumber(out, *n);
    return out;
}

std::string TVelJSon::ValueToString(const TVelJSonAbstractObject* value)
{
    std::string out;
    detail::WriteValue(out, value);
    return out;
}

std::string TVelJSon::ValueToString(const TVelJSonAbstractObject* value, int indentFactor,
                                    int indent)
{
    std::string out;
    detail::WriteValue(out, value, indentFactor, indent);
    return out;
}

std::string TVelJSon::toString() const
{
    return ValueToString(this);
}

std::string TVelJSon::ToString3(int indentFactor, int indent) const
{
    return ValueToString(this, indentFactor, indent);
}

std::string TVelJSonArray::toString() const
{
    return TVelJSon::ValueToString(this);
}

std::string TVelJSonArray::toString3(int indentFactor, int indent) const
{
    return TVelJSon::ValueToString(this, indentFactor, indent);
}

std::string TVelJSonArray::join(std::string_view separator) const
{
    std::string out;
    bool first = true;
    for (const auto& e : myArrayList) {
        if (!first)
            out += separator;
        first = false;
        detail::WriteValue(out, e.get());
    }
    return out;
}

}  // namespace marlox
