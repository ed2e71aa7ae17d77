/*
 * Judges whether the MariaDB accounts behind the pooled sessions hold more than the client's SQL
 * may use. A small tokenizer takes each SHOW GRANTS line apart, ParseGrantLine turns the tokens
 * into a GrantLine, and ForbiddenGrant compares its level, schema and privileges with fixed
 * allowed sets. ForEachRoleState repeats SHOW GRANTS under each role the account can activate, so
 * that EffectiveGrantLines and CheckApplicationAccount see grants that only a role brings.
 * CheckSessionAccounts logs into each session slot, skips accounts the server refuses and runs the
 * check on the rest.
 */
#include "appserver/db/AccountRights.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

// Upper-cases byte by byte through std::toupper, so keywords compare the same whatever case the
// server writes them in.
std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// One lexical piece of a grant line; `end` lets ParseGrantLine cut the original text just after
// the grantee.
struct Token {
    enum class Kind {
        Word,
        Name,
        Text,
        Group,
        Mark
    } kind;
    std::string value;  // Word: upper case; Name: unquoted; Mark: the character
    std::size_t end;    // offset just past the token in the line
};

// Splits a SHOW GRANTS line into words, `names`, 'texts', (groups) and single marks.
std::vector<Token> Tokens(std::string_view line)
{
    std::vector<Token> out;
    std::size_t i = 0;
    // Reads a quoted run starting at the opening quote, collapsing a doubled quote into one
    // ('it''s' gives it's), and leaves `i` past the closing quote; an unclosed quote runs to the
    // end of the line.
    auto quoted = [&](char q) {
        std::string value;
        ++i;
        while (i < line.size()) {
            if (line[i] == q) {
                if (i + 1 < line.size() && line[i + 1] == q) {
                    value += q;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            value += line[i++];
        }
        return value;
    };
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '`') {
            std::string v = quoted('`');
            out.push_back({Token::Kind::Name, std::move(v), i});
        } else if (c == '\'') {
            std::string v = quoted('\'');
            out.push_back({Token::Kind::Text, std::move(v), i});
        } else if (c == '(') {
            // Takes a parenthesised column list whole, skipping quoted names so that a ')' inside
            // `a)b` does not close it; "(a, `b)`)" becomes one Group token. Groups are later
            // ignored, which drops column lists from privileges.
            int depth = 0;
            const std::size_t start = i;
            while (i < line.size()) {
                if (line[i] == '`' || line[i] == '\'') {
                    quoted(line[i]);
                    continue;
                }
                if (line[i] == '(')
                    ++depth;
                else if (line[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
                ++i;
            }
            out.push_back({Token::Kind::Group, std::string(line.substr(start, i - start)), i});
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            const std::size_t start = i;
            while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) ||
                                       line[i] == '_' || line[i] == '$'))
                ++i;
            out.push_back({Token::Kind::Word, Upper(line.substr(start, i - start)), i});
        } else {
            // Any other single character (',', '.', '@', '*', ';') is a Mark whose end is just
            // past it.
            out.push_back({Token::Kind::Mark, std::string(1, c), ++i});
        }
    }
    return out;
}

bool IsWord(const Token& t, std::string_view word)
{
    return t.kind == Token::Kind::Word && t.value == word;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Table and routine grants name one schema, so they are compared whole rather than as a LIKE
// pattern.
bool IsSchema(std::string_view name, std::string_view schema)
{
    return SameText(name, schema);
}

// Rights an account of the client's SQL may hold, by level.
const std::set<std::string> kSchemaRights = {
    "SELECT",  "INSERT",    "UPDATE",         "DELETE",     "CREATE",
    "DROP",    "ALTER",     "INDEX",          "REFERENCES", "CREATE TEMPORARY TABLES",
    "EXECUTE", "SHOW VIEW", "DELETE HISTORY", "USAGE"};
// A privilege at table level outside this set makes ForbiddenGrant report the grant; CREATE
// TEMPORARY TABLES and EXECUTE only exist at schema level in the sets above.
const std::set<std::string> kTableRights = {"SELECT",     "INSERT",    "UPDATE",         "DELETE",
                                            "CREATE",     "DROP",      "ALTER",          "INDEX",
                                            "REFERENCES", "SHOW VIEW", "DELETE HISTORY", "USAGE"};
const std::set<std::string> kRoutineRights = {"EXECUTE", "USAGE"};

// Runs `visit` with each role state the account may take: as it logged in, then with each role
// it may set active. Puts the role it found back afterwards when it can.
void ForEachRoleState(DbConnection& conn, const std::function<void(const std::string&)>& visit)
{
    // Remembers the role active at log-in so it can be set again after the walk.
    DbResult current = conn.Query("SELECT CURRENT_ROLE()");
    const DbValue found = current.rows.empty() ? DbValue() : current.rows[0][0];
    visit(found ? "the role " + *found + " (active at log-in)" : "no role (at log-in)");
    DbResult roles =
        conn.Query("SELECT DISTINCT ROLE_NAME FROM information_schema.APPLICABLE_ROLES");
    for (const DbRow& row : roles.rows) {
        if (!row[0])
            continue;
        try {
            // SHOW GRANTS reflects the active role, so each role is made current before `visit`
            // runs.
            conn.Query("SET ROLE " + QuoteName(*row[0]));
        } catch (const DbError&) {
            continue;  // granted to a role only: its rights came with that role's state
        }
        visit("the role " + *row[0]);
    }
    try {
        // If the original role cannot be restored the session's state is unknown, so it is marked
        // broken rather than reused.
        conn.Query(found ? "SET ROLE " + QuoteName(*found) : std::string("SET ROLE NONE"));
    } catch (const DbError&) {
        conn.MarkBroken();
    }
}

}  // namespace

