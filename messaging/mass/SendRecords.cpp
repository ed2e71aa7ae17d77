#include "messaging/mass/SendRecords.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTreeWidget>

#include <algorithm>

#include "messaging/mass/MassList.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/util/QtText.h"
#include "shell/util/TWaitForm.h"

namespace marlox {
namespace {

QJsonArray ToJson(const std::vector<std::string>& texts)
{
    QJsonArray array;
    for (const std::string& text : texts)
        array.append(ToQ(text));
    return array;
}

std::vector<std::string> FromJson(const QJsonArray& array)
{
    std::vector<std::string> texts;
    for (const auto& value : array)
        texts.push_back(value.toString().toStdString());
    return texts;
}

}  // namespace

TBatchWrite WriteSendRecords(TDBAccessor& DBA, const std::vector<std::string>& batch,
                             std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + wait;
    TBatchWrite write = WriteBatch(DBA, batch, wait);
    // Not written means the server answered the read-back and fenced the lost batch off for good:
    // the records go in now, once.
    while (write.Fate == TBatchFate::NotWritten && Clock::now() < until) {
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

std::string RecordsPlace(const AppContext& app)
{
    return app.S_ServerIp + ":" + std::to_string(app.s_TaskPort) + "/" + app.DBA.TargetDatabaseId();
}

TKeptSendRecords::TKeptSendRecords(std::filesystem::path file) : file_(std::move(file))
{
    QFile in(ToQ(file_.string()));
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QJsonArray kept = QJsonDocument::fromJson(in.readAll()).array();
    for (const auto& value : kept) {
        const QJsonObject o = value.toObject();
        Entry entry;
        entry.Place = o["place"].toString().toStdString();
        entry.Records.Batch = FromJson(o["batch"].toArray());
        entry.Records.Written = o["written"].toString().toStdString();
        entry.Records.Fence = o["fence"].toString().toStdString();
        entry.Records.MeetingId = o["meeting"].toInt();
        entry.Records.EmpNos = FromJson(o["persons"].toArray());
        if (!entry.Records.Batch.empty())
            entries_.push_back(std::move(entry));
    }
}

void TKeptSendRecords::save() const
{
    QJsonArray array;
    for (const Entry& entry : entries_)
        array.append(QJsonObject{{"place", ToQ(entry.Place)},
                                 {"batch", ToJson(entry.Records.Batch)},
                                 {"written", ToQ(entry.Records.Written)},
                                 {"fence", ToQ(entry.Records.Fence)},
                                 {"meeting", entry.Records.MeetingId},
                                 {"persons", ToJson(entry.Records.EmpNos)}});
    QSaveFile out(ToQ(file_.string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(array).toJson()) < 0 ||
        !out.commit())
        Log().Error("kept send records not saved to " + file_.string(), "SendRecords");
}

void TKeptSendRecords::Keep(std::string_view place, TKeptRecords records)
{
    Log().Warning("send records kept for later: " + std::to_string(records.Batch.size()) +
                      " statements",
                  "SendRecords");
    entries_.push_back({std::string(place), std::move(records)});
    save();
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

std::size_t TKeptSendRecords::WriteKept(TDBAccessor& DBA, std::string_view place)
{
    const std::size_t before = entries_.size();
    for (auto at = entries_.begin(); at != entries_.end();) {
        if (at->Place != place) {
            ++at;
            continue;
        }
        // Asked first, so that records that went in after all are never written twice: by the
        // lost batch's fence, which also keeps that batch from ever committing later, else by
        // their condition.
        TKeptRecords& records = at->Records;
        const std::string& written = records.Written;
        std::optional<bool> held;
        if (!records.Fence.empty()) {
            const TBatchFate fate =
                SettleLostBatch(DBA, records.Fence, std::chrono::milliseconds(0));
            if (fate != TBatchFate::NotKnown)
                held = fate == TBatchFate::Written;
        } else if (written.empty()) {
            held = false;
        } else if (const auto found =
                       HeldAfterLoss(DBA, std::span(&written, 1), std::chrono::milliseconds(0))) {
            held = !found->empty();
        }
        if (!held)
            break;  // the server does not answer: the rest wait for the next chance too
        if (!*held) {
            const TBatchWrite write = WriteBatch(DBA, records.Batch, std::chrono::milliseconds(0));
            if (write.Fate != TBatchFate::Written) {
                // The new try is the one a later check asks about.
                records.Fence = write.Fence;
                save();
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

void WriteKeptRecords(TKeptSendRecords* kept, AppContext& app)
{
    if (!kept)
        return;
    const std::string place = RecordsPlace(app);
    if (kept->Count(place) > 0)
        kept->WriteKept(app.DBA, place);
}

void ShowKeptAsSent(const TKeptSendRecords* kept, const AppContext& app, int meetingId,
                    QTreeWidget& list, int sendColumn, std::string_view markedCell)
{
    if (!kept)
        return;
    const std::string place = RecordsPlace(app);
    if (kept->Count(place) == 0)
        return;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        if (item->text(sendColumn) == ToQ(kUnsentCell) &&
            kept->MarksSent(place, meetingId, item->text(0).toStdString()))
            SetSendCell(*item, sendColumn, markedCell);
    }
}

}  // namespace marlox
