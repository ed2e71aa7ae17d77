#pragma once
// The JSON reader: a cursor over one text that yields bytes, cleaned bytes, strings and values.
//
// The reader is lenient: besides strict JSON it takes single-quoted strings, unquoted words,
// "/* */", "//" and "#" comments, "=" and "=>" between key and value, ";" between members and
// trailing separators. It never reads outside its text; at the end it yields the end mark 0.
// Nesting deeper than `kMaxJSonNesting` fails with a ParseException instead of exhausting the stack.

#include <cstddef>
#include <string>
#include <string_view>

#include "link/json/JSonValues.h"

namespace marlox {

/// Deepest nesting of objects and arrays the reader accepts.
inline constexpr int kMaxJSonNesting = 256;

class TVelJSonTokener : public TVelJSonAbstractObject {
public:
    /// A cursor at position 1 over `s`.
    explicit TVelJSonTokener(std::string s) noexcept : mySource(std::move(s)) {}
    explicit TVelJSonTokener(std::string_view s) : mySource(s) {}
    explicit TVelJSonTokener(const char* s) : mySource(s ? s : "") {}

    /// True while the cursor is at most one past the last byte.
    bool more() const noexcept { return myIndex <= mySource.size() + 1; }
    /// The byte at the cursor, advancing; the end mark 0 past the last byte.
    char next() noexcept
    {
        if (myIndex <= mySource.size())
            return mySource[myIndex++ - 1];
        if (myIndex == mySource.size() + 1)
            ++myIndex;
        return 0;
    }
    /// Steps back one position (never before the first byte).
    void back() noexcept
    {
        if (myIndex > 1)
            --myIndex;
    }
    /// Reads one byte; throws ParseException "Expected c and instead saw x." when it is another.
    char next(char c);
    /// The next `n` bytes; throws ParseException "Substring bounds error" when fewer are left.
    std::string next(std::size_t n);
    /// The next byte that is neither blank (1..32) nor inside a comment; 0 at the end.
    /// Throws ParseException "Unclosed comment." for a "/*" without its end.
    char nextClean();
    /// The text of a quoted string whose opening `quote` was just read, escapes resolved.
    /// Throws ParseException "Invalid json syntax." when the text ends inside it.
    std::string nextString(char quote);
    /// The next value: a string, number, true/false/null, object or array. Throws ParseException.
    JsonValuePtr nextValue();
    /// The bytes up to `d`, CR, LF or the end, trimmed; the stopping byte stays unread.
    std::string nextTo(char d);
    /// As nextTo(d) with any byte of `delimiters` as a stop; the first byte of the trimmed
    /// text, or 0 when it is empty.
    char nextTo(std::string_view delimiters);
    /// Moves to the next byte `_to` and returns it; at the end restores the cursor and returns 0.
    char skipTo(char _to);
    /// Moves just past the next occurrence of `_to`; without one, to the end.
    void skipPast(std::string_view _to);
    /// A ParseException (not thrown) for `_message` at the cursor, naming the source and an excerpt.
    ParseException syntaxError(std::string_view _message) const;
    /// " at character <index> of <source>".
    std::string toString() const override;
    std::string_view ClassName() const noexcept override { return "TVelJSonTokener"; }

    /// Value of a hexadecimal digit, -1 for any other byte.
    static int dehexchar(char c) noexcept;
    /// URL-style decoding: "+" is a space, "%hh" a byte; anything else stays.
    static std::string unescape(std::string_view s);

    /// 1-based position of the next byte to read.
    std::size_t myIndex = 1;
    /// The whole text.
    std::string mySource;

private:
    friend class TVelJSon;
    friend class TVelJSonArray;
    /// Objects and arrays currently open.
    int myDepth = 0;
    void appendCodeUnit(std::string& out, unsigned unit);
};

}  // namespace marlox
