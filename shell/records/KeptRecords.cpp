#include "shell/records/KeptRecords.h"

#include <QDateTime>
#include <QFile>
#include <QJsonParseError>
#include <QLockFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"
#include "shell/util/TWaitForm.h"

namespace marlox {
namespace {

// How long a program waits for another that is changing the file.
constexpr int kLockWaitMs = 30000;

QJsonArray ToJson(const std::vector<std::string>& texts)
{
    QJsonArray array;
    for (const std::string& text : texts)
        array.append(ToQ(text));
    return array;
}

// Reads a field that must be text; false when it is something else.
bool ReadText(const QJsonObject& o, const char* key, std::string& text, bool optional = false)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (value.isUndefined() && optional)
        return true;
    // A NUL character can go into no SQL text.
    if (!value.isString() || value.toString().contains(QChar(0)))
        return false;
    text = value.toString().toStdString();
    return true;
}

// Reads a field that must be a whole number within [low, high].
bool ReadNumber(const QJsonObject& o, const char* key, std::int64_t low, std::int64_t high,
                std::int64_t& number)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high))
        return false;
    number = static_cast<std::int64_t>(d);
    return true;
}

bool ReadTexts(const QJsonObject& o, const char* key, std::vector<std::string>& texts)
{
    const QJsonValue value = o.value(QLatin1String(key));
    if (!value.isArray())
        return false;
    for (const auto& item : value.toArray()) {
        if (!item.isString() || item.toString().isEmpty() || item.toString().contains(QChar(0)))
            return false;
        texts.push_back(item.toString().toStdString());
    }
    return true;
}

constexpr std::int64_t kMaxId = std::int64_t(1) << 52;

// Whether a refused write is refused for its values (too long, out of range, not a value of its
// column), which no later try changes; a lock or a deadlock is tried again.
bool RefusesForGood(const TBatchWrite& write)
{
    const int number = SqlErrorNumber(write.Code, write.Text);
    return number == 1048 || number == 1264 || number == 1292 || number == 1366 || number == 1406;
}

// A token of 128 random bits: 32 hexadecimal digits.
bool IsToken(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// The records of one entry of the file; nothing when a field is missing or not what it must be.
std::optional<TKeptRecords> ReadRecords(const QJsonObject& o)
{
    TKeptRecords r;
    std::int64_t meeting = 0;
    if (!ReadNumber(o, "meeting", 0, std::numeric_limits<int>::max(), meeting) ||
        !ReadNumber(o, "logsAfterId", -1, kMaxId, r.LogsAfterId) ||
        !ReadTexts(o, "persons", r.EmpNos) || !o.value("logs").isArray() ||
        !o.value("reports").isArray())
        return std::nullopt;
    r.MeetingId = static_cast<int>(meeting);
    // A fence token is 32 hexadecimal digits, or none.
    if (!ReadText(o, "fence", r.Fence, true) || !(r.Fence.empty() || IsToken(r.Fence)))
        return std::nullopt;
    // Files written before the desk kept its notices name no kind: those are runs' records.
    std::string kind = "send";
    if (!ReadText(o, "kind", kind, true) || (kind != "send" && kind != "notice"))
        return std::nullopt;
    r.Kind = kind == "notice" ? TKeptKind::Notice : TKeptKind::Send;
    if (const QJsonValue refused = o.value("writeRefused"); !refused.isUndefined()) {
        if (!refused.isBool())
            return std::nullopt;
        r.WriteRefused = refused.toBool();
    }
    for (const auto& item : o.value("logs").toArray()) {
        const QJsonObject l = item.toObject();
        TKeptSmsLog log;
        if (!item.isObject() || !ReadText(l, "cardId", log.CardId) ||
            !ReadText(l, "name", log.Name) || !ReadText(l, "mobile", log.Mobile) ||
            !ReadText(l, "content", log.Content) || !ReadNumber(l, "num", 1, kMaxId, log.Num) ||
            !ReadText(l, "tkey", log.TKey, true))
            return std::nullopt;
        r.Logs.push_back(std::move(log));
    }
    for (const auto& item : o.value("reports").toArray()) {
        const QJsonObject p = item.toObject();
        TKeptSmsReport report;
        if (!item.isObject() || !ReadText(p, "mobile", report.Mobile) ||
            !ReadText(p, "msgId", report.MsgId) ||
            !ReadNumber(p, "pkTotal", 0, kMaxId, report.PkTotal) || !p.value("refused").isBool() ||
            !ReadText(p, "code", report.Code) || !ReadText(p, "msg", report.Msg))
            return std::nullopt;
        report.Refused = p.value("refused").toBool();
        r.Reports.push_back(std::move(report));
    }
    // Marks without a meeting, or nothing at all to write, are no records of a run.
    if ((r.Logs.empty() && r.EmpNos.empty()) || (!r.EmpNos.empty() && r.MeetingId <= 0))
        return std::nullopt;
    return r;
}

QJsonObject ToJson(std::string_view place, const TKeptRecords& r)
{
    QJsonArray logs;
    for (const TKeptSmsLog& l : r.Logs) {
        QJsonObject o{{"cardId", ToQ(l.CardId)},
                      {"name", ToQ(l.Name)},
                      {"mobile", ToQ(l.Mobile)},
                      {"content", ToQ(l.Content)},
                      {"num", double(l.Num)}};
        if (!l.TKey.empty())
            o["tkey"] = ToQ(l.TKey);
        logs.append(o);
    }
    QJsonArray reports;
    for (const TKeptSmsReport& p : r.Reports)
        reports.append(QJsonObject{{"mobile", ToQ(p.Mobile)},
                                   {"msgId", ToQ(p.MsgId)},
                                   {"pkTotal", double(p.PkTotal)},
                                   {"refused", p.Refused},
                                   {"code", ToQ(p.Code)},
                                   {"msg", ToQ(p.Msg)}});
    return QJsonObject{{"place", ToQ(std::string(place))},
                       {"kind", r.Kind == TKeptKind::Notice ? "notice" : "send"},
                       {"meeting", r.MeetingId},
                       {"persons", ToJson(r.EmpNos)},
                       {"logs", logs},
                       {"reports", reports},
                       {"logsAfterId", double(r.LogsAfterId)},
                       {"fence", ToQ(r.Fence)},
                       {"writeRefused", r.WriteRefused}};
}

}  // namespace

