#include "link/json/VelJSonTokener.h"

#include <cstring>

#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"
#include "link/json/JSonText.h"
#include "link/json/VelJSon.h"

namespace marlox {
namespace {

// Every control byte and the space count as blank. 0 is excluded, so the end marker reaches the
// caller.
constexpr bool IsBlankByte(char c) noexcept
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 32;
}

/// Bytes that end an unquoted token besides those below 0x20.
constexpr bool EndsToken(char c) noexcept
{
    // A space does not end a token, so "a b," yields the token "a b"; only these bytes and control
    // bytes end one.
    switch (c) {
    case ',':
    case ':':
    case ']':
    case '}':
    case '/':
    case '\\':
    case '"':
    case '[':
    case '{':
    case ';':
    case '=':
    case '#':
        return true;
    default:
        return static_cast<unsigned char>(c) < 0x20;
    }
}

/// Four hexadecimal digits as a 16-bit code unit; -1 when one is not a digit.
int HexUnit(std::string_view four) noexcept
{
    // Reads the digits high to low: "00e9" gives 233. Any byte that is not a hex digit gives -1.
    int unit = 0;
    for (char c : four) {
        const int digit = TVelJSonTokener::dehexchar(c);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

/// Number typing of an unquoted token that begins with a digit, ".", "-" or "+".
JsonValuePtr TypeNumber(std::string_view token)
{
    // Takes the hex path only with at least one digit after "0x". A token such as "0x1G" drops to
    // the decimal tries below.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        const std::string_view digits = token.substr(2);
        std::uint64_t value = 0;
        bool hex = true;
        for (char c : digits) {
            const int d = TVelJSonTokener::dehexchar(c);
            if (d < 0) {
                hex = false;
                break;
            }
            value = value * 16U + static_cast<unsigned>(d);
        }
        if (hex) {
            // Up to 8 digits fill a 32-bit integer (two's complement); longer ones a 64-bit one.
            if (digits.size() <= 8)
                return MakeJSon<TJSonInteger>(detail::Low32(static_cast<std::int64_t>(value)));
            return MakeJSon<TJSonInt64>(static_cast<std::int64_t>(value));
        }
    }
    // Without a ".", the token is tried as a 32-bit integer, then a 64-bit one: "42" gives
    // TJSonInteger and "3000000000" gives TJSonInt64. Everything else is tried as a double, and a
    // token no conversion accepts stays a string.
    if (token.find('.') == std::string_view::npos) {
        std::int32_t i32 = 0;
        if (detail::TryTextToInt32(token, i32))
            return MakeJSon<TJSonInteger>(i32);
        std::int64_t i64 = 0;
        if (detail::TryTextToInt64(token, i64))
            return MakeJSon<TJSonInt64>(i64);
    }
    double d = 0;
    if (detail::TryTextToFloat(token, d))
        return MakeJSon<TJSonDouble>(d);
    return MakeJSon<TJSonString>(std::string(token));
}

}  // namespace

char TVelJSonTokener::next(char c)
{
    const char n = next();
    if (n != c)
        throw syntaxError(std::string("Expected ") + c + " and instead saw " + n + ".");
    return n;
}

std::string TVelJSonTokener::next(std::size_t n)
{
    // Counts the bytes from the cursor to the end. With 10 bytes and myIndex 8 this is 3, so
    // next(3) succeeds and next(4) throws.
    const std::size_t left = myIndex <= mySource.size() ? mySource.size() - myIndex + 1 : 0;
    if (n > left)
        throw syntaxError("Substring bounds error");
    std::string out = mySource.substr(myIndex - 1, n);
    myIndex += n;
    return out;
}

char TVelJSonTokener::nextClean()
{
    for (;;) {
        const char c = next();
        // A "/" that starts no comment is put back and returned as itself.
        if (c == '/') {
            const char c2 = next();
            if (c2 == '*') {
                for (;;) {
                    const char k = next();
                    if (k == 0)
                        throw syntaxError("Unclosed comment.");
                    if (k == '*') {
                        if (next() == '/')
                            break;
                        back();
                    }
                }
                continue;
            }
            if (c2 == '/') {
                char k;
                // A line comment ends at CR, LF or the end of text. The line break is consumed
                // here and its pair, if any, is skipped as blank.
                do
                    k = next();
                while (k != '\n' && k != '\r' && k != 0);
                continue;
            }
            back();
            return '/';
        }
        if (c == '#') {
            char k;
            do
                k = next();
            while (k != '\n' && k != '\r' && k != 0);
            continue;
        }
        if (IsBlankByte(c))
            continue;
        return c;
    }
}

void TVelJSonTokener::appendCodeUnit(std::string& out, unsigned unit)
{
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high half directly followed by "\u" and a low half is one character.
        const std::size_t at = myIndex - 1;  // 0-based position of the byte after the escape
        if (at + 6 <= mySource.size() && mySource[at] == '\\' && mySource[at + 1] == 'u') {
            const int low = HexUnit(std::string_view(mySource).substr(at + 2, 4));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
                myIndex += 6;
            }
        }
    }
    // An unpaired half is no character: it becomes U+FFFD in UTF-8 output.
    const bool lone = cp >= 0xD800 && cp <= 0xDFFF;
    const int codePage = JSonCodePage();
    if (codePage == static_cast<int>(kCodePageUtf8)) {
        detail::AppendUtf8(out, lone ? char32_t(0xFFFD) : cp);
        return;
    }
    // Another code page: a character it lacks becomes its replacement character "?".
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    // Any other character is encoded as UTF-8 first, then converted to the JSON code page.
    std::string utf8;
    detail::AppendUtf8(utf8, cp);
    if (lone)
        out += '?';
    else if (auto bytes = TryToCodePage(utf8, static_cast<unsigned>(codePage)))
        out += *bytes;
    else
        out += '?';
}

