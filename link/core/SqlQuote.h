#pragma once
// Putting values and names into SQL text.
//
// Every value that SQL text carries goes through these helpers. They are correct for a MariaDB
// session with NO_BACKSLASH_ESCAPES (the application server runs every session so): a quote is
// doubled, and a backslash is an ordinary character.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/core/DateTime.h"

namespace marlox {

/// A value or name that cannot go into SQL text: a NUL character, a bad identifier, an order
/// or operator that is not one of the allowed forms. what() says which.
class ESqlTextError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// The text as an SQL string literal: in single quotes, every ' doubled. Throws ESqlTextError
/// for a NUL character.
std::string SqlQuote(std::string_view value);

/// An integer as SQL text.
std::string SqlNumber(std::int64_t value);

/// A date-time as an SQL literal 'yyyy-mm-dd hh:nn:ss.zzz'. Throws ESqlTextError for a value
/// outside the years 1 to 9999.
std::string SqlDateTime(TDateTime value);

/// How a LIKE pattern matches the text it is built from.
enum class TLikeMatch {
    Exact,     ///< the whole value
    Prefix,    ///< values that begin with the text
    Suffix,    ///< values that end with the text
    Contains,  ///< values that hold the text anywhere
};

/// A LIKE operand that matches `value` literally as `match` says: % and _ (and the escape
/// character !) in the value are escaped, the wildcards of the match added, the whole quoted
/// and followed by " ESCAPE '!'". Use it as: column LIKE <result>. Throws as SqlQuote.
std::string SqlQuoteLike(std::string_view value, TLikeMatch match);

/// Whether the name is a plain identifier: a letter, then at most 63 letters, digits or "_".
bool IsSqlIdentifier(std::string_view name) noexcept;

/// The identifier in back quotes. Throws ESqlTextError when it is no plain identifier.
std::string SqlIdentifier(std::string_view name);

}  // namespace marlox
