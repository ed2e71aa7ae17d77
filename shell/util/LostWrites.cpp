#include "shell/util/LostWrites.h"

#include <QScopeGuard>

#include <algorithm>
#include <charconv>
#include <thread>

#include "link/core/UiServices.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "shell/util/TWaitForm.h"

namespace marlox {
namespace {

/// Conditions one read-back asks about.
constexpr std::size_t kConditionsPerRead = 500;

}  // namespace

int SqlErrorNumber(std::string_view code, std::string_view text)
{
    static constexpr std::string_view kHead = "SQL error ";
    if (!code.ends_with("54") || !text.starts_with(kHead))
        return 0;
    int number = 0;
    const char* at = text.data() + kHead.size();
    const auto [end, failed] = std::from_chars(at, text.data() + text.size(), number);
    return failed == std::errc() && end != at && end < text.data() + text.size() && *end == ':'
               ? number
               : 0;
}

bool IsDatabaseDown(std::string_view code)
{
    // A data task's step 53: the server answered, but could not reach its database (or had no
    // free session of it).
    return code.size() == 7 && code.starts_with("02") && code.ends_with("53");
}

bool IsConnectionLoss(std::string_view code, std::string_view text)
{
    // Numbers 2000 to 2999 are the database client's own: the server was not reached or went
    // away (2006, 2013); 1053 is the server shutting down, 1927 a connection killed, 1317 a
    // statement ended by a stopping server.
    const int number = SqlErrorNumber(code, text);
    return number == 0 || (number >= 2000 && number < 3000) || number == 1053 || number == 1927 ||
           number == 1317;
}

std::string LostConnectionText(std::string_view code, std::string_view text)
{
    const int number = SqlErrorNumber(code, text);
    if (number == 0)
        return IsDatabaseDown(code) ? "应用服务器的数据库不可用" : "与应用服务器的连接中断";
    return std::string(number == 1317 || number == 1053 ? "服务器停止，正在执行的语句被中止"
                                                        : "应用服务器与数据库的连接中断") +
           "（数据库错误" + std::to_string(number) + "）";
}

std::optional<std::set<std::size_t>> HeldAfterLoss(TDBAccessor& dba,
                                                   std::span<const std::string> conditions,
                                                   std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    bool waiting = false;
    const auto closeWait = qScopeGuard([&] {
        if (waiting)
            CloseWaitForm();
    });
    for (;;) {
        std::set<std::size_t> held;
        bool read = true;
        for (std::size_t at = 0; at < conditions.size() && read; at += kConditionsPerRead) {
            std::string sql;
            for (std::size_t i = at; i < std::min(conditions.size(), at + kConditionsPerRead); ++i)
                sql += (sql.empty() ? "SELECT " : " UNION ALL SELECT ") + std::to_string(i) +
                       " AS k FROM DUAL WHERE " + conditions[i];
            TClientDataSet found;
            read = dba.ReadDataset(sql, found);
            if (!read)
                break;
            for (found.First(); !found.Eof(); found.Next())
                held.insert(static_cast<std::size_t>(found.FieldByName("k").AsLargeInt()));
        }
        if (read)
            return held;
        std::string code;
        std::string text;
        dba.GetLastError(code, text);
        if (!IsConnectionLoss(code, text) || std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        // Names what failed: the app server, or its database.
        if (!waiting)
            ShowWaitForm(QString::fromStdString(LostConnectionText(code, text)) +
                         QStringLiteral("，正在等待恢复，以核对哪些数据已经写入..."));
        waiting = true;
        for (int i = 0; i < 20; ++i) {
            CurrentUi()->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
}

std::string WrittenIn(std::string_view table, std::string_view condition)
{
    return "EXISTS (SELECT 1 FROM " + std::string(table) + " WHERE " + std::string(condition) +
           " LOCK IN SHARE MODE)";
}

TBatchWrite WriteBatch(TDBAccessor& dba, const std::vector<std::string>& batch,
                       const std::string& writtenCondition, std::chrono::milliseconds wait)
{
    TBatchWrite result;
    if (dba.ExecuteBatchSql(batch, false))
        return result;
    dba.GetLastError(result.Code, result.Text);
    if (!IsConnectionLoss(result.Code, result.Text)) {
        result.Fate = TBatchFate::Refused;
        return result;
    }
    const auto held = writtenCondition.empty()
                          ? std::nullopt
                          : HeldAfterLoss(dba, std::span(&writtenCondition, 1), wait);
    result.Fate = !held           ? TBatchFate::NotKnown
                  : held->empty() ? TBatchFate::NotWritten
                                  : TBatchFate::Written;
    return result;
}

}  // namespace marlox
