#include "appserver/data/SqlText.h"

#include <algorithm>
#include <array>
#include <utility>
#include <deque>

namespace marlox {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsBlank(unsigned char c)
{
    return (c >= 0x09 && c <= 0x0D) || c == ' ';
}
bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
// Letters, digits, '_', '$' and every byte of a multi-byte character continue a word.
bool IsWordChar(unsigned char c)
{
    return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '$' || c >= 0x80;
}
bool IsNameStart(unsigned char c)
{
    return IsAsciiLetter(c) || c == '_';
}
bool IsNameChar(unsigned char c)
{
    return IsAsciiLetter(c) || IsDigit(c) || c == '_';
}
bool IsQuote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}
unsigned char At(std::string_view s, std::size_t i)
{
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// End of the quoted text that starts at s[i] (past the closing quote), or kNone when it never
// closes.
std::size_t QuotedEnd(std::string_view s, std::size_t i, const SqlDialect& dialect)
{
    const char q = s[i];
    const bool escapes = dialect.backslashEscapes && q != '`';
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (escapes && s[j] == '\\') {
            ++j;
            continue;
        }
        if (s[j] != q)
            continue;
        if (j + 1 < s.size() && s[j + 1] == q) {  // doubled quote: still inside
            ++j;
            continue;
        }
        return j + 1;
    }
    return kNone;
}

// A line comment starts with '#', or with "--" before a blank, a control character or the end.
bool LineCommentAt(std::string_view s, std::size_t i)
{
    if (s[i] == '#')
        return true;
    if (s[i] != '-' || At(s, i + 1) != '-')
        return false;
    const unsigned char next = At(s, i + 2);  // 0 past the end, which counts as a control character
    return next <= 0x20 || next == 0x7F;
}

// The comment that starts at s[i] (just past its "/*" or version) ends past the first "*/",
// where `nesting` levels of further comments may lie inside; kNone when it never closes.
std::size_t CommentEnd(std::string_view s, std::size_t i, int nesting)
{
    while (i < s.size()) {
        const char c = s[i++];
        if (nesting > 0 && c == '/' && At(s, i) == '*') {
            i = CommentEnd(s, i + 1, nesting - 1);
            if (i == kNone)
                return kNone;
            continue;
        }
        if (c == '*' && At(s, i) == '/')
            return i + 1;
    }
    return kNone;
}

/// What a "/*" at some place opens.
struct BlockComment {
    bool code = false;     ///< an executable comment: its content is code
    std::size_t next = 0;  ///< where lexing goes on (kNone: a comment that never closes)
};

BlockComment OpenBlockComment(std::string_view s, std::size_t i, const SqlDialect& dialect)
{
    std::size_t p = i + 2;
    bool maria = false;
    if (At(s, p) == '!') {
        p += 1;
    } else if (At(s, p) == 'M' && At(s, p + 1) == '!') {
        p += 2;
        maria = true;
    } else {
        return {false, CommentEnd(s, p, 0)};
    }
    std::size_t digits = 0;
    while (digits < 6 && IsDigit(At(s, p + digits)))
        ++digits;
    if (digits < 5)
        return {true, p};  // no version: code
    unsigned long version = 0;
    for (std::size_t k = 0; k < digits; ++k)
        version = version * 10 + (s[p + k] - '0');
    if (version <= dialect.serverVersion && (maria || version < 50700 || version > 99999))
        return {true, p + digits};
    return {false, CommentEnd(s, p, 1)};
}

/// One token of statement text.
struct Token {
    enum class Type {
        End,
        Error,
        Word,
        Quoted,
        Punct
    };
    Type type = Type::End;
    std::size_t begin = 0, end = 0;
};

/// Splits statement text into tokens past blanks and comments, as MariaDB does.
class Lexer {
public:
    Lexer(std::string_view s, const SqlDialect& dialect) : s_(s), dialect_(dialect)
    {
        // MariaDB drops the ';' and blanks that end a text before it reads it.
        while (end_ > 0 &&
               (s_[end_ - 1] == ';' || IsBlank(static_cast<unsigned char>(s_[end_ - 1]))))
            --end_;
    }