bool IsLoginRefusal(unsigned code)
{
    switch (code) {
    // Any of these codes makes CheckSessionAccounts and the pool skip the slot instead of failing
    // start-up.
    case 1044:  // no rights on the schema (its role was taken away)
    case 1045:  // wrong password or no such account
    case 1226:  // the account's connection limit
    case 1698:  // no password accepted
    case 1820:  // expired password
    case 1862:
    case 4151:  // locked account
        return true;
    default:
        return false;
    }
}

std::optional<GrantLine> ParseGrantLine(std::string_view line)
{
    const std::vector<Token> t = Tokens(line);
    if (t.empty() || !IsWord(t[0], "GRANT"))
        return std::nullopt;
    // `on` is the first ON before TO and the scan stops at the first TO, so ON or TO inside the
    // grantee's host or later clauses are not taken.
    std::size_t on = 0, to = 0;
    for (std::size_t i = 1; i < t.size() && !to; ++i) {
        if (IsWord(t[i], "ON") && !on)
            on = i;
        else if (IsWord(t[i], "TO"))
            to = i;
    }
    if (!to)
        return std::nullopt;
    GrantLine g;
    if (!on) {
        // A role grant ("GRANT `r` TO `u`@`h`") has no ON; the tokens between GRANT and TO are
        // joined into the role name, here "r".
        g.level = GrantLine::Level::Role;
        for (std::size_t i = 1; i < to; ++i)
            g.object += t[i].value;
    } else {
        std::string priv;
        // Privileges are split at commas and at ON, multi-word names joined by single spaces and
        // Group tokens skipped: "SELECT (a), CREATE TEMPORARY TABLES ON" gives SELECT and CREATE
        // TEMPORARY TABLES.
        for (std::size_t i = 1; i <= on; ++i) {
            if (i == on || (t[i].kind == Token::Kind::Mark && t[i].value == ",")) {
                if (!priv.empty())
                    g.privileges.push_back(priv);
                priv.clear();
            } else if (t[i].kind == Token::Kind::Word) {
                priv += (priv.empty() ? "" : " ") + t[i].value;
            }
        }
        std::size_t i = on + 1;
        bool routine = false;
        // Routine grants write PROCEDURE, FUNCTION or PACKAGE [BODY] before the name; these words
        // only set the level.
        while (i < to && (IsWord(t[i], "PROCEDURE") || IsWord(t[i], "FUNCTION") ||
                          IsWord(t[i], "PACKAGE") || IsWord(t[i], "BODY"))) {
            routine = true;
            ++i;
        }
        // The object is split at '.'; an unquoted '*' is kept as a marker so that a quoted name
        // `*` stays distinct from the wildcard. "*.*" gives Global, "`app`.*" Schema app,
        // "`app`.`t`" Table.
        std::vector<std::string> parts{""};
        for (; i < to; ++i) {
            if (t[i].kind == Token::Kind::Mark && t[i].value == ".")
                parts.emplace_back();
            else
                parts.back() += t[i].kind == Token::Kind::Mark && t[i].value == "*"
                                    ? std::string("\x01*")  // a wildcard, not a name "*"
                                    : t[i].value;
        }
        const bool proxy =
            std::find(g.privileges.begin(), g.privileges.end(), "PROXY") != g.privileges.end();
        if (proxy) {
            g.level = GrantLine::Level::Proxy;
        } else if (parts.size() == 2 && parts[0] == "\x01*" && parts[1] == "\x01*") {
            g.level = GrantLine::Level::Global;
        } else if (parts.size() == 2 && parts[1] == "\x01*") {
            g.level = GrantLine::Level::Schema;
            g.schema = parts[0];
        } else if (parts.size() == 2) {
            g.level = routine ? GrantLine::Level::Routine : GrantLine::Level::Table;
            g.schema = parts[0];
            g.object = parts[1];
        } else {
            // No form SHOW GRANTS writes: judged as if it covered every schema.
            g.level = GrantLine::Level::Schema;
            g.schema = "%";
        }
    }
    std::size_t end = to + 1;
    // The grantee is PUBLIC, a role name, or user@host when an '@' mark follows; `end` then moves
    // to the host token.
    if (end < t.size() && IsWord(t[end], "PUBLIC")) {
        g.grantee = "PUBLIC";
    } else if (end < t.size()) {
        g.grantee = "`" + t[end].value + "`";
        if (end + 2 < t.size() && t[end + 1].kind == Token::Kind::Mark && t[end + 1].value == "@")
            g.grantee += "@`" + t[end += 2].value + "`";
    }
    // The stored text stops after the grantee, so clauses that follow, such as IDENTIFIED BY
    // PASSWORD, are never copied; any grant or admin option found is written back in a fixed form.
    const std::size_t textEnd = end < t.size() ? t[end].end : line.size();
    for (std::size_t i = end + 1; i + 1 < t.size(); ++i)
        if ((IsWord(t[i], "GRANT") || IsWord(t[i], "ADMIN")) && IsWord(t[i + 1], "OPTION"))
            g.grantOption = true;
    g.text = std::string(line.substr(0, textEnd));
    if (g.grantOption)
        g.text += g.level == GrantLine::Level::Role ? " WITH ADMIN OPTION" : " WITH GRANT OPTION";
    return g;
}

