// Tasks 54, 55, 56, 107, 156 and 158: the client's statements, batches and procedure calls.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <regex>

#include "appserver/data/DataPackets.h"
#include "appserver/data/DataTasks.h"
#include "appserver/data/ProcedureCache.h"
#include "appserver/data/SqlText.h"
#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

std::int32_t ClampCount(std::uint64_t n)
{
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// ---- 54 ExecuteSql: "ReturnValue" is the first field of the first row when HasResult is set --

void ExecuteSql(DataCall& call)
{
    const std::string sql = RequireString(call.request, "SQLCommand");
    const bool hasResult = call.request.GetBooleanGoods("HasResult");
    RefuseImplicitCommit(call, sql);
    const FirstValue first = RunForFirstValue(call, sql, hasResult);
    if (!hasResult)
        return;
    call.reply.PutStringGoods("ReturnValue",
                              first.hasResult ? first.text : std::to_string(first.affectedRows));
}

// ---- 107 ExecuteCommand -------------------------------------------------------------------

void ExecuteCommand(DataCall& call)
{
    const std::string sql = RequireString(call.request, "SQLCommand");
    RefuseImplicitCommit(call, sql);
    const std::uint64_t affected =
        RunSqlPast(call.Conn(), sql, call.goods.parameters.get(), call.goods.columns);
    call.reply.PutIntegerGoods("RecordsAffected", ClampCount(affected));
}

// ---- 55 ExecuteBatchSql: one statement a line, all in one transaction -------------------------

void ExecuteBatchSql(DataCall& call)
{
    const std::vector<std::string> lines =
        SplitBatchLines(RequireString(call.request, "BatchSQLCommand"), DialectOf(call.Conn()));
    for (const std::string& line : lines)
        RefuseImplicitCommit(call, line, true);
    call.Transaction([&] {
        for (const std::string& line : lines)
            RunSqlPast(call.Conn(), line, nullptr, call.goods.columns);
    });
}

// ---- 156 CheckValueExists: true when a statement of the list yields a row -------------------

void CheckValueExists(DataCall& call)
{
    bool exists = false;
    call.goods.parameters.reset();  // the lines take no parameters
    const std::vector<std::string> lines =
        SplitBatchLines(RequireString(call.request, "SQLCommandList"), DialectOf(call.Conn()));
    for (const std::string& line : lines) {
        exists = RunForFirstValue(call, line, false).hasRow;
        if (exists)
            break;
    }
    call.reply.PutBooleanGoods("ValueExists", exists);
}

// ---- 158 TableExists: a table or view of that name in the request's database ---------------

void TableExists(DataCall& call)
{
    const std::string name = RequireString(call.request, "TableName");
    const SqlOutcome outcome =
        RunBound(call.Conn(),
                 "SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                 "AND LOWER(TABLE_NAME) = LOWER(?) LIMIT 1",
                 {SqlParam::Text(name)});
    const bool exists = !outcome.results.empty() && !outcome.results.front().rows.empty();
    call.reply.PutBooleanGoods("TableExists", exists);
}

// ---- 56 stored procedures ------------------------------------------------------------------

/// A procedure parameter as the database declares it.
struct ProcParam {
    std::string name;
    std::string mode;   // IN, OUT, INOUT
    std::string goods;  // the goods that carries it; empty when the caller gave none
};

std::string_view WithoutAt(std::string_view name)
{
    while (!name.empty() && name.front() == '@')
        name.remove_prefix(1);
    return name;
}

// Procedure names are identifiers, optionally with the schema in front ("schema.proc").
void SplitProcName(const std::string& name, std::string& schema, std::string& proc)
{
    static const std::regex kName(
        R"(^(?:([A-Za-z_][A-Za-z0-9_$]{0,63})\.)?([A-Za-z_][A-Za-z0-9_$]{0,63})$)");
    std::smatch m;
    if (!std::regex_match(name, m, kName))
        throw DataError(DataStep::BadRequest, "Invalid stored procedure name: " + name);
    schema = m[1].str();
    proc = m[2].str();
}

std::vector<ProcParam> ProcParams(DataCall& call, const std::string& schema,
                                  const std::string& proc)
{
    const SqlParam schemaValue = schema.empty() ? SqlParam::Null() : SqlParam::Text(schema);
    const SqlOutcome routine =
        RunBound(call.Conn(),
                 "SELECT 1 FROM information_schema.ROUTINES WHERE ROUTINE_TYPE = 'PROCEDURE' "
                 "AND ROUTINE_SCHEMA = COALESCE(?, DATABASE()) AND ROUTINE_NAME = ?",
                 {schemaValue, SqlParam::Text(proc)});
    if (routine.results.empty() || routine.results.front().rows.empty())
        throw DataError(DataStep::NotFound, "Unknown stored procedure: " + proc);
    const SqlOutcome params =
        RunBound(call.Conn(),
                 "SELECT PARAMETER_NAME, PARAMETER_MODE FROM information_schema.PARAMETERS "
                 "WHERE ROUTINE_TYPE = 'PROCEDURE' AND SPECIFIC_SCHEMA = COALESCE(?, DATABASE()) "
                 "AND SPECIFIC_NAME = ? AND ORDINAL_POSITION > 0 ORDER BY ORDINAL_POSITION",
                 {schemaValue, SqlParam::Text(proc)});
    std::vector<ProcParam> out;
    if (params.results.empty())
        return out;
    for (const auto& row : params.results.front().rows) {
        ProcParam p;
        p.name = FieldValueText(params.results.front().fields[0], row[0]);
        p.mode = FieldValueText(params.results.front().fields[1], row[1]);
        out.push_back(std::move(p));
    }
    return out;
}

// Matches the goods of the caller's parcel to the declared parameters ("@name" or "name",
// without regard to case). A goods that names no parameter is refused; "@RETURN_VALUE", which
// callers of other databases' procedures add, is passed over.
void MatchGoods(const TVelParcel* parcel, std::vector<ProcParam>& params)
{
    if (!parcel)
        return;
    for (int i = 0; i < parcel->GoodsCount(); ++i) {
        const std::string goods = parcel->GetGoodsName(i);
        const std::string_view bare = WithoutAt(goods);
        auto it = std::find_if(params.begin(), params.end(),
                               [&](const ProcParam& p) { return SameText(p.name, bare); });
        if (it == params.end()) {
            if (SameText(bare, "RETURN_VALUE"))
                continue;
            throw DataError(DataStep::BadRequest, "The procedure has no parameter " + goods + ".");
        }
        it->goods = goods;
    }
}

std::string VariableName(std::size_t i)
{
    return "@__marlox_p" + std::to_string(i + 1);
}

// Writes an output value back into the caller's goods, keeping the goods' type.
void PutBack(TVelParcel& parcel, const std::string& name, const TFieldDef& def,
             const TFieldValue& value)
{
    const int type = parcel.GetGoodsType(name);
    const std::uint8_t dir = parcel.GetGoodsDirection(name);
    const std::string text = FieldValueText(def, value);
    auto asInt = [&]() -> std::int64_t {
        if (auto* i = std::get_if<std::int64_t>(&value))
            return *i;
        if (auto* d = std::get_if<double>(&value))
            return static_cast<std::int64_t>(std::llround(*d));
        if (auto* b = std::get_if<bool>(&value))
            return *b;
        std::int64_t v = 0;
        double d = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc())
            return v;
        if (std::from_chars(text.data(), text.data() + text.size(), d).ec == std::errc())
            return static_cast<std::int64_t>(std::llround(d));
        return 0;
    };
    auto asDouble = [&]() -> double {
        if (auto* d = std::get_if<double>(&value))
            return *d;
        if (auto* i = std::get_if<std::int64_t>(&value))
            return static_cast<double>(*i);
        double d = 0;
        std::from_chars(text.data(), text.data() + text.size(), d);
        return d;
    };
    bool ok = true;
    switch (type) {
    case gtByte:
        ok = parcel.PutByteGoods(name, static_cast<std::uint8_t>(asInt()), dir);
        break;
    case gtShortInt:
        ok = parcel.PutShortIntGoods(name, static_cast<std::int8_t>(asInt()), dir);
        break;
    case gtWord:
        ok = parcel.PutWordGoods(name, static_cast<std::uint16_t>(asInt()), dir);
        break;
    case gtSmallInt:
        ok = parcel.PutSmallIntGoods(name, static_cast<std::int16_t>(asInt()), dir);
        break;
    case gtLongWord:
        ok = parcel.PutLongWordGoods(name, static_cast<std::uint32_t>(asInt()), dir);
        break;
    case gtInteger:
    case gtNativeInt:
        ok = parcel.PutIntegerGoods(name, static_cast<std::int32_t>(asInt()), dir);
        break;
    case gtInt64:
        ok = parcel.PutInt64Goods(name, asInt(), dir);
        break;
    case gtUInt64:
        ok = parcel.PutUInt64Goods(name, static_cast<std::uint64_t>(asInt()), dir);
        break;
    case gtComp:
        ok = parcel.PutCompGoods(name, asInt(), dir);
        break;
    case gtBoolean:
    case gtByteBool:
    case gtWordBool:
    case gtLongBool:
        ok = parcel.PutBooleanGoods(name, asInt() != 0, dir);
        break;
    case gtSingle:
        ok = parcel.PutSingleGoods(name, static_cast<float>(asDouble()), dir);
        break;
    case gtReal:
        ok = parcel.PutRealGoods(name, asDouble(), dir);
        break;
    case gtDouble:
        ok = parcel.PutDoubleGoods(name, asDouble(), dir);
        break;
    case gtExtended:
        ok = parcel.PutExtendedGoods(name, asDouble(), dir);
        break;
    case gtCurrency:
        ok = parcel.PutCurrencyGoods(name, std::llround(asDouble() * 10000.0), dir);
        break;
    case gtAnsiString:
        ok = parcel.PutAnsiStringGoods(name, ToCodePage(text, parcel.CodePage()), dir);
        break;
    case gtBinary:
        ok = parcel.PutBinaryGoods(name, text, dir);
        break;
    default:
        ok = parcel.PutStringGoods(name, text, dir);
        break;  // string, null and the date forms as text
    }
    if (!ok)
        throw DataError(DataStep::Internal, "Output parameter " + name + " cannot be stored.");
}