    Token Next()
    {
        for (;;) {
            if (pos_ >= s_.size())
                return {inCode_ ? Token::Type::Error : Token::Type::End, pos_, pos_};
            const unsigned char c = At(s_, pos_);
            if (c ==
                0) {  // the text's last byte (but for ';' and blanks) ends it; any other is an error
                if (pos_ + 1 < end_)
                    return {Token::Type::Error, pos_, pos_};
                ++pos_;
                continue;
            }
            if (IsBlank(c)) {
                ++pos_;
                continue;
            }
            if (LineCommentAt(s_, pos_)) {  // to LF, or to a NUL byte, which is an error
                const std::size_t end = s_.find_first_of(std::string_view("\n\0", 2), pos_ + 1);
                pos_ = end == kNone ? s_.size() : end;
                continue;
            }
            if (c == '/' && At(s_, pos_ + 1) == '*') {
                const BlockComment b = OpenBlockComment(s_, pos_, dialect_);
                if (b.next == kNone)
                    return {Token::Type::Error, pos_, pos_};
                inCode_ = inCode_ || b.code;  // a nested executable comment ends with the outer one
                pos_ = b.next;
                continue;
            }
            if (c == '*' && inCode_ && At(s_, pos_ + 1) == '/') {
                inCode_ = false;
                pos_ += 2;
                continue;
            }
            const std::size_t begin = pos_;
            if (IsQuote(static_cast<char>(c))) {
                const std::size_t end = QuotedEnd(s_, pos_, dialect_);
                if (end == kNone)
                    return {Token::Type::Error, begin, begin};
                pos_ = end;
                return {Token::Type::Quoted, begin, end};
            }
            if (IsWordChar(c)) {
                while (pos_ < s_.size() && IsWordChar(At(s_, pos_)))
                    ++pos_;
                if (pos_ == begin + 1 && At(s_, pos_) == '\'')
                    return Literal(c, begin);
                return {Token::Type::Word, begin, pos_};
            }
            ++pos_;
            return {Token::Type::Punct, begin, pos_};
        }
    }

private:
    // A hex (X'0A') or bit (B'01') literal ends at the next quote and holds only its digits; any
    // other letter before a quote is a word of its own (N'...' is quoted text as usual).
    Token Literal(unsigned char letter, std::size_t begin)
    {
        const bool hex = letter == 'x' || letter == 'X';
        if (!hex && letter != 'b' && letter != 'B')
            return {Token::Type::Word, begin, pos_};
        std::size_t j = pos_ + 1;
        for (;; ++j) {
            const unsigned char d = At(s_, j);
            const bool digit = hex ? IsDigit(d) || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F')
                                   : d == '0' || d == '1';
            if (!digit || j >= s_.size())
                break;
        }
        if (At(s_, j) != '\'' || j >= s_.size())
            return {Token::Type::Error, begin, begin};
        pos_ = j + 1;
        return {Token::Type::Quoted, begin, pos_};
    }

    std::string_view s_;
    SqlDialect dialect_;
    std::size_t pos_ = 0;
    std::size_t end_ = s_.size();  // past the last byte MariaDB reads
    bool inCode_ = false;          // inside an executable comment
};

/// Tokens with look-ahead.
class Tokens {
public:
    Tokens(std::string_view s, const SqlDialect& dialect) : s_(s), lexer_(s, dialect) {}

    const Token& Peek(std::size_t k)
    {
        while (ahead_.size() <= k) {
            const Token t = ahead_.empty() || !Final(ahead_.back()) ? lexer_.Next() : ahead_.back();
            ahead_.push_back(t);
        }
        return ahead_[k];
    }
    Token Take()
    {
        Token t = Peek(0);
        if (!Final(t))
            ahead_.pop_front();
        return t;
    }
    /// The word at k in upper case ("" when no word is there).
    std::string Word(std::size_t k)
    {
        const Token& t = Peek(k);
        if (t.type != Token::Type::Word)
            return {};
        std::string w(s_.substr(t.begin, t.end - t.begin));
        for (char& c : w)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return w;
    }
    bool IsPunct(std::size_t k, char c)
    {
        const Token& t = Peek(k);
        return t.type == Token::Type::Punct && s_[t.begin] == c;
    }

private:
    static bool Final(const Token& t)
    {
        return t.type == Token::Type::End || t.type == Token::Type::Error;
    }
    std::string_view s_;
    Lexer lexer_;
    std::deque<Token> ahead_;
};