TKeptRecords NoticeRecords(int meetingId, std::string_view empNo, std::string_view name,
                           std::string_view mobile, std::string_view text)
{
    TKeptRecords r;
    r.Kind = TKeptKind::Notice;
    r.MeetingId = meetingId;
    r.EmpNos = {std::string(empNo)};
    r.Logs = {
        {std::string(empNo), std::string(name), std::string(mobile), std::string(text), 1, {}}};
    return r;
}

std::vector<std::string> KeptBatch(const TKeptRecords& r)
{
    std::vector<std::string> batch;
    for (const TKeptSmsLog& l : r.Logs)
        batch.push_back(
            l.TKey.empty()
                ? "insert into SmsLog(CardId,Name,Mobile,Content,Num) values(" +
                      SqlQuote(l.CardId) + "," + SqlQuote(l.Name) + "," + SqlQuote(l.Mobile) + "," +
                      SqlQuote(l.Content) + "," + SqlNumber(l.Num) + ")"
                : "insert into SmsLog(CardId,Name,Mobile,Num,content,tkey) values(" +
                      SqlQuote(l.CardId) + "," + SqlQuote(l.Name) + "," + SqlQuote(l.Mobile) + "," +
                      SqlNumber(l.Num) + "," + SqlQuote(l.Content) + "," + SqlQuote(l.TKey) + ")");
    for (const TKeptSmsReport& p : r.Reports)
        batch.push_back(
            !p.Refused
                ? "insert into SmsReport(mobile,msgId,pkTotal) values(" + SqlQuote(p.Mobile) + "," +
                      SqlQuote(p.MsgId) + "," + SqlNumber(p.PkTotal) + ")"
                : "insert into SmsReport(mobile,msgId,pkTotal,code,msg) values(" +
                      SqlQuote(p.Mobile) + "," + SqlQuote(p.MsgId) + "," + SqlNumber(p.PkTotal) +
                      "," + SqlQuote(p.Code) + "," + SqlQuote(p.Msg) + ")");
    for (const std::string& empNo : r.EmpNos)
        batch.push_back("update Participants set IsSend=1 where EmpNo=" + SqlQuote(empNo) +
                        " and MeetingId=" + SqlNumber(r.MeetingId));
    return batch;
}

std::string KeptWritten(const TKeptRecords& r)
{
    if (!r.Logs.empty()) {
        const TKeptSmsLog& last = r.Logs.back();
        std::string condition =
            r.LogsAfterId >= 0 ? "Id>" + SqlNumber(r.LogsAfterId) + " AND " : "";
        condition += "CardId=" + SqlQuote(last.CardId) + " AND Mobile=" + SqlQuote(last.Mobile) +
                     " AND Num=" + SqlNumber(last.Num) + " AND Content=" + SqlQuote(last.Content);
        if (!last.TKey.empty())
            condition += " AND tkey=" + SqlQuote(last.TKey);
        return WrittenIn("SmsLog", condition);
    }
    std::string list;
    for (const std::string& empNo : r.EmpNos)
        list += (list.empty() ? "" : ",") + SqlQuote(empNo);
    // Written once no person of the batch is left unmarked.
    return "NOT " +
           WrittenIn("Participants", "MeetingId=" + SqlNumber(r.MeetingId) + " AND EmpNo IN (" +
                                         list + ") AND IFNULL(IsSend,0)<>1");
}

