// The writer: quoted strings, numbers, and the compact and indented forms of every value.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "link/json/JSonText.h"
#include "link/json/VelJSon.h"

namespace marlox {
namespace detail {
namespace {

/// Bytes the quoting loop has to look at; every other byte is copied as it is.
constexpr bool CareByte(unsigned char b) noexcept
{
    // Slash counts as a care byte so that a string holding one leaves the fast path; WriteQuoted
    // then escapes it only after '<'.
    return b < 0x20 || b == '"' || b == '\\' || b == '/';
}

// Built once at compile time from CareByte, so NeedsCare is one table lookup per byte and both
// tests always agree.
constexpr auto kCareTable = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] = CareByte(static_cast<unsigned char>(b));
    return table;
}();

inline bool NeedsCare(unsigned char b) noexcept
{
    return kCareTable[b];
}

/// Whether any of the eight bytes of w needs care (exact for the word, not for the byte).
constexpr bool WordNeedsCare(std::uint64_t w) noexcept
{
    // kOnes repeats a byte value across all eight lanes (kOnes * 0x20 is 0x2020...20), and kHighs
    // picks the top bit of each lane.
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto hasZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    // Flags lanes below 0x20: for '\n' (0x0A), 0x0A - 0x20 borrows to 0xEA and ~0x0A keeps the
    // high bit, so it is flagged; 'A' (0x41) gives 0x21 and is not. Bytes of 0x80 and up are never
    // flagged because ~w clears their high bit.
    const bool control = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
    // XOR with a repeated character turns each lane holding that character into zero, so hasZero
    // finds quotes, backslashes and slashes.
    return control || hasZero(w ^ (kOnes * '"')) || hasZero(w ^ (kOnes * '\\')) ||
           hasZero(w ^ (kOnes * '/'));
}

/// Index of the first byte from `from` on that needs care; s.size() when none.
std::size_t NextCare(std::string_view s, std::size_t from) noexcept
{
    std::size_t i = from;
    // Skips whole words that hold no care byte; memcpy reads the eight bytes without alignment or
    // aliasing trouble.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (WordNeedsCare(w))
            break;
    }
    // Finds the exact byte inside the word that was flagged, and also scans the last fewer than
    // eight bytes that the word loop cannot cover.
    while (i < s.size() && !NeedsCare(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

/// The compact writer: it grows the output in large steps and writes through a pointer, so a
/// member costs one capacity check, not one per piece.
class CompactWriter {
public:
    // Writing starts at the current end, so the writer appends to whatever out already holds.
    explicit CompactWriter(std::string& out) noexcept : out_(out), pos_(out.size()) {}
    // room() leaves zeroed slack past pos_; trimming it here means out is only correct once the
    // writer is destroyed.
    ~CompactWriter() { out_.resize(pos_); }
    CompactWriter(const CompactWriter&) = delete;
    CompactWriter& operator=(const CompactWriter&) = delete;

    void value(const TVelJSonAbstractObject* value);

private:
    /// Room for n more bytes at the write position.
    char* room(std::size_t n)
    {
        if (out_.size() - pos_ < n)
            out_.resize(std::max(out_.size() * 2, pos_ + n + 256));
        return out_.data() + pos_;
    }
    void put(char c) { *room(1) = c, ++pos_; }
    void put(std::string_view s)
    {
        std::memcpy(room(s.size()), s.data(), s.size());
        pos_ += s.size();
    }
    /// `before` (0 for none), the quoted text, then `after` (0 for none).
    void quoted(char before, std::string_view s, char after);
    /// Puts what a writer of the std::string form makes (a short text: numbers, escapes).
    template <class F>
    void through(F&& write)
    {
        // Strings and numbers take a temporary std::string here and are copied in afterwards.
        std::string text;
        write(text);
        put(text);
    }

    std::string& out_;
    std::size_t pos_;  ///< bytes written; out_ may be longer
};

void CompactWriter::quoted(char before, std::string_view s, char after)
{
    // Any care byte, even a lone slash that ends up unescaped, sends the string through
    // WriteQuoted.
    if (NextCare(s, 0) != s.size()) {
        // Escapes take the general path.
        if (before)
            put(before);
        through([s](std::string& out) { WriteQuoted(out, s); });
        if (after)
            put(after);
        return;
    }
    // Four extra bytes cover `before`, both quotes and `after`; pos_ then advances by what was
    // actually written, two to four bytes more than s.
    char* p = room(s.size() + 4);
    char* const start = p;
    if (before)
        *p++ = before;
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    if (after)
        *p++ = after;
    pos_ += static_cast<std::size_t>(p - start);
}

void CompactWriter::value(const TVelJSonAbstractObject* value)
{
    // A null pointer is written the same as a Null value.
    if (!value) {
        put("null");
        return;
    }
    switch (value->kind()) {
    case JSonKind::Null:
        put("null");
        return;
    case JSonKind::Integer:
    case JSonKind::Int64: {
        // An int64 needs at most 20 characters (19 digits and a sign), so to_chars cannot run out
        // of the 24 bytes.
        char* p = room(24);
        const auto res =
            std::to_chars(p, p + 24, static_cast<const TJSonNumber*>(value)->int64Value());
        pos_ += static_cast<std::size_t>(res.ptr - p);
        return;
    }
    case JSonKind::Double:
        through([value](std::string& out) {
            WriteNumber(out, static_cast<const TJSonNumber&>(*value));
        });
        return;
    case JSonKind::Boolean:
        put(static_cast<const TJSonBoolean*>(value)->fvalue ? "true" : "false");
        return;
    case JSonKind::String:
        quoted(0, static_cast<const TJSonString*>(value)->fvalue, 0);
        return;
    case JSonKind::Object: {
        put('{');
        bool first = true;
        for (const auto& m : static_cast<const TVelJSon*>(value)->Members()) {
            // The separating comma, the quoted key and the colon share one capacity check; the
            // first member gets no comma.
            quoted(first ? 0 : ',', m.key, ':');
            first = false;
            // this-> is needed because the parameter named value hides the member function.
            this->value(m.value.get());
        }
        put('}');
        return;
    }
    case JSonKind::Array: {
        put('[');
        bool first = true;
        for (const auto& e : static_cast<const TVelJSonArray*>(value)->Entries()) {
            if (!first)
                put(',');
            first = false;
            this->value(e.get());
        }
        put(']');
        return;
    }
    default:
        // Any other kind is written as its toString() text in quotes.
        quoted(0, value->toString(), 0);
    }
}

void AppendSpaces(std::string& out, int count)
{
    // A negative count writes nothing instead of wrapping to a huge size.
    out.append(static_cast<std::size_t>(std::max(count, 0)), ' ');
}

}  // namespace

void WriteQuoted(std::string& out, std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // With the big5 flag set, quote and backslash bytes that follow a high byte are left as they
    // are.
    const bool big5 = JSonCodePage() == 950;
    // Reserves for the common case of no escapes: the text plus two quotes.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    // Visits only care bytes; everything between them stays in the pending run and is copied in
    // one append.
    for (std::size_t i = NextCare(s, 0); i < s.size(); i = NextCare(s, i + 1)) {
        const auto b = static_cast<unsigned char>(s[i]);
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
            // A slash is escaped only after '<', so "</" becomes "<\/" and other slashes stay
            // plain.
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
        // Printable care bytes that need no escape stay in the run instead of breaking it.
        if (!escape && b >= 0x20)
            continue;
        // Flushes the plain bytes before the escape, then starts the next run after this byte.
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (escape) {
            out += escape;
        } else {
            const char u[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
            out.append(u, sizeof u);
        }
    }
    // Copies whatever follows the last escape.
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void WriteNumber(std::string& out, const TJSonNumber& n)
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
        // Every kind other than the integer ones is written from doubleValue() by
        // AppendGeneralFloat.
        AppendGeneralFloat(out, n.doubleValue());
    }
}

void WriteValue(std::string& out, const TVelJSonAbstractObject* value)
{
    // The temporary writer is destroyed at the end of this statement, which trims out to the bytes
    // written.
    CompactWriter(out).value(value);
}

void WriteValue(std::string& out, const TVelJSonAbstractObject* value, int indentFactor, int indent)
{
    // Scalars and nulls have no layout, so they take the compact form.
    if (!value || (value->kind() != JSonKind::Object && value->kind() != JSonKind::Array)) {
        WriteValue(out, value);
        return;
    }
    // With indentFactor 2 and indent 0, members start at column 2 and the closing brace sits at
    // column 0.
    const int inner = indentFactor + indent;
    if (value->kind() == JSonKind::Object) {
        const auto& members = static_cast<const TVelJSon*>(value)->Members();
        if (members.empty()) {
            out += "{}";
            return;
        }
        // A single member stays on the brace's line, and its value keeps the outer indent rather
        // than the inner one.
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
            // Lines end in CR LF; each member starts its own line.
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
    // Only arrays are left here, since scalars returned earlier.
    const auto& entries = static_cast<const TVelJSonArray*>(value)->Entries();
    if (entries.empty()) {
        out += "[]";
        return;
    }
    // A single entry stays inside the brackets on one line, just like a single member.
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

// A null number gives an empty string, not "null".
std::string TVelJSon::NumberToString(const TJSonNumber* n)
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

// Entries are written compact, with the separator between them and no brackets: 1 and "a" with ",
// " give 1, "a".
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