// ---- The paging procedure's statements ------------------------------------------------------

// What proc_GetPageDataSet (db/paging.sql) does to its texts before it runs them: blanks cut at
// the front, blanks and ';' at the end.
std::string_view TrimmedAsThePagingProcedure(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    constexpr std::string_view kBlanksAndSemicolon = "; \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    text.remove_prefix(first);
    return text.substr(0, text.find_last_not_of(kBlanksAndSemicolon) + 1);
}

// The paging procedure prepares statements from its "@tableName" and "@strsql" texts inside the
// database, where the server never sees them: the statements it will build are read here with
// the same checks as the client's own statements (the process list in any spelling MariaDB folds
// onto it, several statements, SHOW, KILL ...) before the call.
void RefusePagingStatements(DataCall& call, std::string_view proc,
                            const std::vector<ProcParam>& params, const TVelParcel* given)
{
    if (!SameText(proc, "proc_GetPageDataSet") || !given)
        return;
    auto text = [&](std::string_view name) {
        for (const ProcParam& p : params) {
            if (!SameText(p.name, name) || p.goods.empty())
                continue;
            const SqlParam value = ParamFromGoods(*given, p.goods);
            return value.kind == SqlParam::Kind::Null ? std::string() : value.s;
        }
        return std::string();
    };
    const std::string tableName = text("tableName"), strsql = text("strsql");
    const std::string_view from = TrimmedAsThePagingProcedure(tableName);
    const std::string_view page = TrimmedAsThePagingProcedure(strsql);
    if (from.empty())
        return;  // the procedure refuses it and runs nothing
    static const std::regex kWholeStatement(R"(^(select|with)[ \t\n\v\f\r])", std::regex::icase);
    std::string pageSql;
    if (page.empty())
        pageSql = "SELECT * FROM " + std::string(from);
    else if (!std::regex_search(page.begin(), page.end(), kWholeStatement))
        pageSql = "SELECT " + std::string(page) + " FROM " + std::string(from);
    else
        pageSql = std::string(page);
    RefuseClientStatement(call.Conn(), "SELECT COUNT(*) FROM " + std::string(from));
    RefuseClientStatement(call.Conn(), pageSql + " LIMIT ?, ?");
}