bool GrantPatternCovers(std::string_view pattern, std::string_view schema)
{
    // Iterative LIKE: `%` any run, `_` any one character, `\` takes the next one literally.
    std::size_t p = 0, s = 0, starP = std::string_view::npos, starS = 0;
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    // Greedy matching that backtracks to the last '%': on a mismatch the '%' absorbs one more
    // schema character. "app\_%" covers "app_x" (the escaped '_' is literal, then '%' takes "x")
    // but not "appx".
    while (s < schema.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = p++;
            starS = s;
            continue;
        }
        if (p < pattern.size()) {
            const bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
            const char want = escaped ? pattern[p + 1] : pattern[p];
            if ((!escaped && want == '_') || lower(want) == lower(schema[s])) {
                p += escaped ? 2 : 1;
                ++s;
                continue;
            }
        }
        if (starP == std::string_view::npos)
            return false;
        p = starP + 1;
        s = ++starS;
    }
    // Trailing '%' match the empty rest, so "app%" covers "app".
    while (p < pattern.size() && pattern[p] == '%')
        ++p;
    return p == pattern.size();
}

std::optional<std::string> ForbiddenGrant(const GrantLine& g, const DatabaseSettings& database)
{
    // Lists the grant's privileges that the allowed set for its level lacks.
    auto beyond = [&](const std::set<std::string>& allowed) {
        std::vector<std::string> extra;
        for (const std::string& p : g.privileges)
            if (!allowed.count(p))
                extra.push_back(p);
        return extra;
    };
    auto reachWhat = [&](bool covers) -> std::optional<std::string> {
        if (!covers)
            return std::nullopt;
        return "reaches the server schema " + database.serverSchema +
               ", which holds the server's accounts";
    };
    std::optional<std::string> why;
    std::vector<std::string> extra;
    switch (g.level) {
    case GrantLine::Level::Proxy:
        return "lets the account act as another";
    case GrantLine::Level::Role:
        // A role grant is accepted unless it carries the admin option; the role's own rights are
        // judged when ForEachRoleState makes it active.
        if (g.grantOption)
            return "may grant the role " + g.object + " on";
        return std::nullopt;
    case GrantLine::Level::Global:
        extra = beyond({"USAGE"});
        if (!extra.empty())
            return "holds global rights (" + Joined(extra) + ")";
        break;
    case GrantLine::Level::Schema:
        // A schema pattern is checked for covering mysql before anything else, so "%" is reported
        // for mysql whatever privileges it holds.
        if (GrantPatternCovers(g.schema, "mysql"))
            return std::string("reaches the schema mysql, which holds every account's rights");
        why = reachWhat(GrantPatternCovers(g.schema, database.serverSchema));
        extra = beyond(kSchemaRights);
        break;
    case GrantLine::Level::Table:
    case GrantLine::Level::Routine:
        if (IsSchema(g.schema, "mysql"))
            return std::string("reaches the schema mysql, which holds every account's rights");
        why = reachWhat(IsSchema(g.schema, database.serverSchema));
        extra = beyond(g.level == GrantLine::Level::Table ? kTableRights : kRoutineRights);
        break;
    }
    // A reach into the server schema is reported ahead of extra privileges, and both ahead of a
    // grant option.
    if (why)
        return why;
    if (!extra.empty())
        return "holds rights the client's SQL must not have (" + Joined(extra) + ")";
    if (g.grantOption)
        return std::string("may pass its rights on");
    return std::nullopt;
}

