#include "appserver/db/MariaDb.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <cerrno>
#include <mutex>

namespace marlox {
namespace {

struct StmtCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// The longest RealQuery waits for an answer itself before the connector takes over.
constexpr std::chrono::milliseconds kAnswerWait{10};

// mysql_library_init is not thread-safe; the first connection of the process runs it once.
void InitLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

std::string QuoteName(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 2);
    out += '`';
    for (char c : name) {
        out += c;
        if (c == '`')
            out += '`';
    }
    out += '`';
    return out;
}

std::unique_ptr<DbConnection> DbConnection::Open(const DatabaseSettings& settings, Options options)
{
    InitLibraryOnce();
    MYSQL* h = mysql_init(nullptr);
    if (!h)
        throw DbError(0, "out of memory creating a database session");
    std::unique_ptr<DbConnection> conn(new DbConnection(h, settings.schema));

    const std::string initCommand = "SET SESSION sql_mode='" + std::string(kSessionSqlMode) + "'";
    const std::string charset(kSessionCharset);
    unsigned timeout = settings.connectTimeoutSeconds;
    my_bool off = 0;
    mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, charset.c_str());
    mysql_optionsv(h, MYSQL_INIT_COMMAND, initCommand.c_str());
    mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(h, MYSQL_OPT_RECONNECT,
                   &off);  // a silent reconnect would lose the session setup
    // A client's LOAD DATA LOCAL would read files of this machine.
    unsigned localFiles = 0;
    mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &localFiles);

    unsigned long flags = CLIENT_FOUND_ROWS;
    if (options.multiStatements)
        flags |= CLIENT_MULTI_STATEMENTS;
    const bool viaSocket = !settings.socket.empty();
    if (!mysql_real_connect(
            h, viaSocket ? "localhost" : settings.host.c_str(), settings.user.c_str(),
            settings.password.c_str(), settings.schema.empty() ? nullptr : settings.schema.c_str(),
            viaSocket ? 0 : settings.port, viaSocket ? settings.socket.c_str() : nullptr, flags)) {
        throw DbError(mysql_errno(h),
                      "cannot connect to database " + settings.Describe() + ": " + mysql_error(h));
    }
    conn->threadId_ = mysql_thread_id(h);
    // The role the session begins with (the account's default role, or none), which every reset
    // gives back.
    const DbResult role = conn->Query("SELECT CURRENT_ROLE()");
    if (!role.rows.empty() && !role.rows[0].empty())
        conn->role_ = role.rows[0][0];
    conn->restoreCheck_ = conn->RestoreCheck();
    conn->mayHoldState_ = false;  // as it began: nothing of a holder's yet
    return conn;
}

namespace {

// A text as a literal that reads the same whatever the session's sql_mode: hex digits,
// converted to utf8mb4.
std::string HexLiteral(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "CONVERT(X'";
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    out += "' USING utf8mb4)";
    return out;
}

}  // namespace

std::string DbConnection::RestoreCheck() const
{
    // Right after a connection reset the session's sql_mode is the server's global one: this sets
    // ours, and refuses (setting NULL fails) unless the reset left the schema, the role and the
    // character sets as the session began, all in one round trip.
    const std::string schema = schema_.empty()
                                   ? "DATABASE() IS NULL"
                                   : "LOWER(DATABASE()) <=> LOWER(" + HexLiteral(schema_) + ")";
    const std::string role =
        role_ ? "CURRENT_ROLE() <=> " + HexLiteral(*role_) : "CURRENT_ROLE() IS NULL";
    const std::string charset = std::string(1, '\'').append(kSessionCharset).append(1, '\'');
    return "SET SESSION sql_mode = IF(" + schema + " AND " + role +
           " AND @@character_set_client = " + charset +
           " AND @@character_set_connection = " + charset +
           " AND @@character_set_results = " + charset + ", '" + std::string(kSessionSqlMode) +
           "', NULL)";
}

