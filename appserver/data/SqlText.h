#pragma once
// Reading the client's SQL text without changing what it means: batch lines, named parameters
// and the statements that end a transaction by themselves.
//
// Quoted text ('...', "...", `...`; a doubled quote stays inside) and comments (-- and # to the
// end of the line, /* ... */) are skipped as MariaDB skips them. Backslashes are plain characters
// (the sessions run with NO_BACKSLASH_ESCAPES).
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// The statements of a batch: the text cut at line breaks (LF, CR LF or CR) that lie outside
/// quoted text and block comments. Lines that hold only blanks, or only blanks and comments, are
/// dropped; one trailing ';' of a line is dropped.
std::vector<std::string> SplitBatchLines(std::string_view batch);

/// A statement whose ":name" parameters have become '?' placeholders.
struct PlaceholderSql {
    std::string text;                ///< the statement with '?' in place of each parameter
    std::vector<std::string> names;  ///< the parameter names in placeholder order (no ':')
};

/// Replaces every ":name" outside quoted text and comments (name: a letter or '_', then letters,
/// digits or '_') by '?'. ":=" and a ':' before anything else stay as they are.
PlaceholderSql ReplaceNamedParameters(std::string_view sql);

/// Whether MariaDB commits an open transaction before (or after) running this statement:
/// data-definition statements (CREATE, ALTER, DROP, RENAME, TRUNCATE, but not the TEMPORARY
/// table forms), transaction control (BEGIN, START, COMMIT, ROLLBACK, SAVEPOINT forms are
/// allowed), locks (LOCK, UNLOCK), accounts (GRANT, REVOKE, SET PASSWORD), "SET autocommit",
/// LOAD DATA/XML, table maintenance (ANALYZE, CHECK, OPTIMIZE, REPAIR, CACHE INDEX, LOAD INDEX),
/// FLUSH, RESET, INSTALL, UNINSTALL, XA and the like. A statement that begins with an executable
/// comment ("/*!", "/*M!") counts as one too: what it runs cannot be told from outside.
bool CommitsImplicitly(std::string_view sql);

/// The first keyword of a statement in upper case, after blanks and comments ("" when none).
std::string FirstKeyword(std::string_view sql);

}  // namespace marlox