template <std::size_t N>
bool OneOf(const std::string& word, const std::array<std::string_view, N>& words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The kind of the statement whose first token is at 0.
SqlKind KindOf(Tokens& t)
{
    if (t.IsPunct(0, '('))
        return SqlKind::Select;
    const std::string k = t.Word(0);
    if (k.empty())
        return SqlKind::Other;
    if (k == "SELECT" || k == "WITH" || k == "VALUES")
        return SqlKind::Select;
    if (k == "INSERT")
        return SqlKind::Insert;
    if (k == "REPLACE")
        return SqlKind::Replace;
    if (k == "UPDATE")
        return SqlKind::Update;
    if (k == "DELETE")
        return SqlKind::Delete;
    if (k == "CALL")
        return SqlKind::Call;
    if (k == "TRUNCATE")
        return SqlKind::Truncate;
    if (k == "KILL")
        return SqlKind::Kill;
    if (k == "PREPARE" || k == "EXECUTE" || k == "DEALLOCATE")
        return SqlKind::DynamicSql;
    if (k == "SET")
        return SqlKind::Set;
    if (k == "SHOW")
        return SqlKind::Show;
    if (k == "GRANT" || k == "REVOKE")
        return SqlKind::Account;
    if (k == "BEGIN")
        return t.Word(1) == "NOT" ? SqlKind::Compound : SqlKind::Transaction;
    static constexpr std::array<std::string_view, 8> kTransaction = {
        "COMMIT", "ROLLBACK", "START", "SAVEPOINT", "RELEASE", "XA", "LOCK", "UNLOCK"};
    if (OneOf(k, kTransaction))
        return SqlKind::Transaction;
    static constexpr std::array<std::string_view, 10> kCompound = {
        "IF", "WHILE", "LOOP", "REPEAT", "CASE", "FOR", "DECLARE", "LEAVE", "ITERATE", "RETURN"};
    if (OneOf(k, kCompound))
        return SqlKind::Compound;

    std::size_t i = 1;
    auto skip = [&](std::initializer_list<std::string_view> words) {
        while (std::find(words.begin(), words.end(), t.Word(i)) != words.end())
            ++i;
    };
    const auto isTable = [&](std::size_t j) {
        return t.Word(j) == "TABLE" || t.Word(j) == "TABLES";
    };
    const auto isAccount = [&](std::size_t j) {
        return t.Word(j) == "USER" || t.Word(j) == "ROLE";
    };
    if (k == "ALTER") {
        skip({"ONLINE", "IGNORE"});
        if (t.Word(i) == "TABLE")
            return SqlKind::AlterTable;
        return t.Word(i) == "USER" ? SqlKind::Account : SqlKind::Other;
    }
    if (k == "CREATE") {
        if (t.Word(1) == "OR" && t.Word(2) == "REPLACE")
            i = 3;
        if (t.Word(i) == "TEMPORARY")
            return t.Word(i + 1) == "TABLE" ? SqlKind::CreateTemporaryTable : SqlKind::Other;
        if (t.Word(i) == "TABLE")
            return SqlKind::CreateTable;
        if (isAccount(i))
            return SqlKind::Account;
        skip({"ONLINE", "OFFLINE"});
        skip({"UNIQUE", "FULLTEXT", "SPATIAL"});
        return t.Word(i) == "INDEX" ? SqlKind::CreateIndex : SqlKind::Other;
    }
    if (k == "DROP") {
        if (t.Word(1) == "TEMPORARY")
            return isTable(2) ? SqlKind::DropTemporaryTable : SqlKind::Other;
        if (isTable(1))
            return SqlKind::DropTable;
        if (isAccount(1))
            return SqlKind::Account;
        if (t.Word(1) == "PREPARE")
            return SqlKind::DynamicSql;
        skip({"ONLINE", "OFFLINE"});
        return t.Word(i) == "INDEX" ? SqlKind::DropIndex : SqlKind::Other;
    }
    if (k == "RENAME") {
        if (isTable(1))
            return SqlKind::RenameTable;
        return t.Word(1) == "USER" ? SqlKind::Account : SqlKind::Other;
    }
    if (t.IsPunct(1, ':'))  // a label: "name: BEGIN ... END", "name: LOOP ..."
        return SqlKind::Compound;
    return SqlKind::Other;
}

}  // namespace

