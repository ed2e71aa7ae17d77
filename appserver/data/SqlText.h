#pragma once
// Reading the client's SQL text the way MariaDB reads it: batch lines, named parameters and the
// kind of statement a text holds.
//
// The lexer follows MariaDB's own rules, so that what it finds is what the database runs:
//   - blanks are TAB, LF, VT, FF, CR and space; any other control character is a token;
//   - '#' starts a comment, and so does "--" before a blank, a control character or the end of
//     the text; both run to the next LF (a CR does not end them);
//   - "/*" starts a comment that ends at the first "*/" (no nesting);
//   - "/*!" and "/*M!" start an executable comment: its content is code up to the next "*/".
//     Followed by five or six digits it holds a version: a higher version than the server's,
//     and 50700 to 99999 behind "/*!", make it a comment that may hold one nested comment;
//   - '...', "..." and `...` are quoted, a doubled quote stays inside; a backslash escapes the
//     next character inside '...' and "..." only where the session allows it (the sessions run
//     with NO_BACKSLASH_ESCAPES);
//   - X'..' and B'..' hold hex and binary digits up to the next quote;
//   - a NUL byte outside quoted text and comments (but as the text's last byte, which ends it),
//     an unclosed quote and an unclosed comment make the text unreadable.
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// What the lexer must know of the session that runs the text.
struct SqlDialect {
    /// The server's version as MariaDB writes it in versioned comments (10.11.19: 101119).
    unsigned long serverVersion = 0;
    /// Whether a backslash escapes inside '...' and "..." (off under NO_BACKSLASH_ESCAPES).
    bool backslashEscapes = false;
};

/// The kinds of statement the server tells apart.
enum class SqlKind {
    Empty,       ///< only blanks and comments
    Unreadable,  ///< a NUL byte in code, an unclosed quote or comment
    Several,     ///< more than one statement
    Select,      ///< SELECT, WITH, VALUES or a query in parentheses
    Insert,
    Replace,
    Update,
    Delete,
    Call,
    CreateTemporaryTable,
    DropTemporaryTable,
    Truncate,
    AlterTable,
    CreateTable,
    DropTable,
    RenameTable,
    CreateIndex,
    DropIndex,
    Kill,
    DynamicSql,   ///< PREPARE, EXECUTE, EXECUTE IMMEDIATE, DEALLOCATE / DROP PREPARE
    Compound,     ///< BEGIN NOT ATOMIC, IF, WHILE, LOOP, REPEAT, CASE, FOR, a label ...
    Transaction,  ///< BEGIN, START, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, XA, LOCK, UNLOCK
    Set,          ///< SET of any kind (variables, autocommit, PASSWORD, ROLE ...)
    Account,      ///< GRANT, REVOKE, CREATE / ALTER / DROP / RENAME USER, CREATE / DROP ROLE
    Show,
    Other,  ///< any other statement
};

/// A statement text as MariaDB reads it.
struct SqlStatementInfo {
    SqlKind kind = SqlKind::Empty;
    /// The statement's first keyword in upper case ("" when it has none); behind SET STATEMENT
    /// ... FOR, that of the inner statement.
    std::string keyword;
    /// The statement stood behind SET STATEMENT ... FOR (its kind is the inner statement's).
    bool setStatement = false;
    /// It names a folder for table files (DATA DIRECTORY or INDEX DIRECTORY).
    bool placesFiles = false;
};

/// Reads a statement text and tells its kind.
SqlStatementInfo ClassifyStatement(std::string_view sql, const SqlDialect& dialect);

/// Whether the client may run a statement: queries, data changes, procedure calls and temporary
/// tables always; table definitions (TRUNCATE, CREATE / ALTER / DROP / RENAME TABLE, CREATE /
/// DROP INDEX), which commit by themselves, only outside a transaction. Everything else is
/// refused, and so is any statement behind SET STATEMENT (the server attaches its time limit
/// that way, and an inner SET STATEMENT would lift it).
bool StatementAllowed(const SqlStatementInfo& statement, bool inTransaction);

/// Whether running the text leaves nothing in the session that a later statement could see, as
/// far as the text tells: one query that assigns no variable (no '@', ':=' or INTO), moves no
/// sequence and calls only built-in functions that compute (no stored function, no lock, no
/// LAST_INSERT_ID(expr)). What the text cannot tell (warnings, errors, an open transaction) the
/// caller checks when the statement has run.
bool LeavesSessionUnchanged(std::string_view sql, const SqlDialect& dialect);

/// Whether the text locks rows as for a write (FOR UPDATE anywhere in code), which a read-only
/// run refuses although the lock alone writes nothing.
bool LocksRowsForWrite(std::string_view sql, const SqlDialect& dialect);

/// Whether the text names the process list anywhere (quoted or not, in any case), which would
/// show other sessions' statements.
bool NamesProcessList(std::string_view sql);

/// The statements of a batch: the text cut at line breaks (LF, CR LF or CR) that lie outside
/// quoted text and block comments. Lines that hold only blanks, or only blanks and comments, are
/// dropped; one trailing ';' of a line is dropped.
std::vector<std::string> SplitBatchLines(std::string_view batch, const SqlDialect& dialect = {});

/// A statement whose ":name" parameters have become '?' placeholders.
struct PlaceholderSql {
    /// The statement with '?' in place of each parameter; empty when it has none, so that a
    /// large statement without parameters is not copied.
    std::string text;
    std::vector<std::string> names;  ///< the parameter names in placeholder order (no ':')
};

/// Replaces every ":name" in code (outside quoted text and comments; the content of an
/// executable comment is code) by '?' (name: a letter or '_', then letters, digits or '_').
/// ":=" and a ':' before anything else stay as they are.
PlaceholderSql ReplaceNamedParameters(std::string_view sql, const SqlDialect& dialect = {});

}  // namespace marlox
