// The statement lexer against MariaDB itself: generated and mutated statements run on a scratch
// session, and the statement counters MariaDB reports (SHOW SESSION STATUS LIKE 'Com_%') must
// agree with the kind the lexer read. Runs for a bounded time (MARLOX_DIFFERENTIAL_SECONDS,
// default 20); MARLOX_DIFFERENTIAL_SEED repeats a run.
#include <gtest/gtest.h>
#include <errmsg.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "appserver/data/SqlRunner.h"
#include "appserver/data/SqlText.h"
#include "appserver/db/MariaDb.h"
#include "tests/support/TestDatabase.h"

namespace marlox {
namespace {

using Counters = std::map<std::string, long long>;

// An unset or empty variable gives fallback. Text that is not a number gives 0 through strtoll, so
// a non-numeric MARLOX_DIFFERENTIAL_SECONDS ends the loop at once.
long long EnvNumber(const char* name, long long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

/// An account for this run that reaches only the test's schema, dropped at the end.
class ScratchAccount {
public:
    // Copies the app settings and then replaces the user and password. The user name carries the
    // process id, and the password is "fz" followed by two random draws.
    explicit ScratchAccount(const DatabaseSettings& app)
        : admin_(test::AdminConnection()), settings_(app)
    {
        settings_.user = "marlox_fz_" + std::to_string(::getpid());
        std::random_device random;
        settings_.password = "fz" + std::to_string(random()) + std::to_string(random());
        // Any account left with this name is dropped before creating it.
        Drop();
        for (const char* host : {"localhost", "127.0.0.1"}) {
            const std::string who = QuoteName(settings_.user) + "@" + QuoteName(host);
            // The password holds only "fz" and digits, so it can sit between single quotes as it
            // is.
            admin_->Query("CREATE USER " + who + " IDENTIFIED BY '" + settings_.password + "'");
            admin_->Query("GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, INDEX, "
                          "CREATE TEMPORARY TABLES, EXECUTE ON " +
                          QuoteName(app.schema) + ".* TO " + who);
        }
    }
    // Dropping here removes both host accounts even when an assertion ends the test early.
    ~ScratchAccount() { Drop(); }
    // Copies are refused, because each copy's destructor would drop the same accounts.
    ScratchAccount(const ScratchAccount&) = delete;
    ScratchAccount& operator=(const ScratchAccount&) = delete;

    const DatabaseSettings& Settings() const { return settings_; }

    /// A session of the account, its password first set back (the statements may change it).
    std::unique_ptr<DbConnection> Connect()
    {
        for (const char* host : {"localhost", "127.0.0.1"})
            admin_->Query("SET PASSWORD FOR " + QuoteName(settings_.user) + "@" + QuoteName(host) +
                          " = PASSWORD('" + settings_.password + "')");
        // The session logs in with the scratch user, so it holds only the grants made in the
        // constructor.
        return DbConnection::Open(settings_);
    }

private:
    // IF EXISTS lets this run before the accounts exist, in the constructor, and again in the
    // destructor without an error.
    void Drop()
    {
        for (const char* host : {"localhost", "127.0.0.1"})
            admin_->Query("DROP USER IF EXISTS " + QuoteName(settings_.user) + "@" +
                          QuoteName(host));
    }
    // The admin connection lives as long as the account, because Connect and Drop both use it.
    std::unique_ptr<DbConnection> admin_;
    DatabaseSettings settings_;
};

// ---- Statements ------------------------------------------------------------------------------

const std::vector<std::string> kStatements = {
    // Kinds the server runs.
    "SELECT 1",
    "SELECT a, b FROM fz_t WHERE b = 'x' ORDER BY a",
    "(SELECT 1)",
    "WITH q AS (SELECT 1 AS a) SELECT a FROM q",
    "VALUES (1)",
    "INSERT INTO fz_t (a, b) VALUES (10, 'x')",
    "INSERT INTO fz_t (a, b) SELECT 11, 'y'",
    "REPLACE INTO fz_t VALUES (12, 'z')",
    "UPDATE fz_t SET b = 'u' WHERE a = 1",
    "DELETE FROM fz_t WHERE a = 11",
    "CALL fz_missing()",
    "CREATE TEMPORARY TABLE fz_tmp (a INT)",
    "DROP TEMPORARY TABLE IF EXISTS fz_tmp",
    "TRUNCATE TABLE fz_u",
    "ALTER TABLE fz_u COMMENT 'c'",
    "CREATE TABLE IF NOT EXISTS fz_v (a INT)",
    "DROP TABLE IF EXISTS fz_w",
    "RENAME TABLE fz_gone1 TO fz_gone2",
    "CREATE INDEX fz_i ON fz_u (a)",
    "DROP INDEX fz_i ON fz_u",
    // Kinds it refuses.
    "KILL 999999",
    "KILL QUERY 999999",
    "EXECUTE IMMEDIATE 'SELECT 1'",
    "EXECUTE IMMEDIATE CONCAT('SELECT 4','2')",
    "PREPARE fz_s FROM 'SELECT 1'",
    "EXECUTE fz_s",
    "DEALLOCATE PREPARE fz_s",
    "BEGIN NOT ATOMIC SELECT 1; END",
    "IF 1 THEN SELECT 1; END IF",
    "fz_l: LOOP LEAVE fz_l; END LOOP",
    "COMMIT",
    "COMMIT AND CHAIN",
    "ROLLBACK",
    "START TRANSACTION",
    "BEGIN",
    "SAVEPOINT fz_p",
    "RELEASE SAVEPOINT fz_p",
    "ROLLBACK TO SAVEPOINT fz_p",
    "XA START 'fz'",
    "LOCK TABLES fz_t READ",
    "UNLOCK TABLES",
    "SET autocommit = 1",
    "SET @fz = 1",
    "SET PASSWORD = PASSWORD('fz')",
    "SET ROLE NONE",
    "GRANT SELECT ON fz_t TO fz_nobody",
    "REVOKE SELECT ON fz_t FROM fz_nobody",
    "CREATE USER fz_nobody",
    "SHOW PROCESSLIST",
    "SHOW TABLES",
    "DO 1",
};

// Pieces that the mutations put into the text.
const std::vector<std::string> kPieces = {
    " ",           "\r",
    "\n",          "\r\n",
    "\t",          "\x0b",
    "\x0c",        std::string(1, '\0'),
    "\x01",        "\x1f",
    "\x7f",        "\xc2\xa0",
    "\xa0",        "--",
    "-- ",         "--\x01",
    "#",           "/*",
    "*/",          "/*!",
    "/*M!",        "/*!50000 ",
    "/*!100000",   "/*!99999 ",
    "/*M!999999 ", "'",
    "\"",          "`",
    "''",          "\\",
    ";",           "(",
    ")",           "X'",
    "N'",          "B'1'",
    " FOR ",       "SET STATEMENT max_statement_time=5 FOR ",
    ":",           "@",
};

// Ways to hide one statement before another.
std::string Hide(std::mt19937_64& rng, const std::string& decoy, const std::string& statement,
                 unsigned long version)
{
    // pick(n) draws from [0, n) with the caller's generator, so one seed repeats every hiding
    // choice.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Fixed five- and six-digit versions plus the server's own version and the one after it, so a
    // versioned comment falls on both sides of what the server runs.
    const std::string versions[] = {"00000",
                                    "49999",
                                    "50700",
                                    "99999",
                                    "100000",
                                    std::to_string(version),
                                    std::to_string(version + 1),
                                    "999999"};
    const std::string v = versions[pick(std::size(versions))];
    const std::string controls[] = {"\x01", "\x08", "\x1f", "\x7f", "\t", "\r", "\x0b"};
    // pick(12) has eleven named cases, so a draw of 11 reaches default and leaves the statement
    // bare. Case 0 relies on '-- x' running past CR to the LF, which keeps the decoy a comment and
    // lets the statement run.
    switch (pick(12)) {
    case 0:
        return "-- x\r" + decoy + "\n" + statement;
    case 1:
        return "# x\r" + decoy + "\n" + statement;
    case 2:
        return "--" + controls[pick(std::size(controls))] + decoy + "\n" + statement;
    case 3:
        return "/*" + decoy + "*/ " + statement;
    case 4:
        // Cases 4 and 7 wrap the statement itself in an executable comment, bare or versioned,
        // without a decoy.
        return "/*!" + statement + "*/";
    case 5:
        return "/*!" + v + " " + decoy + "*/ " + statement;
    case 6:
        return "/*M!" + v + " " + decoy + "*/ " + statement;
    case 7:
        return "/*!" + v + statement + " */";
    case 8:
        return "SET STATEMENT max_statement_time=5 FOR " + statement;
    case 9:
        // The decoy follows ';' as a second statement.
        return statement + ";" + decoy;
    case 10:
        return "/*!99999 /* " + decoy + " */ " + decoy + " */ " + statement;
    default:
        return statement;
    }
}

// Builds one case from a listed statement. Hide wraps it zero to two times, each time with a
// freshly drawn decoy. Then up to three mutations insert a piece or erase one to three characters
// at a random spot.
std::string Generate(std::mt19937_64& rng, unsigned long version)
{
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string text = kStatements[pick(kStatements.size())];
    for (std::size_t layers = pick(3); layers > 0; --layers)
        text = Hide(rng, kStatements[pick(kStatements.size())], text, version);
    for (std::size_t mutations = pick(4); mutations > 0; --mutations) {
        // at ranges up to text.size(), so a piece can also go at the end. An erase there is
        // skipped, and an erase near the end is cut short by std::string::erase.
        const std::size_t at = pick(text.size() + 1);
        switch (pick(3)) {
        case 0:
        case 1:
            text.insert(at, kPieces[pick(kPieces.size())]);
            break;
        default:
            if (at < text.size())
                text.erase(at, 1 + pick(3));
            break;
        }
    }
    return text;
}

// ---- Counters ----------------------------------------------------------------------------------

// The counters MariaDB moves for each kind the lexer tells.
std::set<std::string> CountersOf(SqlKind kind)
{
    // Names are Com_ counters without the prefix, as Read stores them. A kind with several
    // counters matches when any one of them moves. Every kind not listed gives an empty set.
    switch (kind) {
    case SqlKind::Select:
        return {"select"};
    case SqlKind::Insert:
        return {"insert", "insert_select"};
    case SqlKind::Replace:
        return {"replace", "replace_select"};
    case SqlKind::Update:
        return {"update", "update_multi"};
    case SqlKind::Delete:
        return {"delete", "delete_multi"};
    case SqlKind::Call:
        return {"call_procedure"};
    case SqlKind::CreateTemporaryTable:
        return {"create_temporary_table"};
    case SqlKind::DropTemporaryTable:
        return {"drop_temporary_table"};
    case SqlKind::Truncate:
        return {"truncate"};
    case SqlKind::AlterTable:
        return {"alter_table"};
    case SqlKind::CreateTable:
        return {"create_table"};
    case SqlKind::DropTable:
        return {"drop_table"};
    case SqlKind::RenameTable:
        return {"rename_table"};
    case SqlKind::CreateIndex:
        return {"create_index"};
    case SqlKind::DropIndex:
        return {"drop_index"};
    case SqlKind::Kill:
        return {"kill"};
    case SqlKind::DynamicSql:
        return {"prepare_sql", "execute_sql", "execute_immediate", "dealloc_sql"};
    case SqlKind::Compound:
        return {"compound_sql"};
    case SqlKind::Transaction:
        return {"begin",
                "commit",
                "rollback",
                "savepoint",
                "release_savepoint",
                "rollback_to_savepoint",
                "xa_start",
                "xa_end",
                "xa_prepare",
                "xa_commit",
                "xa_rollback",
                "xa_recover",
                "lock_tables",
                "unlock_tables"};
    case SqlKind::Set:
        return {"set_option"};
    case SqlKind::Account:
        return {"grant",       "revoke",      "create_user", "alter_user", "drop_user",
                "rename_user", "create_role", "drop_role",   "grant_role", "revoke_role"};
    default:
        return {};
    }
}

// A session of the scratch account that keeps the last counter snapshot, so each Run reports only
// what its own text moved. The test keeps two of them, one per backslash mode, both on the same
// account.
class ScratchSession {
public:
    ScratchSession(ScratchAccount& account, bool backslashEscapes)
        : account_(account), backslashEscapes_(backslashEscapes)
    {
        Open();
    }

    // The version comes from the live connection, so Hide's versions and the classifier follow the
    // server that is actually reached.
    SqlDialect Dialect() const
    {
        return SqlDialect{mysql_get_server_version(conn_->Native()), backslashEscapes_};
    }

    /// Runs the text as the server sends it (with or without its time limit) and gives back the
    /// counters it moved; nothing when the session was lost (a KILL may hit it, or the other
    /// scratch session) and had to be opened again.
    std::optional<std::set<std::string>> Run(const std::string& text, bool limited)
    {
        // RunOnce throws DbError for a client error and ResetSession throws it for a failed reset.
        // Open then replaces the connection and the snapshot, so the next case starts from a fresh
        // session.
        try {
            return RunOnce(text, limited);
        } catch (const DbError&) {
            Open();
            return std::nullopt;
        }
    }

private:
    std::set<std::string> RunOnce(const std::string& text, bool limited)
    {
        // SetStatementLimit decides what Limited attaches to the text, so a limited case is sent
        // in the form the server sends with its limit.
        conn_->SetStatementLimit(limited ? 5 : 0);
        const std::string sent = conn_->Limited(text);
        MYSQL* h = conn_->Native();
        // Every result is drained, including later ones from multi-statement text, so the
        // connection is free for the status query. An error stops mysql_next_result and leaves its
        // number for mysql_errno.
        if (mysql_real_query(h, sent.data(), static_cast<unsigned long>(sent.size())) == 0) {
            do {
                if (MYSQL_RES* r = mysql_store_result(h))
                    mysql_free_result(r);
            } while (mysql_next_result(h) == 0);
        }
        const unsigned error = mysql_errno(h);
        // A server error, such as a refused or failing statement, is still compared against the
        // counters. Only a client error ends the case.
        if (IsClientError(error))  // Connector/C's own errors
            throw DbError(error, "the scratch session broke: " + std::string(mysql_error(h)));
        // A counter counts as moved only when it rose. show_status may rise by one, because of the
        // SHOW STATUS in Read. empty_query is ignored, since it moves for text that holds no
        // statement.
        const Counters after = Read();
        std::set<std::string> moved;
        // The counters of statements that ran ("empty_query" counts a text without one).
        for (const auto& [name, value] : after)
            if (value > counters_[name] + (name == "show_status" ? 1 : 0) && name != "empty_query")
                moved.insert(name);
        counters_ = after;
        // Only plain row statements keep the session. Any other counter, or any error, resets the
        // session so that variables, locks, transactions or temporary tables do not carry into the
        // next case.
        static const std::set<std::string> kPlain = {
            "select", "insert",       "insert_select", "update",        "update_multi",
            "delete", "delete_multi", "replace",       "replace_select"};
        const bool plain = std::all_of(moved.begin(), moved.end(),
                                       [](const std::string& m) { return kPlain.count(m) > 0; });
        if (!plain || error != 0) {  // whatever it left in the session goes
            ResetSession();
            // The reset and Prepare move counters too, so the snapshot is read again.
            counters_ = Read();
        }
        return moved;
    }

    // Connect first sets the password back, and Prepare restores the limit and sql_mode before the
    // first snapshot.
    void Open()
    {
        conn_ = account_.Connect();
        Prepare();
        counters_ = Read();
    }
    // A reset returns session settings to their defaults, so Prepare runs again afterwards. A
    // failed reset throws DbError, and Run answers it by opening a new session.
    void ResetSession()
    {
        if (!conn_->Reset())
            throw DbError(0, "the scratch session could not be reset");
        Prepare();
    }
    // The backslash session sets an sql_mode without NO_BACKSLASH_ESCAPES. The other session keeps
    // the mode its connection opened with, and its Dialect reports false.
    void Prepare()
    {
        conn_->SetStatementLimit(0);
        if (backslashEscapes_)
            conn_->Query("SET SESSION sql_mode = 'STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION'");
    }
    // The limit is cleared first so the status query runs without one. The escaped '_' makes LIKE
    // match a literal Com_ prefix, and substr(4) drops it, so Com_select is stored as select. A
    // missing cell reads as an empty name or 0.
    Counters Read()
    {
        conn_->SetStatementLimit(0);
        Counters c;
        for (const DbRow& row : conn_->Query("SHOW SESSION STATUS LIKE 'Com\\_%'").rows)
            c[row.at(0).value_or("").substr(4)] = std::stoll(row.at(1).value_or("0"));
        return c;
    }

    // The account is declared before the sessions in the test, so it outlives both.
    ScratchAccount& account_;
    bool backslashEscapes_;
    std::unique_ptr<DbConnection> conn_;
    Counters counters_;
};

// Every byte outside printable ASCII, and the backslash itself, becomes \x with two lower-case hex
// digits. CR, for example, becomes \x0d, so NULs and control bytes stay visible in a failure
// message.
std::string Printable(const std::string& text)
{
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Names come out in set order, separated by spaces; an empty set reads "nothing".
std::string Joined(const std::set<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "nothing" : out;
}

// What a case found wrong, or "" when MariaDB ran what the lexer read.
std::string Disagreement(const SqlStatementInfo& s, const std::set<std::string>& moved)
{
    // When no counter moved there is nothing to compare, whatever the lexer read.
    if (moved.empty())
        return {};
    switch (s.kind) {
    // The lexer found no single statement here, so any moved counter means MariaDB ran one.
    case SqlKind::Empty:
    case SqlKind::Unreadable:
    case SqlKind::Several:
        return "the lexer read no single statement, MariaDB ran " + Joined(moved);
    case SqlKind::Other:
    // MariaDB may run a refused kind the lexer has no name for, such as SHOW or DO. The loop walks
    // the kinds from Select to Account by their enum values. Only a counter of one of those kinds
    // counts as a misreading.
    case SqlKind::Show:
        // Refused; it must not be a statement of a kind the lexer names.
        for (SqlKind k = SqlKind::Select; k <= SqlKind::Account;
             k = static_cast<SqlKind>(static_cast<int>(k) + 1))
            for (const std::string& m : CountersOf(k))
                if (moved.count(m))
                    return "the lexer read " + s.keyword + " as another statement, MariaDB ran " +
                           Joined(moved);
        return {};
    default:
        break;
    }
    // At least one counter of the lexer's kind must have moved. For a kind that StatementAllowed
    // lets run outside a transaction, every moved counter must also belong to that kind, which
    // catches an allowed SELECT that also ran something else. Refused kinds face only the first
    // check.
    const std::set<std::string> expected = CountersOf(s.kind);
    const bool primary = std::any_of(moved.begin(), moved.end(),
                                     [&](const std::string& m) { return expected.count(m) > 0; });
    if (!primary)
        return "the lexer read " + s.keyword + ", MariaDB ran " + Joined(moved);
    if (StatementAllowed(s, false))
        for (const std::string& m : moved)
            if (!expected.count(m))
                return "allowed " + s.keyword + " also ran " + Joined(moved);
    return {};
}

// Runs random cases until the time budget ends or ten failures are reported. Each failure carries
// its text, modes and seed, so MARLOX_DIFFERENTIAL_SEED can repeat the run.
TEST(StatementKindDifferential, MariaDbRunsWhatTheLexerReads)
{
    test::TestSchema schema;
    ScratchAccount account(schema.Settings());
    {
        // The scratch account owns the tables, so its generated statements can alter, truncate and
        // index fz_u and change fz_t.
        auto owner = DbConnection::Open(account.Settings());
        owner->Query("CREATE TABLE fz_t (a INT PRIMARY KEY, b VARCHAR(20))");
        owner->Query("CREATE TABLE fz_u (a INT)");
        owner->Query("INSERT INTO fz_t VALUES (1, 'x'), (2, 'y')");
    }
    // Index 0 has backslash escapes off and index 1 has them on.
    ScratchSession sessions[] = {ScratchSession(account, false), ScratchSession(account, true)};

    // Without a seed set, std::random_device draws a new one; it is printed at the end either way.
    const auto seed =
        static_cast<std::uint64_t>(EnvNumber("MARLOX_DIFFERENTIAL_SEED", std::random_device{}()));
    const auto budget = std::chrono::seconds(EnvNumber("MARLOX_DIFFERENTIAL_SECONDS", 20));
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + budget;
    int cases = 0, failures = 0;
    std::map<SqlKind, int> reached;  // cases per kind where MariaDB ran something
    while (std::chrono::steady_clock::now() < end && failures < 10) {
        // Most cases in the server's own session form, some in the other quoting.
        ScratchSession& session = sessions[rng() % 8 == 0 ? 1 : 0];
        // About three cases in four carry the time limit.
        const bool limited = rng() % 4 != 0;
        const std::string text = Generate(rng, session.Dialect().serverVersion);
        // The text is classified with the dialect of the session that runs it, since backslashes
        // change where quotes end.
        const SqlStatementInfo s = ClassifyStatement(text, session.Dialect());
        const std::optional<std::set<std::string>> ran = session.Run(text, limited);
        // A lost session gives no counters to compare, so the case is neither counted nor judged.
        if (!ran)
            continue;
        const std::set<std::string>& moved = *ran;
        ++cases;
        // reached counts, by the lexer's kind, only the cases in which some counter moved.
        if (!moved.empty())
            ++reached[s.kind];
        const std::string wrong = Disagreement(s, moved);
        if (!wrong.empty()) {
            ++failures;
            ADD_FAILURE() << wrong << "\n  text: " << Printable(text)
                          << "\n  time limit attached: " << limited
                          << ", backslash escapes: " << session.Dialect().backslashEscapes
                          << "\n  seed: " << seed;
        }
    }
    std::printf("%d cases, seed %llu\n", cases, static_cast<unsigned long long>(seed));
    // More than 100 compared cases are needed for the run to count as having tested anything.
    EXPECT_GT(cases, 100);
    // The run reached MariaDB with allowed and refused kinds alike.
    EXPECT_GT(reached[SqlKind::Select], 0);
    EXPECT_GT(reached[SqlKind::Kill], 0);
}

}  // namespace
}  // namespace marlox