SqlStatementInfo ClassifyStatement(std::string_view sql, const SqlDialect& dialect)
{
    SqlStatementInfo info;
    Tokens t(sql, dialect);
    // SET STATEMENT var = value, ... FOR <statement>: the inner statement tells the kind.
    while (t.Word(0) == "SET" && t.Word(1) == "STATEMENT") {
        info.setStatement = true;
        int depth = 0;
        for (;;) {
            const Token& next = t.Peek(0);
            if (next.type == Token::Type::End || next.type == Token::Type::Error)
                break;
            if (t.IsPunct(0, '('))
                ++depth;
            else if (t.IsPunct(0, ')'))
                --depth;
            const bool isFor = depth == 0 && t.Word(0) == "FOR";
            t.Take();
            if (isFor)
                break;
        }
    }
    const Token& first = t.Peek(0);
    if (first.type == Token::Type::Error) {
        info.kind = SqlKind::Unreadable;
        return info;
    }
    if (first.type == Token::Type::End) {
        info.kind = info.setStatement ? SqlKind::Unreadable : SqlKind::Empty;
        return info;
    }
    info.keyword = t.Word(0);
    if (info.keyword.empty())
        info.keyword = std::string(sql.substr(first.begin, first.end - first.begin));
    info.kind = KindOf(t);

    // The rest must lex, and after a ';' only further ';' may follow (compound statements hold
    // theirs inside).
    bool ended = false;
    for (;;) {
        const std::string word = t.Word(0);
        if ((word == "DATA" || word == "INDEX") && t.Word(1) == "DIRECTORY")
            info.placesFiles = true;
        const Token next = t.Take();
        // MariaDB takes a NUL byte after a statement's ';' for the end of the text and runs the
        // statement; whatever follows the NUL is never read.
        if (next.type == Token::Type::Error && ended && next.begin < sql.size() &&
            sql[next.begin] == '\0')
            return info;
        if (next.type == Token::Type::Error) {
            info.kind = SqlKind::Unreadable;
            return info;
        }
        if (next.type == Token::Type::End)
            return info;
        const bool semicolon = next.type == Token::Type::Punct && sql[next.begin] == ';';
        if (ended && !semicolon && info.kind != SqlKind::Compound)
            info.kind = SqlKind::Several;
        ended = ended || semicolon;
    }
}

bool StatementAllowed(const SqlStatementInfo& statement, bool inTransaction)
{
    if (statement.setStatement || statement.placesFiles)
        return false;
    switch (statement.kind) {
    case SqlKind::Empty:  // nothing runs; the database answers it
    case SqlKind::Select:
    case SqlKind::Insert:
    case SqlKind::Replace:
    case SqlKind::Update:
    case SqlKind::Delete:
    case SqlKind::Call:
    case SqlKind::CreateTemporaryTable:
    case SqlKind::DropTemporaryTable:
        return true;
    case SqlKind::Truncate:
    case SqlKind::AlterTable:
    case SqlKind::CreateTable:
    case SqlKind::DropTable:
    case SqlKind::RenameTable:
    case SqlKind::CreateIndex:
    case SqlKind::DropIndex:
        return !inTransaction;
    default:
        return false;
    }
}

