#pragma once
// The start-up check of the accounts the client's SQL runs under, read from MariaDB's own view
// of their rights: SHOW GRANTS with each role the account may take active in turn, so that the
// account's own grants, every role granted to it (default or not, and the roles those hold) and
// PUBLIC's grants, at every level (global, schema, table, column, routine), are all judged.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/config/ServerConfig.h"
#include "appserver/db/MariaDb.h"
#include "appserver/log/Logger.h"

namespace marlox {

/// An application account holds rights the client's SQL must not have; the message names them.
class AccountRightsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// True for MariaDB's answers when an account cannot log in or cannot use its schema (wrong
/// password, no such account, no rights left, locked, expired): another account may still work.
bool IsLoginRefusal(unsigned code);

/// One line of SHOW GRANTS, taken apart.
struct GrantLine {
    enum class Level {
        Global,
        Schema,
        Table,
        Routine,
        Role,
        Proxy
    };
    Level level = Level::Global;
    std::vector<std::string> privileges;  ///< upper case, column lists dropped ("SELECT")
    std::string schema;                   ///< Schema: the name pattern as granted; Table and
                                          ///< Routine: the schema name
    std::string object;                   ///< table, routine or role name
    std::string grantee;                  ///< "`marlox_1`@`localhost`", "`r`" or "PUBLIC"
    bool grantOption = false;             ///< WITH GRANT OPTION, or a role WITH ADMIN OPTION
    std::string text;                     ///< the line up to its grantee (never a password)
};

/// Reads a line of SHOW GRANTS; nothing for lines that grant nothing (SET DEFAULT ROLE ...).
std::optional<GrantLine> ParseGrantLine(std::string_view line);

/// True when the schema name pattern of a schema-level grant (`%`, `_`, `\` escapes) covers
/// `schema`, without regard to ASCII case (the server runs with lower_case_table_names=1).
bool GrantPatternCovers(std::string_view pattern, std::string_view schema);

/// What is wrong with one grant for an account that runs the client's SQL on `database`, or
/// nothing: a global right, any right on the server schema or the `mysql` schema, a right
/// beyond data and table changes, temporary tables and running procedures (routines, triggers,
/// events, views, table locks ...), a grant or admin option, a proxy grant.
std::optional<std::string> ForbiddenGrant(const GrantLine& grant, const DatabaseSettings& database);

/// Every grant line the session's account may bring into effect: SHOW GRANTS as it logged in,
/// then with every role it may set active. Leaves the session's role as it found it when it can.
/// Throws DbError.
std::vector<std::string> EffectiveGrantLines(DbConnection& conn);

/// Refuses an application account (`app` is a session of it) that could reach past the client's
/// SQL, see ForbiddenGrant; also one that sees the server schema with any of its roles active.
/// Throws AccountRightsError naming each grant and the rights to give instead; DbError when the
/// rights cannot be read.
void CheckApplicationAccount(DbConnection& app, const DatabaseSettings& database);

/// Checks the account of every pooled session 0 .. sessions-1 (DatabaseSettings::ForSession).
/// An account that cannot log in is reported in the log and left out (its session slot is
/// passed over); returns how many could. Throws AccountRightsError as above, DbError when the
/// database cannot be reached at all or no account can log in.
std::size_t CheckSessionAccounts(const DatabaseSettings& database, std::size_t sessions,
                                 Logger& log);

}  // namespace marlox