DbConnection::~DbConnection()
{
    mysql_close(handle_);
}

void DbConnection::Fail(std::string_view what)
{
    unsigned code = mysql_errno(handle_);
    if (IsClientError(code))
        broken_ = true;
    throw DbError(code, std::string(what) + ": " + mysql_error(handle_));
}

void DbConnection::FailStatement(MYSQL_STMT* stmt, std::string_view what)
{
    unsigned code = mysql_stmt_errno(stmt);
    if (IsClientError(code))
        broken_ = true;
    throw DbError(code, std::string(what) + ": " + mysql_stmt_error(stmt));
}

std::string DbConnection::Limited(std::string_view sql) const
{
    const bool blank = sql.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
    if ((statementLimit_ == 0 && !readOnly_) || blank)
        return std::string(sql);
    // A number formatted from a number: nothing of a request becomes SQL text here.
    std::string text = "SET STATEMENT ";
    if (statementLimit_ != 0)
        text += "max_statement_time=" + std::to_string(statementLimit_) + (readOnly_ ? ", " : "");
    // MariaDB 11.1 renamed the variable and warns of the old name.
    if (readOnly_)
        text += mysql_get_server_version(handle_) >= 110100 ? "transaction_read_only=1"
                                                            : "tx_read_only=1";
    text += " FOR ";
    text += sql;
    return text;
}

DbResult DbConnection::Query(std::string_view sql)
{
    Settled();
    mayHoldState_ = true;
    const std::string text = Limited(sql);
    if (RealQuery(text) != 0)
        Fail("query failed");
    DbResult result;
    std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_store_result(handle_));
    if (!res) {
        if (mysql_field_count(handle_) != 0)
            Fail("reading the result failed");
        result.affectedRows = mysql_affected_rows(handle_);
        result.insertId = mysql_insert_id(handle_);
        return result;
    }
    const unsigned n = mysql_num_fields(res.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
    for (unsigned i = 0; i < n; ++i)
        result.columns.emplace_back(fields[i].name, fields[i].name_length);
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        const unsigned long* lengths = mysql_fetch_lengths(res.get());
        DbRow out(n);
        for (unsigned i = 0; i < n; ++i)
            if (row[i])
                out[i] = std::string(row[i], lengths[i]);
        result.rows.push_back(std::move(out));
    }
    // Drain further results a procedure call may leave, so the session stays usable.
    while (mysql_more_results(handle_)) {
        if (mysql_next_result(handle_) > 0)
            Fail("reading the result failed");
        std::unique_ptr<MYSQL_RES, ResultFreer> more(mysql_store_result(handle_));
    }
    return result;
}

int DbConnection::RealQuery(std::string_view text)
{
    const auto sent = TAnswerSpin::Clock::now();
    if (mysql_send_query(handle_, text.data(), static_cast<unsigned long>(text.size())) != 0)
        return 1;
    const int fd = static_cast<int>(mysql_get_socket(handle_));
    if (answerSpin_ != nullptr && answerSpin_->Await(fd, sent))
        return mysql_read_query_result(handle_);
    // The connector tries a read before it waits, which right after the statement only finds
    // nothing: wait here first. The wait is bounded, so a statement that runs long, or bytes the
    // connector might already hold, end in its own wait.
    if (fd >= 0) {
        pollfd watched{fd, POLLIN, 0};
        while (::poll(&watched, 1, static_cast<int>(kAnswerWait.count())) < 0 && errno == EINTR) {
        }
    }
    const int status = mysql_read_query_result(handle_);
    if (answerSpin_ != nullptr)
        answerSpin_->Learn(TAnswerSpin::Clock::now() - sent);
    return status;
}

