/*
 * Turns values and names into SQL text. String literals get doubled quotes, and LIKE operands
 * escape their wildcards with '!' before going through the same quoting. Identifiers must pass a
 * letter-first whitelist before they are back-quoted. Every string path refuses a NUL byte by
 * throwing ESqlTextError.
 */
#include "link/core/SqlQuote.h"

#include <cstdio>

namespace marlox {
namespace {

// A literal '!' in a value is itself escaped, so "a!b" becomes "a!!b" in the pattern.
constexpr char kLikeEscape = '!';

void RefuseNul(std::string_view value)
{
    if (value.find('\0') != std::string_view::npos)
        throw ESqlTextError("a NUL character cannot go into SQL text");
}

bool IsAsciiLetter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string SqlQuote(std::string_view value)
{
    RefuseNul(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string SqlNumber(std::int64_t value)
{
    return std::to_string(value);
}

std::string SqlDateTime(TDateTime value)
{
    const auto parts = TryDecodeDateTime(value);
    if (!parts)
        throw ESqlTextError("the date-time lies outside the years 1 to 9999");
    char text[32];
    // With a four-digit year the literal has 25 characters including its quotes, well inside the
    // buffer.
    std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d.%03d'", parts->year,
                  parts->month, parts->day, parts->hour, parts->minute, parts->second,
                  parts->millisecond);
    return text;
}

std::string SqlQuoteLike(std::string_view value, TLikeMatch match)
{
    RefuseNul(value);
    std::string pattern;
    pattern.reserve(value.size() + 4);
    // For example, "50%" with Prefix gives the pattern "50!%%", returned as '50!%%' ESCAPE '!'.
    if (match == TLikeMatch::Suffix || match == TLikeMatch::Contains)
        pattern += '%';
    for (char c : value) {
        if (c == '%' || c == '_' || c == kLikeEscape)
            pattern += kLikeEscape;
        pattern += c;
    }
    if (match == TLikeMatch::Prefix || match == TLikeMatch::Contains)
        pattern += '%';
    return SqlQuote(pattern) + " ESCAPE '" + kLikeEscape + "'";
}

bool IsSqlIdentifier(std::string_view name) noexcept
{
    // Only names of the form letter, then letters, digits or '_' pass. As a result, the back
    // quotes added by SqlIdentifier never need escaping.
    if (name.empty() || name.size() > 64 || !IsAsciiLetter(name.front()))
        return false;
    for (char c : name)
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '_')
            return false;
    return true;
}

std::string SqlIdentifier(std::string_view name)
{
    if (!IsSqlIdentifier(name))
        throw ESqlTextError("'" + std::string(name.substr(0, 80)) +
                            "' is no plain identifier (a letter, then letters, digits or _)");
    std::string quoted(1, '`');
    quoted.append(name).push_back('`');
    return quoted;
}

}  // namespace marlox