TBatchWrite WriteSendRecords(TDBAccessor& DBA, const std::vector<std::string>& batch,
                             std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + wait;
    TBatchWrite write = WriteBatch(DBA, batch, wait);
    // Not written means the server answered the read-back and fenced the lost batch off for good:
    // the records go in now, once. A batch refused unchecked waits for its database: kept.
    while (write.Fate == TBatchFate::NotWritten && !IsRefusedUnchecked(write.Code) &&
           Clock::now() < until) {
        Log().Warning("send records written again after a lost connection: " + write.Code + " " +
                          write.Text,
                      "SendRecords");
        // The wait for the server closed the run's window: the operator sees what goes on.
        ShowWaitForm(QStringLiteral("服务器已恢复，正在补写发送记录..."));
        write =
            WriteBatch(DBA, batch,
                       std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    }
    return write;
}

std::string RecordsAddress(const AppContext& app)
{
    return app.S_ServerIp + ":" + std::to_string(app.s_TaskPort) + "/" + app.DBA.TargetDatabaseId();
}

std::string RecordsPlace(AppContext& app)
{
    const std::string address = RecordsAddress(app);
    if (app.DatabaseIdentityAddress != address) {
        // Read once per address: the database's own identity, written when its schema was set up.
        TClientDataSet found;
        if (app.DBA.ReadDataset("SELECT id FROM database_identity WHERE one=1", found)) {
            found.First();
            const std::string id = found.Eof() ? std::string() : found.FieldByName("id").AsString();
            if (IsToken(id)) {
                app.DatabaseIdentity = id;
                app.DatabaseIdentityAddress = address;
            } else {
                Log().Error("the database holds no identity: kept records are filed by address",
                            "SendRecords");
            }
        }
    }
    return app.DatabaseIdentityAddress == address ? "database:" + app.DatabaseIdentity : address;
}

TKeptSendRecords::TKeptSendRecords(std::filesystem::path file) : file_(std::move(file))
{
    QLockFile lock(ToQ(file_.string() + ".lock"));
    if (lock.tryLock(kLockWaitMs))
        load();
}

bool TKeptSendRecords::load()
{
    entries_.clear();
    refused_.clear();
    const QString path = ToQ(file_.string());
    QFile in(path);
    if (!in.exists())
        return true;
    if (!in.open(QIODevice::ReadOnly)) {
        Log().Error("kept send records not readable: " + file_.string(), "SendRecords");
        return false;
    }
    const QByteArray bytes = in.readAll();
    in.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        // Never read as empty and overwritten: the file is put aside for a person to look at.
        const QString aside =
            path + QStringLiteral(".damaged-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        if (!QFile::rename(path, aside)) {
            Log().Error("kept send records damaged and not put aside: " + file_.string(),
                        "SendRecords");
            return false;
        }
        Log().Error("kept send records damaged, put aside as " + aside.toStdString(),
                    "SendRecords");
        putAside_ = aside.toStdString();
        return true;
    }
    for (const auto& value : document.array()) {
        const QJsonObject o = value.toObject();
        std::optional<TKeptRecords> records;
        if (value.isObject() && o.value("place").isString() &&
            !o.value("place").toString().isEmpty())
            records = ReadRecords(o);
        const std::string text = QJsonDocument(value.isObject() ? QJsonArray{o} : QJsonArray{value})
                                     .toJson(QJsonDocument::Compact)
                                     .toStdString();
        if (!records) {
            // Never run: kept in the file as it stands.
            Log().Error("kept send record refused: " + text, "SendRecords");
            refused_.push_back(text);
            continue;
        }
        entries_.push_back({o.value("place").toString().toStdString(), std::move(*records)});
    }
    return true;
}

bool TKeptSendRecords::save() const
{
    QJsonArray array;
    for (const std::string& text : refused_)
        array.append(QJsonDocument::fromJson(QByteArray::fromStdString(text)).array().at(0));
    for (const Entry& entry : entries_)
        array.append(ToJson(entry.Place, entry.Records));
    QSaveFile out(ToQ(file_.string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(array).toJson()) < 0 ||
        !out.commit()) {
        Log().Error("kept send records not saved to " + file_.string(), "SendRecords");
        return false;
    }
    return true;
}