void DbConnection::ExecuteScript(std::string_view sql)
{
    Settled();
    mayHoldState_ = true;
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0)
        Fail("statement failed");
    for (;;) {
        std::unique_ptr<MYSQL_RES, ResultFreer> res(mysql_store_result(handle_));
        if (!res && mysql_field_count(handle_) != 0)
            Fail("reading a result failed");
        int next = mysql_next_result(handle_);
        if (next < 0)
            return;  // no more results
        if (next > 0)
            Fail("statement failed");
    }
}

DbResult DbConnection::Execute(std::string_view sql, std::span<const DbValue> params)
{
    Settled();
    mayHoldState_ = true;
    std::unique_ptr<MYSQL_STMT, StmtCloser> stmt(mysql_stmt_init(handle_));
    if (!stmt)
        Fail("cannot create a statement");
    const std::string text = Limited(sql);
    if (mysql_stmt_prepare(stmt.get(), text.data(), text.size()) != 0)
        FailStatement(stmt.get(), "prepare failed");
    if (mysql_stmt_param_count(stmt.get()) != params.size())
        throw DbError(0, "statement expects " + std::to_string(mysql_stmt_param_count(stmt.get())) +
                             " values, got " + std::to_string(params.size()));

    std::vector<MYSQL_BIND> in(params.size());
    std::vector<my_bool> inNull(params.size());
    std::vector<unsigned long> inLength(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        MYSQL_BIND& b = in[i];
        b.buffer_type = MYSQL_TYPE_STRING;
        inNull[i] = params[i] ? 0 : 1;
        b.is_null = &inNull[i];
        if (params[i]) {
            b.buffer = const_cast<char*>(params[i]->data());
            inLength[i] = static_cast<unsigned long>(params[i]->size());
            b.buffer_length = inLength[i];
            b.length = &inLength[i];
        }
    }
    if (!in.empty() && mysql_stmt_bind_param(stmt.get(), in.data()) != 0)
        FailStatement(stmt.get(), "binding values failed");
    if (mysql_stmt_execute(stmt.get()) != 0)
        FailStatement(stmt.get(), "statement failed");

    DbResult result;
    result.affectedRows = mysql_stmt_affected_rows(stmt.get());
    result.insertId = mysql_stmt_insert_id(stmt.get());
    std::unique_ptr<MYSQL_RES, ResultFreer> meta(mysql_stmt_result_metadata(stmt.get()));
    if (!meta)
        return result;

    const unsigned n = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    for (unsigned i = 0; i < n; ++i)
        result.columns.emplace_back(fields[i].name, fields[i].name_length);

    constexpr unsigned long kFirstBuffer = 256;
    std::vector<std::vector<char>> buffers(n, std::vector<char>(kFirstBuffer));
    std::vector<MYSQL_BIND> out(n);
    std::vector<my_bool> outNull(n), outError(n);
    std::vector<unsigned long> outLength(n);
    for (unsigned i = 0; i < n; ++i) {
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = buffers[i].data();
        out[i].buffer_length = kFirstBuffer;
        out[i].is_null = &outNull[i];
        out[i].error = &outError[i];
        out[i].length = &outLength[i];
    }
    if (mysql_stmt_bind_result(stmt.get(), out.data()) != 0)
        FailStatement(stmt.get(), "binding results failed");
    if (mysql_stmt_store_result(stmt.get()) != 0)
        FailStatement(stmt.get(), "reading results failed");
    for (;;) {
        int rc = mysql_stmt_fetch(stmt.get());
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1)
            FailStatement(stmt.get(), "reading a row failed");
        DbRow row(n);
        for (unsigned i = 0; i < n; ++i) {
            if (outNull[i])
                continue;
            if (outLength[i] <= kFirstBuffer) {
                row[i] = std::string(buffers[i].data(), outLength[i]);
                continue;
            }
            // Longer than the first buffer: fetch this column again into one of its full size.
            std::string whole(outLength[i], '\0');
            MYSQL_BIND b{};
            unsigned long length = 0;
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = whole.data();
            b.buffer_length = outLength[i];
            b.length = &length;
            if (mysql_stmt_fetch_column(stmt.get(), &b, i, 0) != 0)
                FailStatement(stmt.get(), "reading a field failed");
            whole.resize(std::min<unsigned long>(length, outLength[i]));
            row[i] = std::move(whole);
        }
        result.rows.push_back(std::move(row));
    }
    return result;
}