std::string TVelJSonTokener::nextString(char quote)
{
    std::string out;
    const char* const data = mySource.data();
    const std::size_t size = mySource.size();
    for (;;) {
        // Copy the run of ordinary bytes at once.
        std::size_t pos = myIndex - 1;
        const std::size_t start = pos;
        while (pos < size) {
            const char c = data[pos];
            if (c == quote || c == '\\' || c == '\r' || c == '\n' || c == 0)
                break;
            ++pos;
        }
        out.append(data + start, pos - start);
        // The cursor now points at the byte that stopped the run, so next() below reads it.
        myIndex = pos + 1;

        const char c = next();
        // Reaching the end, or a 0 byte, before the closing quote means the string is not
        // terminated.
        if (c == 0)
            throw syntaxError("Invalid json syntax.");
        if (c == quote)
            return out;
        if (c == '\r' || c == '\n')
            continue;  // raw line breaks inside a string are dropped
        // An unknown escape keeps its byte, so \", \\, \/ and \' give the quote, the backslash and
        // the slash.
        const char e = next();
        switch (e) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            const std::string four = next(std::size_t{4});
            const int unit = HexUnit(four);
            if (unit < 0)
                throw EConvertError("'$" + four + "' is not a valid integer value");
            appendCodeUnit(out, static_cast<unsigned>(unit));
            break;
        }
        default:
            out += e;
        }
    }
}