bool TKeptSendRecords::Keep(std::string_view place, TKeptRecords records)
{
    Log().Warning("send records kept for later: " + std::to_string(records.Logs.size()) +
                      " log rows, " + std::to_string(records.EmpNos.size()) + " marks",
                  "SendRecords");
    QLockFile lock(ToQ(file_.string() + ".lock"));
    if (!lock.tryLock(kLockWaitMs)) {
        Log().Error("kept send records file stays locked: " + file_.string(), "SendRecords");
        return false;
    }
    // Read again: another program may have kept or written records since.
    if (!load())
        return false;
    entries_.push_back({std::string(place), std::move(records)});
    if (save())
        return true;
    entries_.pop_back();
    return false;
}

bool TKeptSendRecords::MarksSent(std::string_view place, int meetingId,
                                 std::string_view empNo) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        const std::vector<std::string>& persons = entry.Records.EmpNos;
        return entry.Place == place && entry.Records.MeetingId == meetingId &&
               std::find(persons.begin(), persons.end(), empNo) != persons.end();
    });
}

bool TKeptSendRecords::Refile(std::string_view from, std::string_view to)
{
    if (from == to || std::none_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& entry) { return entry.Place == from; }))
        return true;
    QLockFile lock(ToQ(file_.string() + ".lock"));
    if (!lock.tryLock(kLockWaitMs) || !load())
        return false;
    bool moved = false;
    for (Entry& entry : entries_)
        if (entry.Place == from) {
            entry.Place = std::string(to);
            moved = true;
        }
    return !moved || save();
}

std::size_t TKeptSendRecords::WriteKept(TDBAccessor& DBA, std::string_view place)
{
    // Held while writing, so that two programs never write the same records.
    QLockFile lock(ToQ(file_.string() + ".lock"));
    if (!lock.tryLock(kLockWaitMs) || !load())
        return Count(place);
    const std::size_t before = entries_.size();
    for (auto at = entries_.begin(); at != entries_.end();) {
        // Records whose values the database refuses are never sent again; they stay kept.
        if (at->Place != place || at->Records.WriteRefused) {
            ++at;
            continue;
        }
        // Asked first, so that records that went in after all are never written twice: by the
        // lost batch's fence, which also keeps that batch from ever committing later, else by
        // their rows.
        TKeptRecords& records = at->Records;
        std::optional<bool> held;
        if (!records.Fence.empty()) {
            const TBatchFate fate =
                SettleLostBatch(DBA, records.Fence, std::chrono::milliseconds(0));
            if (fate != TBatchFate::NotKnown)
                held = fate == TBatchFate::Written;
        } else {
            const std::string written = KeptWritten(records);
            if (const auto found =
                    HeldAfterLoss(DBA, std::span(&written, 1), std::chrono::milliseconds(0)))
                held = !found->empty();
        }
        if (!held)
            break;  // the server does not answer: the rest wait for the next chance too
        if (!*held) {
            // The new try's token is in the file before the try is sent: should the program end
            // after its commit, the next check finds it written, never writes it again. The old
            // token is taken (not written), so its batch can never commit.
            const std::string earlier = std::exchange(records.Fence, NewFenceToken());
            if (!save()) {
                records.Fence = earlier;
                ++at;
                continue;
            }
            const TBatchWrite write =
                WriteBatch(DBA, KeptBatch(records), std::chrono::milliseconds(0), records.Fence);
            if (write.Fate != TBatchFate::Written) {
                if (write.Fate == TBatchFate::Refused && RefusesForGood(write)) {
                    Log().Error("kept send records refused by the database, kept and not tried "
                                "again: " +
                                    write.Code + " " + write.Text,
                                "SendRecords");
                    records.WriteRefused = true;
                    save();
                }
                ++at;
                continue;
            }
        }
        at = entries_.erase(at);
    }
    if (entries_.size() != before)
        save();
    return Count(place);
}

std::size_t TKeptSendRecords::Count(std::string_view place) const
{
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const Entry& entry) { return entry.Place == place; }));
}

std::string TKeptSendRecords::TakePutAside()
{
    return std::exchange(putAside_, {});
}

std::size_t WriteKeptFor(TKeptSendRecords& kept, AppContext& app)
{
    const std::string place = RecordsPlace(app);
    // Records kept under the address the database was reached by before its identity was read.
    kept.Refile(RecordsAddress(app), place);
    return kept.WriteKept(app.DBA, place);
}

void WriteKeptRecords(TKeptSendRecords* kept, AppContext& app)
{
    if (!kept)
        return;
    WriteKeptFor(*kept, app);
    if (const std::string aside = kept->TakePutAside(); !aside.empty())
        ShowMessage(ToQ(std::string(kKeptFilePutAside) + aside), QStringLiteral("错误"),
                    MessageIcon::Warning);
}

}  // namespace marlox