/// The result sets of a procedure call, as packets of the request's form.
struct ProcResults {
    std::int32_t count = 0;             ///< result sets the call returned
    std::deque<TPacketWriter> packets;  ///< their packets, when they were asked for
};

// Runs the CALL statement; its rows go straight into packets, counted against the request's
// memory as they grow (or are read past when no result is wanted).
ProcResults RunProcCall(DataCall& call, const std::string& callSql, bool wantResults)
{
    ProcResults results;
    ResultCharge charge(call.context);
    std::size_t finished = 0;  // bytes of the packets before the last one
    const TPacketKind kind = PacketKindOf(call.goods);
    RunSqlIntoPackets(
        call.Conn(), callSql, nullptr, call.goods.columns,
        [&](const TFieldDefs& fields) -> TPacketWriter* {
            ++results.count;
            if (!wantResults)
                return nullptr;
            if (!results.packets.empty())
                finished += results.packets.back().Size();
            return &results.packets.emplace_back(kind, fields);
        },
        [&] {
            const std::size_t bytes = finished + results.packets.back().Size();
            CheckResultSize(call, bytes);
            charge.Cover(bytes);
        });
    return results;
}

// The parameter list as the check of a cached list compares it: "MODE name" in order, joined
// with ",".
std::string Signature(const std::vector<ProcParam>& params)
{
    std::string text;
    for (const ProcParam& p : params)
        text += (text.empty() ? "" : ",") + p.mode + " " + p.name;
    return text;
}