bool DbConnection::InTransaction() const
{
    unsigned int status = 0;
    if (mariadb_get_infov(handle_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

void DbConnection::Use(const std::string& schema)
{
    Settled();
    mayHoldState_ = true;
    if (mysql_select_db(handle_, schema.c_str()) != 0)
        Fail("cannot use schema " + schema);
}

bool DbConnection::Reset()
{
    statementLimit_ = 0;
    readOnly_ = false;
    if (!Settle() || mysql_reset_connection(handle_) != 0) {
        broken_ = true;
        return false;
    }
    // The session's next holder takes the answer (Settle): the reset ends without waiting for it.
    if (mysql_send_query(handle_, restoreCheck_.data(),
                         static_cast<unsigned long>(restoreCheck_.size())) != 0) {
        broken_ = true;
        return false;
    }
    checkPending_ = true;
    mayHoldState_ = false;
    return true;
}

void DbConnection::Settled()
{
    if (!Settle())
        throw DbError(mysql_errno(handle_),
                      std::string("cannot restore the session settings: ") + mysql_error(handle_));
}

bool DbConnection::Settle()
{
    if (!checkPending_)
        return true;
    checkPending_ = false;
    if (mysql_read_query_result(handle_) == 0) {
        // The answer's status is the first since the reset: no transaction may have survived it.
        if (!InTransaction())
            return true;
        broken_ = true;
        return false;
    }
    // The holder changed what a reset keeps (USE, SET ROLE, a server that does not restore the
    // character sets): set each again, then the settings; the role first, since the schema's
    // rights may come with it.
    static const std::string settings = "SET NAMES " + std::string(kSessionCharset) +
                                        ", SESSION sql_mode='" + std::string(kSessionSqlMode) + "'";
    const std::string role = role_ ? "SET ROLE " + QuoteName(*role_) : "SET ROLE NONE";
    bool ok = !IsClientError(mysql_errno(handle_)) &&
              mysql_real_query(handle_, role.data(), role.size()) == 0 &&
              (schema_.empty() || mysql_select_db(handle_, schema_.c_str()) == 0) &&
              mysql_real_query(handle_, settings.data(), settings.size()) == 0;
    // The check passes now, or the session cannot be brought back.
    ok = ok && mysql_real_query(handle_, restoreCheck_.data(), restoreCheck_.size()) == 0 &&
         !InTransaction();
    if (!ok)
        broken_ = true;
    return ok;
}

bool DbConnection::Quiet() const
{
    const int fd = static_cast<int>(mysql_get_socket(handle_));
    if (fd < 0)
        return false;
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 0;
}

bool DbConnection::Ping()
{
    if (Settle() && mysql_ping(handle_) == 0)
        return true;
    broken_ = true;
    return false;
}

std::size_t DbConnection::ReceiveBufferBytes() const noexcept
{
    return handle_ ? static_cast<std::size_t>(handle_->net.max_packet) : 0;
}

void DbConnection::LimitReceive(std::size_t bytes) noexcept
{
    if (handle_)
        handle_->net.max_packet_size = static_cast<unsigned long>(bytes);
}

void DbConnection::WatchReceiveBuffer(std::function<void(std::size_t grown)> watch)
{
    receiveWatch_ = std::move(watch);
    receiveSeen_ = ReceiveBufferBytes();
}

void DbConnection::NoteReceived()
{
    const std::size_t now = ReceiveBufferBytes();
    if (!receiveWatch_ || now <= receiveSeen_)
        return;
    const std::size_t grown = now - receiveSeen_;
    receiveSeen_ = now;
    receiveWatch_(grown);
}

}  // namespace marlox