namespace {

// The code point of the UTF-8 character at sql[i], and how many bytes it takes (at least one).
std::pair<char32_t, std::size_t> Utf8At(std::string_view sql, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(sql[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    std::size_t n = 1;
    for (; n < length && i + n < sql.size(); ++n) {
        const auto next = static_cast<unsigned char>(sql[i + n]);
        if ((next & 0xC0) != 0x80)
            break;
        code = (code << 6) | (next & 0x3F);
    }
    return {code, n};
}

// Whether a character beyond ASCII may fold onto a Latin letter under MariaDB's collations:
// the Latin letters with marks, the dotted and dotless i, the Kelvin and Angstrom signs and the
// full-width Latin letters. Chinese text never does.
bool MayFoldOntoALatinLetter(char32_t c)
{
    return (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF) ||
           c == 0x212A || c == 0x212B || (c >= 0xFF21 && c <= 0xFF3A) ||
           (c >= 0xFF41 && c <= 0xFF5A);
}

}  // namespace

bool NamesProcessList(std::string_view sql)
{
    // MariaDB compares names under a collation that folds many letters beyond ASCII onto ASCII
    // ones (U+0130 onto I, accented letters onto their base ...): such a character stands in for
    // any letter of the name here.
    static constexpr std::string_view kList = "PROCESSLIST";
    auto matchesAt = [&](std::size_t i) {
        for (const char letter : kList) {
            if (i >= sql.size())
                return false;
            const auto c = static_cast<unsigned char>(sql[i]);
            if (c >= 0x80) {
                const auto [code, length] = Utf8At(sql, i);
                if (!MayFoldOntoALatinLetter(code))
                    return false;
                i += length;
                continue;
            }
            if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c)) !=
                letter)
                return false;
            ++i;
        }
        return true;
    };
    for (std::size_t i = 0; i < sql.size(); ++i)
        if (matchesAt(i))
            return true;
    return false;
}

