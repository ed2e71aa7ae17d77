#pragma once
// What the shared test database server runs now, as its administrator sees it.

#include <algorithm>
#include <string>
#include <vector>

#include "appserver/db/MariaDb.h"

namespace marlox::test {

/// `text` as a quoted SQL literal (the sessions run with NO_BACKSLASH_ESCAPES).
inline std::string SqlText(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

/// How many statements other than the asking session's own run now on `schema` with a text like
/// `pattern` (an SQL LIKE pattern). Asked on an administrator's session, which sees every
/// account's statements: the schema keeps out those of the tests running beside this one on the
/// shared server.
inline int RunningOn(DbConnection& admin, const std::string& schema, const std::string& pattern)
{
    const DbResult running = admin.Query(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE LOWER(DB) = LOWER(" +
        SqlText(schema) + ") AND INFO LIKE " + SqlText(pattern) + " AND ID <> CONNECTION_ID()");
    return std::stoi(running.rows.at(0).at(0).value_or("0"));
}

/// The ids of those statements, in order: the same statement still running keeps its id.
inline std::vector<std::string> RunningIds(DbConnection& admin, const std::string& schema,
                                           const std::string& pattern)
{
    const DbResult running = admin.Query(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE LOWER(DB) = LOWER(" + SqlText(schema) +
        ") AND INFO LIKE " + SqlText(pattern) + " AND ID <> CONNECTION_ID()");
    std::vector<std::string> ids;
    for (const auto& row : running.rows)
        ids.push_back(row.at(0).value_or(""));
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace marlox::test