JsonValuePtr TVelJSonTokener::nextValue()
{
    const char c = nextClean();
    // Either quote opens a string, and only the same quote closes it.
    if (c == '"' || c == '\'')
        return MakeJSon<TJSonString>(nextString(c));
    if (c == '{') {
        // back() leaves the "{" or "[" for the reader, which checks it first.
        back();
        return MakeJSon<TVelJSon>(*this);
    }
    if (c == '[') {
        back();
        return MakeJSon<TVelJSonArray>(*this);
    }

    back();
    const std::size_t start = myIndex - 1;
    std::size_t pos = start;
    while (pos < mySource.size() && !EndsToken(mySource[pos]))
        ++pos;
    myIndex = pos + 1;
    const std::string_view token =
        TrimControls(std::string_view(mySource).substr(start, pos - start));
    // A token that is empty after trimming, as in {"a":}, gives this error.
    if (token.empty())
        throw syntaxError("Missing value.");
    // SameText makes the keywords case-insensitive, so "TRUE" and "Null" match. These three return
    // the shared values.
    if (SameText(token, "true"))
        return JsonValuePtr(TJSonBoolean::True());
    if (SameText(token, "false"))
        return JsonValuePtr(TJSonBoolean::False());
    if (SameText(token, "null"))
        return JsonValuePtr(TJSonNull::shared());
    const char first = token.front();
    // A token that starts like a number goes to TypeNumber, which may still return a string. Any
    // other token, as in {a:b}, is a string.
    if ((first >= '0' && first <= '9') || first == '.' || first == '-' || first == '+')
        return TypeNumber(token);
    return MakeJSon<TJSonString>(std::string(token));
}

std::string TVelJSonTokener::nextTo(char d)
{
    std::string out;
    for (;;) {
        const char c = next();
        // Stops at `d`, a line break or the end. Any stopping byte other than the end is left
        // unread for the caller.
        if (c == d || c == 0 || c == '\n' || c == '\r') {
            if (c != 0)
                back();
            return std::string(TrimControls(out));
        }
        out += c;
    }
}

char TVelJSonTokener::nextTo(std::string_view delimiters)
{
    std::string out;
    for (;;) {
        const char c = next();
        if (c == 0 || c == '\n' || c == '\r' || delimiters.find(c) != std::string_view::npos) {
            if (c != 0)
                back();
            const std::string_view trimmed = TrimControls(out);
            // Returns only the first byte of the trimmed text, or 0 when that text is empty.
            return trimmed.empty() ? char(0) : trimmed.front();
        }
        out += c;
    }
}

char TVelJSonTokener::skipTo(char _to)
{
    const std::size_t start = myIndex;
    for (;;) {
        const char c = next();
        // The search ends only on a 0 with the cursor beyond size+1. The cursor then returns to
        // its start, so a failed skip consumes nothing.
        if (c == 0 && myIndex > mySource.size() + 1) {
            myIndex = start;
            return 0;
        }
        if (c == _to) {
            back();
            return c;
        }
    }
}

void TVelJSonTokener::skipPast(std::string_view _to)
{
    const std::size_t from = myIndex - 1;
    const std::size_t at = from <= mySource.size() ? mySource.find(_to, from) : std::string::npos;
    // On "ab--cd" from the start, skipPast("--") finds position 2 and sets myIndex to 5, so "c" is
    // read next. With no match, the cursor moves to the end.
    myIndex = at == std::string::npos ? mySource.size() + 1 : at + _to.size() + 1;
}

ParseException TVelJSonTokener::syntaxError(std::string_view _message) const
{
    // The message repeats the whole source and up to 10 bytes from the cursor; the exception also
    // carries the 1-based position.
    const std::size_t from = std::min(myIndex - 1, mySource.size());
    std::string text(_message);
    text += toString();
    text += " syntax error : ";
    text.append(mySource, from, 10);
    return ParseException(text, myIndex);
}

std::string TVelJSonTokener::toString() const
{
    return " at character " + std::to_string(myIndex) + " of " + mySource;
}

int TVelJSonTokener::dehexchar(char c) noexcept
{
    return HexValue(c);
}

std::string TVelJSonTokener::unescape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // URL-form decoding: "+" becomes a space and "%" with two hex digits becomes one byte, so
        // "a%2Bb+c" gives "a+b c". A "%" without two digits stays as it is.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && dehexchar(s[i + 1]) >= 0 &&
                   dehexchar(s[i + 2]) >= 0) {
            out += static_cast<char>(dehexchar(s[i + 1]) * 16 + dehexchar(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace marlox