// A cached parameter list checked in the statement that sets the variables: when the catalogue
// shows another list (or no procedure), the subquery yields two rows and the statement fails
// with kStaleParams before the call runs.
constexpr std::string_view kCheckParams =
    "@__marlox_checked = (SELECT 1 UNION ALL SELECT 1 FROM DUAL WHERE NOT ((SELECT "
    "GROUP_CONCAT(PARAMETER_MODE, ' ', PARAMETER_NAME ORDER BY ORDINAL_POSITION SEPARATOR ',') "
    "FROM information_schema.PARAMETERS WHERE ROUTINE_TYPE = 'PROCEDURE' AND SPECIFIC_SCHEMA = "
    "COALESCE(?, DATABASE()) AND SPECIFIC_NAME = ? AND ORDINAL_POSITION > 0) <=> ?))";
constexpr unsigned kStaleParams = 1242;  // ER_SUBQUERY_NO_1_ROW

// Runs the CALL with the procedure's declared parameters, matched to the caller's goods. A
// cached list (`checked`) is compared with the catalogue's in the statement that sets the
// variables.
void CallProc(DataCall& call, const std::string& schema, const std::string& proc,
              const std::vector<ProcParam>& params, bool wantResults, bool checked)
{
    TVelParcel* given = call.goods.parameters.get();
    // Values travel through session variables, so that OUT and INOUT parameters come back; the
    // variables are set in one statement and cleared afterwards (the session serves other
    // accounts next).
    DbConnection& conn = call.Conn();
    auto clear = [&] {
        if (params.empty() || conn.Broken())
            return;
        std::string sql = "SET ";
        for (std::size_t i = 0; i < params.size(); ++i)
            sql += (i ? ", " : "") + VariableName(i) + " = NULL";
        conn.Query(sql);
    };
    try {
        std::string callSql = "CALL ";
        if (!schema.empty())
            callSql += "`" + schema + "`.";
        callSql += "`" + proc + "`(";
        std::string set;
        std::vector<SqlParam> values;
        for (std::size_t i = 0; i < params.size(); ++i) {
            const bool input = params[i].mode != "OUT" && !params[i].goods.empty();
            values.push_back(input ? ParamFromGoods(*given, params[i].goods) : SqlParam::Null());
            set += (i ? ", " : "SET ") + VariableName(i) + " = ?";
            callSql += (i ? ", " : "") + VariableName(i);
        }
        callSql += ")";
        if (checked) {
            set += std::string(params.empty() ? "SET " : ", ") + std::string(kCheckParams);
            values.push_back(schema.empty() ? SqlParam::Null() : SqlParam::Text(schema));
            values.push_back(SqlParam::Text(proc));
            values.push_back(params.empty() ? SqlParam::Null() : SqlParam::Text(Signature(params)));
        }
        if (!set.empty())
            RunBound(conn, set, values);
        ProcResults results = RunProcCall(call, callSql, wantResults);

        if (given && given->GoodsCount() > 0) {
            std::string select;
            for (std::size_t i = 0; i < params.size(); ++i)
                if (params[i].mode != "IN" && !params[i].goods.empty())
                    select += (select.empty() ? "SELECT " : ", ") + VariableName(i);
            if (!select.empty()) {
                const SqlOutcome out = RunSql(conn, select, nullptr, ColumnOptions{true, true});
                const ResultTable& row = out.results.at(0);
                int column = 0;
                for (std::size_t i = 0; i < params.size(); ++i) {
                    if (params[i].mode == "IN" || params[i].goods.empty())
                        continue;
                    PutBack(*given, params[i].goods, row.fields[column], row.rows.at(0).at(column));
                    ++column;
                }
            }
            TMemoryStream packed;
            if (!CompressParcel(*given, packed))
                throw DataError(DataStep::Internal, "Compressing the parameters failed.");
            call.reply.PutStreamGoods("Parameters", packed);
        }
        if (wantResults) {
            call.reply.PutIntegerGoods("DatasetCount", results.count);
            for (std::size_t i = 0; i < results.packets.size(); ++i)
                PutCompressedGoods(call.context, call.reply, "ResultDataset_" + std::to_string(i),
                                   results.packets[i].FinishInPlace());
        }
    } catch (...) {
        try {
            clear();
        } catch (const DbError&) {
            conn.MarkBroken();
        }
        throw;
    }
    clear();
}