std::vector<std::string> EffectiveGrantLines(DbConnection& conn)
{
    std::vector<std::string> lines;
    std::set<std::string> seen;
    // The same line seen under several role states is kept once, in first-seen order.
    ForEachRoleState(conn, [&](const std::string&) {
        for (const DbRow& row : conn.Query("SHOW GRANTS").rows)
            if (row[0] && seen.insert(*row[0]).second)
                lines.push_back(*row[0]);
    });
    return lines;
}

void CheckApplicationAccount(DbConnection& app, const DatabaseSettings& database)
{
    std::vector<std::string> faults;
    std::set<std::string> seen;
    ForEachRoleState(app, [&](const std::string& state) {
        // Grant lines already judged under an earlier role state are skipped; lines ParseGrantLine
        // rejects, such as SET DEFAULT ROLE, are ignored.
        for (const DbRow& row : app.Query("SHOW GRANTS").rows) {
            if (!row[0] || !seen.insert(*row[0]).second)
                continue;
            std::optional<GrantLine> grant = ParseGrantLine(*row[0]);
            if (!grant)
                continue;
            if (auto why = ForbiddenGrant(*grant, database))
                faults.push_back(grant->text + " " + *why);
        }
        // Whatever the grants say, the account must not see the server schema.
        DbResult seenSchema =
            app.Execute("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
                        {DbValue(database.serverSchema)});
        // The count comes back as text; any answer other than "0" means the schema is visible.
        // This is added only while no grant fault has been collected, so a grant that already
        // explains the reach is not reported twice.
        if (seenSchema.rows.at(0).at(0) != DbValue("0") && faults.empty())
            faults.push_back("with " + state + " it sees the server schema " +
                             database.serverSchema + ", which holds the server's accounts");
    });
    if (faults.empty())
        return;
    std::string list;
    for (const std::string& f : faults)
        list += (list.empty() ? "" : "; ") + f;
    // All faults across all role states are gathered first and thrown together in one message.
    throw AccountRightsError(
        "database " + database.id + ": the application account " + database.user +
        " may reach past the client's SQL: " + list +
        ". Give the pooled sessions' accounts only a role holding SELECT, INSERT, UPDATE, DELETE, "
        "CREATE, DROP, ALTER, INDEX, REFERENCES, CREATE TEMPORARY TABLES and EXECUTE on the "
        "application schema " +
        database.schema +
        ", and nothing through other roles or PUBLIC (scripts/mariadb-start "
        "shows how).");
}

std::size_t CheckSessionAccounts(const DatabaseSettings& database, std::size_t sessions,
                                 Logger& log)
{
    // The slot count is capped by the configured number of accounts, the same cap ConnectionPool
    // applies, so the check covers the same slots the pool opens.
    if (database.sessionAccounts > 0)
        sessions = std::min(sessions, database.sessionAccounts);
    std::size_t usable = 0;
    std::optional<DbError> refusal;
    for (std::size_t slot = 0; slot < sessions; ++slot) {
        const DatabaseSettings one = database.ForSession(slot);
        std::unique_ptr<DbConnection> conn;
        try {
            conn = DbConnection::Open(one);
        } catch (const DbError& e) {
            // Only a login refusal skips the slot; any other DbError, and an AccountRightsError
            // from the check, end the whole start-up check.
            if (!IsLoginRefusal(e.Code()))
                throw;
            log.Warning("database " + database.id + ": the account " + one.user +
                        " of a pooled session cannot log in; its session is left out until it "
                        "can (scripts/mariadb-start sets the accounts up again): " +
                        e.what());
            refusal = e;
            continue;
        }
        CheckApplicationAccount(*conn, one);
        ++usable;
    }
    // Throws only when every tried slot was refused; with zero sessions nothing is tried and 0 is
    // returned.
    if (usable == 0 && refusal)
        throw DbError(refusal->Code(), "no account of the pooled sessions can log in: " +
                                           std::string(refusal->what()));
    return usable;
}

}  // namespace marlox