namespace {

// Words a query may put before '(' without touching the session: the keywords that open a
// parenthesis, and the built-in functions that only compute. A stored function may do anything,
// and so may the built-ins left out here (GET_LOCK, LAST_INSERT_ID(expr), RAND, SLEEP ...).
constexpr std::array<std::string_view, 225> kPureBeforeParenthesis = {
    // keywords and type names
    "AGAINST", "ALL", "AND", "ANY", "AS", "BETWEEN", "BINARY", "BY", "CASE", "CHAR", "CROSS",
    "DATE", "DATETIME", "DEC", "DECIMAL", "DISTINCT", "DIV", "DOUBLE", "ELSE", "EXCEPT", "EXISTS",
    "FLOAT", "FROM", "HAVING", "IN", "INNER", "INT", "INTEGER", "INTERSECT", "IS", "JOIN", "LIKE",
    "MATCH", "NATURAL", "NCHAR", "NOT", "NUMERIC", "ON", "OR", "OUTER", "OVER", "PARTITION",
    "REGEXP", "RLIKE", "ROW", "SELECT", "SIGNED", "SOME", "STRAIGHT_JOIN", "THEN", "TIME",
    "TIMESTAMP", "UNION", "UNSIGNED", "USING", "VALUES", "VARCHAR", "WHEN", "WHERE", "WITH", "XOR",
    // aggregates and window functions
    "AVG", "BIT_AND", "BIT_OR", "BIT_XOR", "COUNT", "CUME_DIST", "DENSE_RANK", "FIRST_VALUE",
    "GROUP_CONCAT", "LAG", "LAST_VALUE", "LEAD", "MAX", "MIN", "NTH_VALUE", "NTILE", "PERCENT_RANK",
    "RANK", "ROW_NUMBER", "STD", "STDDEV", "STDDEV_POP", "STDDEV_SAMP", "SUM", "VARIANCE",
    "VAR_POP", "VAR_SAMP",
    // control flow and comparison
    "COALESCE", "GREATEST", "IF", "IFNULL", "INTERVAL", "ISNULL", "LEAST", "NULLIF", "NVL",
    // text
    "ASCII", "BIN", "BIT_LENGTH", "CAST", "CHARACTER_LENGTH", "CHAR_LENGTH", "CONCAT", "CONCAT_WS",
    "CONV", "CONVERT", "CRC32", "ELT", "FIELD", "FIND_IN_SET", "FORMAT", "FROM_BASE64", "HEX",
    "INSERT", "INSTR", "LCASE", "LEFT", "LENGTH", "LOCATE", "LOWER", "LPAD", "LTRIM", "MD5", "MID",
    "OCT", "OCTET_LENGTH", "ORD", "POSITION", "QUOTE", "REPEAT", "REPLACE", "REVERSE", "RIGHT",
    "RPAD", "RTRIM", "SHA1", "SHA2", "SOUNDEX", "SPACE", "STRCMP", "SUBSTR", "SUBSTRING",
    "SUBSTRING_INDEX", "TO_BASE64", "TRIM", "UCASE", "UNHEX", "UPPER",
    // numbers
    "ABS", "CEIL", "CEILING", "EXP", "FLOOR", "LN", "LOG", "LOG10", "LOG2", "MOD", "PI", "POW",
    "POWER", "ROUND", "SIGN", "SQRT", "TRUNCATE",
    // dates and times
    "ADDDATE", "ADDTIME", "CONVERT_TZ", "CURDATE", "CURRENT_DATE", "CURRENT_TIME",
    "CURRENT_TIMESTAMP", "CURTIME", "DATEDIFF", "DATE_ADD", "DATE_FORMAT", "DATE_SUB", "DAY",
    "DAYNAME", "DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR", "EXTRACT", "FROM_DAYS", "FROM_UNIXTIME",
    "HOUR", "LAST_DAY", "LOCALTIME", "LOCALTIMESTAMP", "MAKEDATE", "MAKETIME", "MICROSECOND",
    "MINUTE", "MONTH", "MONTHNAME", "NOW", "QUARTER", "SECOND", "SEC_TO_TIME", "STR_TO_DATE",
    "SUBDATE", "SUBTIME", "SYSDATE", "TIMEDIFF", "TIMESTAMPADD", "TIMESTAMPDIFF", "TIME_FORMAT",
    "TIME_TO_SEC", "TO_DAYS", "TO_SECONDS", "UNIX_TIMESTAMP", "UTC_DATE", "UTC_TIME",
    "UTC_TIMESTAMP", "WEEK", "WEEKDAY", "WEEKOFYEAR", "YEAR", "YEARWEEK",
    // the session's own names, read only
    "CURRENT_ROLE", "CURRENT_USER", "DATABASE", "SCHEMA", "VERSION"};

}  // namespace

bool LeavesSessionUnchanged(std::string_view sql, const SqlDialect& dialect)
{
    const SqlStatementInfo info = ClassifyStatement(sql, dialect);
    if (info.kind != SqlKind::Select || info.setStatement)
        return false;
    Tokens t(sql, dialect);
    bool afterDot = false;  // the previous token was '.': a qualified name
    for (;;) {
        const Token token = t.Take();
        if (token.type == Token::Type::End)
            return true;
        if (token.type == Token::Type::Error)
            return false;
        if (token.type == Token::Type::Punct) {
            // '@' names a variable (assigned with ":=" or INTO), ':' starts an assignment.
            const char c = sql[token.begin];
            if (c == '@' || c == ':')
                return false;
            afterDot = c == '.';
            continue;
        }
        const bool call = t.IsPunct(0, '(');
        if (token.type == Token::Type::Quoted) {
            if (call)
                return false;  // a quoted name called: a stored function
            afterDot = false;
            continue;
        }
        std::string word(sql.substr(token.begin, token.end - token.begin));
        for (char& c : word)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        // INTO writes variables or files; NEXT VALUE FOR moves a sequence and the session's
        // record of it.
        if (word == "INTO" || word == "NEXT")
            return false;
        if (call && (afterDot || !OneOf(word, kPureBeforeParenthesis)))
            return false;
        afterDot = false;
    }
}

