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

/// Whether a statement may run inside a merged batch: only the kinds that can never end the
/// batch's transaction, by an explicit or an implicit commit. Allowed are SELECT, WITH, INSERT,
/// UPDATE, DELETE, REPLACE, CALL (the server installs the only procedures there are; the batch
/// checks after each sub-task that its transaction is still open), SAVEPOINT, RELEASE SAVEPOINT,
/// ROLLBACK TO SAVEPOINT, and CREATE / DROP of TEMPORARY tables. Everything else is refused, among
/// it data definition, transaction control, SET (autocommit, SET STATEMENT ... FOR), PREPARE,
/// EXECUTE, LOCK, XA and statements behind an executable comment.
bool AllowedInBatch(std::string_view sql);

/// Whether the client's statement reaches past its own request: other database sessions (KILL,
/// the process list in any form, SHOW EXPLAIN/ANALYZE of another session, EXPLAIN ... FOR
/// CONNECTION) or statement text built at run time (PREPARE, EXECUTE, EXECUTE IMMEDIATE,
/// DEALLOCATE), which would hide such a statement from this check. The pooled sessions share
/// one database account, which may see and kill its own sessions without further rights.
bool ReachesOtherSessions(std::string_view sql);

/// The first keyword of a statement in upper case, after blanks and comments ("" when none).
std::string FirstKeyword(std::string_view sql);

}  // namespace marlox