// Whether every goods of the caller's parcel names one of the parameters (as MatchGoods takes
// them).
bool NamesOnlyParams(const TVelParcel* parcel, const std::vector<ProcParam>& params)
{
    for (int i = 0; parcel && i < parcel->GoodsCount(); ++i) {
        const std::string goods = parcel->GetGoodsName(i);
        const std::string_view bare = WithoutAt(goods);
        if (!SameText(bare, "RETURN_VALUE") &&
            std::none_of(params.begin(), params.end(),
                         [&](const ProcParam& p) { return SameText(p.name, bare); }))
            return false;
    }
    return true;
}

constexpr unsigned kProcedureGone = 1305;       // ER_SP_DOES_NOT_EXIST
constexpr unsigned kWrongArgumentCount = 1318;  // ER_SP_WRONG_NO_OF_ARGS

// The procedure's parameters from the cache when it knows them, else from the catalogue (and
// then kept), and the call with them. A cached list is checked on use, without a statement of
// its own: one that no longer fits (the catalogue shows another list, the procedure is gone, or
// the caller names a parameter it lacks) is forgotten and the call runs once more on the
// catalogue's answer; any other failure forgets it too.
void StoredProc(DataCall& call, ProcedureCache& cache)
{
    const std::string name = RequireString(call.request, "StoredProcName");
    const bool wantResults = call.request.GetBooleanGoods("_HasResultDataset");
    std::string schema, proc;
    SplitProcName(name, schema, proc);
    const std::string key = ProcedureCache::Key(call.goods.databaseId, schema, proc);
    TVelParcel* given = call.goods.parameters.get();
    std::optional<std::vector<DeclaredParam>> cached = cache.Find(key);
    for (;;) {
        const bool fromCache = cached.has_value();
        std::vector<ProcParam> params;
        if (fromCache) {
            for (DeclaredParam& d : *cached)
                params.push_back({std::move(d.name), std::move(d.mode), {}});
        } else {
            params = ProcParams(call, schema, proc);
            std::vector<DeclaredParam> declared;
            for (const ProcParam& p : params)
                declared.push_back({p.name, p.mode});
            cache.Keep(key, std::move(declared));
        }
        try {
            if (fromCache && !NamesOnlyParams(given, params)) {
                cache.Forget(key);
                cached.reset();
                continue;
            }
            MatchGoods(given, params);
            RefusePagingStatements(call, proc, params, given);
            CallProc(call, schema, proc, params, wantResults, fromCache);
            return;
        } catch (const DbError& e) {
            cache.Forget(key);
            if (!fromCache || (e.Code() != kStaleParams && e.Code() != kProcedureGone &&
                               e.Code() != kWrongArgumentCount))
                throw;
        } catch (...) {
            cache.Forget(key);
            throw;
        }
        cached.reset();
    }
}

}  // namespace

void RegisterSqlTasks(TaskDispatcher& dispatcher, DataCore& core)
{
    core.Register(dispatcher, tasks::kExecuteSql, {.mergeable = true}, ExecuteSql);
    core.Register(dispatcher, tasks::kExecuteBatchSql, {.mergeable = true}, ExecuteBatchSql);
    core.Register(dispatcher, tasks::kStoredProc, {.mergeable = true},
                  [procedures = std::make_shared<ProcedureCache>()](DataCall& call) {
                      StoredProc(call, *procedures);
                  });
    core.Register(dispatcher, tasks::kExecuteCommand, {.mergeable = true}, ExecuteCommand);
    core.Register(dispatcher, tasks::kCheckValueExists, {}, CheckValueExists);
    core.Register(dispatcher, tasks::kTableExists, {}, TableExists);
}

void RegisterDataTasks(TaskDispatcher& dispatcher, DataCore& core)
{
    RegisterSqlTasks(dispatcher, core);
    RegisterPageQueryTasks(dispatcher, core);
    RegisterMergedBatchTask(dispatcher, core);
    RegisterFileReadTask(dispatcher, core);
}

}  // namespace marlox