bool LocksRowsForWrite(std::string_view sql, const SqlDialect& dialect)
{
    Tokens t(sql, dialect);
    for (;;) {
        const Token& token = t.Peek(0);
        if (token.type == Token::Type::End || token.type == Token::Type::Error)
            return false;
        if (t.Word(0) == "FOR" && t.Word(1) == "UPDATE")
            return true;
        t.Take();
    }
}

namespace {

// Whether the text holds anything but blanks and comments.
bool HasContent(std::string_view sql, const SqlDialect& dialect)
{
    return Lexer(sql, dialect).Next().type != Token::Type::End;
}

std::string TrimStatement(std::string_view line)
{
    std::size_t b = 0, e = line.size();
    while (b < e && IsBlank(static_cast<unsigned char>(line[b])))
        ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(line[e - 1])))
        --e;
    if (e > b && line[e - 1] == ';') {
        --e;
        while (e > b && IsBlank(static_cast<unsigned char>(line[e - 1])))
            --e;
    }
    return std::string(line.substr(b, e - b));
}

}  // namespace

std::vector<std::string> SplitBatchLines(std::string_view batch, const SqlDialect& dialect)
{
    std::vector<std::string> out;
    std::size_t start = 0, i = 0;
    bool inCode = false;  // inside an executable comment, whose line breaks stay inside
    auto cut = [&](std::size_t end) {
        std::string_view line = batch.substr(start, end - start);
        if (!HasContent(line, dialect))
            return;
        std::string statement = TrimStatement(line);
        if (!statement.empty())
            out.push_back(std::move(statement));  // a lone ";" is no statement
    };
    while (i < batch.size()) {
        const char c = batch[i];
        if (IsQuote(c)) {
            const std::size_t end = QuotedEnd(batch, i, dialect);
            i = end == kNone ? batch.size() : end;
            continue;
        }
        if (LineCommentAt(batch, i)) {  // a line comment ends with its line, CR or LF
            const std::size_t end = batch.find_first_of("\r\n", i);
            i = end == kNone ? batch.size() : end;
            continue;
        }
        if (c == '/' && At(batch, i + 1) == '*') {
            const BlockComment b = OpenBlockComment(batch, i, dialect);
            inCode = inCode || b.code;
            i = b.next == kNone ? batch.size() : b.next;
            continue;
        }
        if (c == '*' && inCode && At(batch, i + 1) == '/') {
            inCode = false;
            i += 2;
            continue;
        }
        if ((c == '\r' || c == '\n') && !inCode) {
            cut(i);
            i += (c == '\r' && At(batch, i + 1) == '\n') ? 2 : 1;
            start = i;
            continue;
        }
        ++i;
    }
    cut(batch.size());
    return out;
}

PlaceholderSql ReplaceNamedParameters(std::string_view sql, const SqlDialect& dialect)
{
    PlaceholderSql out;
    std::size_t copied = 0;  // the text before this is in out.text
    bool inCode = false;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        std::size_t next = i;
        if (IsQuote(c)) {
            next = QuotedEnd(sql, i, dialect);
        } else if (LineCommentAt(sql, i)) {
            next = sql.find('\n', i);
        } else if (c == '/' && At(sql, i + 1) == '*') {
            const BlockComment b = OpenBlockComment(sql, i, dialect);
            inCode = inCode || b.code;
            next = b.next;
        } else if (c == '*' && inCode && At(sql, i + 1) == '/') {
            inCode = false;
            next = i + 2;
        }
        if (next == kNone)
            next = sql.size();
        if (next != i) {
            i = next;
            continue;
        }
        if (c == ':' && IsNameStart(At(sql, i + 1))) {
            std::size_t j = i + 1;
            while (j < sql.size() && IsNameChar(At(sql, j)))
                ++j;
            if (out.names.empty())
                out.text.reserve(sql.size());
            out.names.emplace_back(sql.substr(i + 1, j - i - 1));
            out.text.append(sql.substr(copied, i - copied));
            out.text += '?';
            copied = j;
            i = j;
            continue;
        }
        ++i;
    }
    if (!out.names.empty())
        out.text.append(sql.substr(copied));
    return out;
}

}  // namespace marlox
