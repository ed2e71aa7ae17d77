/*
 * Runs the bulk SMS sends and records what the gateway accepted. TSmsSendRuns holds the gateway,
 * the database accessor and optional hooks: stop test, wait, progress, keep and answer-again wait.
 * The JSON batch run sends groups of kBatchGroupSize. The custom run sends comma-joined groups of
 * kCustomGroupSize through the web service, with 3 s between groups. The international run sends
 * one row at a time. Each accepted send goes through recordSent, which writes the records, hands
 * them to the keep hook when the write fails, and names who already got texts. Each run fills a
 * TSmsRunResult that SmsRunCounts turns into the summary text. ExportTexts builds the same texts
 * without sending them.
 */
#include "messaging/sms/SmsSendRuns.h"

#include <algorithm>

#include "link/core/SqlQuote.h"
#include "link/core/UiServices.h"
#include "link/core/VelMisc.h"
#include "messaging/mass/MassList.h"
#include "services/accessor/DBAccessor.h"
#include "shell/log/LogWriter.h"
#include "shell/sysset/DataTools.h"
#include "shell/util/LostWrites.h"
#include "shell/util/TextRoutines.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

// Used as both the person number and the name in custom-send log records.
constexpr std::string_view kCustomName = "自定义群发";

std::string trimmed(std::string_view text)
{
    // All-blank text gives an empty string.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

void show(std::string_view text, std::string_view caption, MessageIcon icon = MessageIcon::Error)
{
    CurrentUi()->ShowMessage(text, caption, icon, MessageButtons::Ok);
}

void show(const TSmsMessage& message)
{
    // An empty message is skipped. The caption "成功" that the reply functions give code 5 picks the
    // information icon.
    if (!message.text.empty())
        show(message.text, message.caption,
             message.caption == "成功" ? MessageIcon::Information : MessageIcon::Error);
}

// The error text of an HTTP routine's JSON failure reply (the reply itself when it has none).
std::string transportDetail(const std::string& reply)
{
    // For example, {"errortext":"timeout"} yields timeout: it takes the first quote after the
    // colon that follows the key, up to the last quote in the reply. With no key, or no usable
    // quotes, the reply comes back whole.
    const std::size_t at = reply.find("\"errortext\"");
    if (at == std::string::npos)
        return reply;
    const std::size_t open = reply.find('"', reply.find(':', at));
    const std::size_t close = reply.rfind('"');
    return open == std::string::npos || close <= open ? reply
                                                      : reply.substr(open + 1, close - open - 1);
}

std::string sentList(const std::vector<TSmsListRow>& rows, const std::vector<std::size_t>& which)
{
    std::string list;
    // Each row index gives one line "Name(mobile)", every line starting with a newline.
    for (const std::size_t j : which)
        list += "\n" + rows[j].Person.Name + "(" + trimmed(rows[j].Person.Mobile) + ")";
    return list;
}

// What marks the SMS records written from now on ("Id>N"), read before they are written so that
// a lost write can be read back; empty when the read fails.
std::int64_t newRecordsMark(TDBAccessor& DBA)
{
    std::string last;
    // Returns the largest SmsLog Id, 0 for an empty table, and -1 when the read or the number
    // parse fails. Callers store it as LogsAfterId.
    if (!DBA.ReadSimpleResult("SELECT IFNULL(MAX(Id),0) FROM SmsLog", last) || last.empty())
        return -1;
    try {
        return std::stoll(last);
    } catch (const std::exception&) {
        return -1;
    }
}

// The records of texts the gateway accepted, and what became of them.
struct TRecorded {
    // The batch write's outcome: its fate, error code and text, and fence.
    TBatchWrite Write;
    /// The records could not be written and were handed over to be kept.
    bool Kept = false;
    /// The words that say so, on a line of their own; empty when not kept.
    std::string KeptNote() const { return Kept ? "\n" + std::string(kRecordsKept) : ""; }
};

// Writes the records of the texts the gateway accepted for `who`, again once the server answers
// after a lost connection; hands them to `hooks.Keep` when they still cannot be written. After a
// lost connection, tells the operator who got the texts when the records were not written or
// nobody can tell; a refusal is the caller's to tell.
TRecorded recordSent(TDBAccessor& DBA, TKeptRecords records, const std::string& who,
                     const TSmsSendRuns::Hooks& hooks)
{
    TRecorded recorded;
    // The records are written once; hooks.AnswerAgainWait governs the retry after a lost
    // connection.
    recorded.Write = WriteSendRecords(DBA, KeptBatch(records), hooks.AnswerAgainWait);
    const TBatchWrite& write = recorded.Write;
    // A successful write shows nothing and does not call the keep hook.
    if (write.Fate == TBatchFate::Written)
        return recorded;
    Log().Error(write.Code + " " + write.Text, "smsmass_savesmslog");
    // Said kept only when the records are saved; else who got the texts is named as unrecorded.
    if (hooks.Keep) {
        // The write's fence travels with the kept records.
        records.Fence = write.Fence;
        recorded.Kept = hooks.Keep(std::move(records));
    }
    const std::string lost = LostConnectionText(write.Code, write.Text);
    // Refused falls into default with no message: the caller reports it through reportUnrecorded
    // or its own text.
    switch (write.Fate) {
    case TBatchFate::NotWritten:
        show(lost + NotWrittenJoint(write.Code) +
                 "以下号码的短信已经发送成功，但发送记录没有保存，请勿重复发送：" + who +
                 recorded.KeptNote(),
             "错误");
        break;
    case TBatchFate::NotSent:
        show(lost +
                 "，之前一次写入的结果还不能确定，发送记录没有保存。以下号码的短信已经发送成功，"
                 "请勿重复发送：" +
                 who + recorded.KeptNote(),
             "错误");
        break;
    case TBatchFate::NotKnown:
        show(lost + "，不能确定发送记录是否已经保存。以下号码的短信已经发送成功，请勿重复发送：" +
                 who + recorded.KeptNote(),
             "错误");
        break;
    default:
        break;
    }
    return recorded;
}

// The records of an accepted group were refused: say so, and who got the text.
void reportUnrecorded(const TRecorded& recorded, std::string_view firstMessage,
                      const std::string& who)
{
    // Two messages: first the failure itself, then the numbers that must not be sent again.
    show(std::string(firstMessage) + FailureText(recorded.Write.Code, recorded.Write.Text), "错误");
    show("以下号码的短信已经发送成功，但发送记录未能保存，请勿重复发送：" + who +
             recorded.KeptNote(),
         "错误");
}

}  // namespace

std::string SmsRunCounts(const TSmsRunResult& r)
{
    // Example: Submitted 10, Refused 2, 3 unknown rows, Eligible 20 gives 8 submitted, 2 failed, 3
    // unknown and 7 not sent.
    std::string text = "提交成功" + std::to_string(r.Submitted - r.Refused) + "条，失败" +
                       std::to_string(r.Refused) + "条";
    const int unknown = static_cast<int>(r.UnknownRows.size());
    if (unknown > 0)
        text += "，结果未知" + std::to_string(unknown) + "条（可能已发出，请勿重复发送）";
    // The not-sent part appears only when some eligible rows were neither submitted nor left
    // unknown, for example after a stop or an early end.
    if (r.Eligible > r.Submitted + unknown)
        text += "，未发送" + std::to_string(r.Eligible - r.Submitted - unknown) + "条";
    if (r.MarkedSent > 0)
        text += "，" + MarkedSentSkipped(r.MarkedSent);
    return text;
}

int MarkedSentTicked(const std::vector<TSmsListRow>& rows)
{
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const TSmsListRow& row) {
        // Counts ticked rows that already carry a send mark. Send runs skip these, and
        // SmsRunCounts reports them.
        return row.Ticked && row.SendCell != kUnsentCell;
    }));
}

TSmsSendRuns::TSmsSendRuns(const TSmsGateway& gateway, TDBAccessor& DBA, Hooks hooks)
    : gateway_(gateway), DBA_(DBA), hooks_(std::move(hooks))
{}

bool TSmsSendRuns::stopped() const
{
    // Without a Stopped hook the run is never stopped.
    return hooks_.Stopped && hooks_.Stopped();
}

void TSmsSendRuns::wait(std::chrono::milliseconds time) const
{
    // Without a Wait hook the pauses are skipped.
    if (hooks_.Wait)
        hooks_.Wait(time);
}

void TSmsSendRuns::progress(std::size_t done, std::size_t total) const
{
    // The value is a whole percent; for example 3 of 8 gives 37. A zero total is skipped to avoid
    // dividing by zero.
    if (hooks_.Progress && total > 0)
        hooks_.Progress(static_cast<int>(done * 100 / total));
}

std::string TSmsSendRuns::shortLink(const TSmsListRow& row, const TSmsBatchOptions& options)
{
    const std::string address =
        SmsPageAddress(options.Addressing, options.MeetingId, options.PageKey, row.Person);
    // The Stopped hook is passed along so a stop can cut the link fetch short.
    return FetchShortLink(
               gateway_.Services(), options.LinkStyle, address,
               [this](std::chrono::milliseconds t) { wait(t); }, hooks_.Stopped)
        .Link;
}

std::string TSmsSendRuns::getSmsContent(const TSmsListRow& row, const TSmsBatchOptions& options)
{
    // Line breaks are stripped before the person fields go in, so only template line breaks are
    // affected. The link is filled last, followed by a 100 ms pause.
    std::string text = options.KeepLineBreaks ? options.Template : StripCrLf(options.Template);
    text = FillSmsTemplate(text, row.Person);
    if (options.WithUrl) {
        text = FillUrl(text, shortLink(row, options));
        wait(100ms);
    }
    return text;
}

TSmsRunResult TSmsSendRuns::sendSmsByZTSMS(const std::vector<TSmsListRow>& rows,
                                           const TSmsBatchOptions& options, std::string_view K)
{
    TSmsRunResult result;
    // records, group (row indices) and logs grow in step and are cleared together once a group is
    // recorded.
    std::vector<TZtRecord> records;
    std::vector<std::size_t> group;
    std::vector<TKeptSmsLog> logs;

    // Sends the group; false when the run ends.
    const auto sendGroup = [&]() -> bool {
        // Calls counts every request, failed ones included.
        ++result.Calls;
        TZtBatchResult reply;
        try {
            // The gateway accepts a time key only while it is fresh: each request takes its own.
            reply = gateway_.SendZtBatch(records, UnixTimeKey(), hooks_.Stopped);
        } catch (const ESmsReplyError& e) {
            show(std::string("短信网关的应答无法识别：") + e.what(), "错误");
            return false;
        }
        // Read right after the request to tell whether a missing reply came from the stop.
        const bool stoppedNow = stopped();
        if (!reply.transportError.empty()) {
            // No answer: the stop cut it, the connection dropped or the time ran out. Once the
            // gateway had taken the request in whole, the texts may have gone out: not known,
            // never "not sent", so that nobody is sent them twice.
            if (reply.requestSent)
                result.UnknownRows = group;
            if (stoppedNow) {
                result.Stopped = true;
                return false;
            }
            show("发送错误，请稍后再试！\n" + transportDetail(reply.transportError), "错误");
            return false;
        }
        // An answer that came before the stop is recorded like any other.
        result.Stopped = result.Stopped || stoppedNow;
        // Any code other than 200 ends the run and leaves the group unrecorded.
        if (reply.code != 200) {
            show(ZtBatchCodeMessage(reply.code));
            if (reply.code != -1)
                show("短信账号和密码错误！", "错误");
            return false;
        }
        // Submitted counts the whole group and Refused its invalidList. SmsRunCounts subtracts the
        // second from the first.
        result.Submitted += static_cast<int>(records.size());
        result.Refused += static_cast<int>(reply.reply.invalidList.size());
        const std::string who = sentList(rows, group);
        // The run's time key with the last row's person, mobile and position tell the group's
        // records from every other.
        TKeptRecords sent;
        sent.MeetingId = options.MeetingId;
        sent.Logs = logs;
        for (const std::size_t j : group)
            sent.EmpNos.push_back(rows[j].Person.EmpNo);
        // Success reports come first, then invalid ones flagged as rejected with their code and
        // msg.
        for (const auto* list : {&reply.reply.successList, &reply.reply.invalidList})
            for (const TSmsReportRow& row : *list)
                sent.Reports.push_back({row.mobile, row.msgId, row.contNum,
                                        list == &reply.reply.invalidList, row.code, row.msg});
        // When the write fails, the group is reported as sent but unrecorded and the run ends.
        if (const TRecorded recorded = recordSent(DBA_, std::move(sent), who, hooks_);
            recorded.Write.Fate != TBatchFate::Written) {
            if (recorded.Write.Fate == TBatchFate::Refused)
                reportUnrecorded(recorded, "保存短信发送记录失败！错误信息：", who);
            result.UnrecordedRows = group;
            return false;
        }
        // Rows count as sent only after their records are written. The buffers are then cleared
        // for the next group.
        result.SentRows.insert(result.SentRows.end(), group.begin(), group.end());
        records.clear();
        group.clear();
        logs.clear();
        // A stop seen during this request ends the run, but only after its answer has been
        // recorded.
        return !result.Stopped;
    };

    const auto wanted = [](const TSmsListRow& row) {
        // Only ticked rows with a valid trimmed mobile and send cell "0" go out.
        return IsValidMobile(trimmed(row.Person.Mobile)) && row.Ticked && row.SendCell == "0";
    };
    // Eligible and MarkedSent are counted before sending so that the summary covers rows a stop
    // leaves behind.
    result.Eligible = static_cast<int>(std::count_if(rows.begin(), rows.end(), wanted));
    result.MarkedSent = MarkedSentTicked(rows);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const TSmsListRow& row = rows[j];
        const std::string mobile = trimmed(row.Person.Mobile);
        if (wanted(row)) {
            const std::string text = getSmsContent(row, options);
            // Checked after composing, because the short-link fetch may have waited long. The row
            // is not added.
            if (stopped()) {  // the rows not sent yet stay unsent
                result.Stopped = true;
                return result;
            }
            const std::string empNo = trimmed(row.Person.EmpNo);
            records.push_back(
                {text, mobile, "",
                 std::to_string(options.MeetingId) + "|" + empNo + "|" + std::string(K)});
            group.push_back(j);
            logs.push_back({row.Person.EmpNo, row.Person.Name, mobile,
                            StripCrLf(RemoveSpaces(text)), static_cast<std::int64_t>(j) + 1,
                            std::string(K)});
            // A full group goes out at once, followed by a 100 ms pause before the next row.
            if (records.size() == kBatchGroupSize) {
                if (!sendGroup())
                    return result;
                wait(100ms);
            }
        }
        // Every row, wanted or not, lets the UI process events and advances the progress.
        CurrentUi()->ProcessMessages();
        progress(j + 1, rows.size());
    }
    // The last, partial group.
    if (!records.empty() && !sendGroup())
        return result;
    result.Completed = true;
    return result;
}

TSmsRunResult TSmsSendRuns::SendCustom(const std::vector<std::string>& lines, std::string_view text,
                                       std::string_view sendTime)
{
    TSmsRunResult result;
    // Completed starts true and is cleared by any failure.
    result.Completed = true;
    std::vector<std::string> numbers;
    std::vector<std::size_t> positions;

    // Sends the group; false when the run ends.
    const auto sendGroup = [&]() -> bool {
        ++result.Calls;
        std::string joined;
        for (const std::string& n : numbers)
            joined += (joined.empty() ? "" : ",") + n;
        int code = 0;
        try {
            code = gateway_.SendSms(joined, text, sendTime);
        } catch (const ESmsTransportError& e) {
            show(std::string("发送错误，请稍后再试！\n") + e.what(), "错误");
            result.Completed = false;
            return false;
        }
        result.Submitted += static_cast<int>(numbers.size());
        // Code 5 counts as submitted but not refused. Any other code except 1 refuses the whole
        // group.
        if (code != 1 && code != 5)
            result.Refused += static_cast<int>(numbers.size());
        if (code != 1) {
            show(WebServiceCodeMessage(code));
            // A scheduled send (code 5) was taken by the gateway; it leaves no records.
            if (code != 5)
                result.Completed = false;
            // A refused or scheduled group shows its message and lets the run go on with the next
            // group.
            return true;
        }
        TKeptRecords records;
        // The mark is read before the records are written so that a lost write can be found again.
        records.LogsAfterId = newRecordsMark(DBA_);
        for (std::size_t i = 0; i < numbers.size(); ++i)
            records.Logs.push_back({std::string(kCustomName),
                                    std::string(kCustomName),
                                    numbers[i],
                                    std::string(text),
                                    static_cast<std::int64_t>(i) + 1,
                                    {}});
        std::string who;
        for (const std::string& n : numbers)
            who += "\n" + n;
        if (const TRecorded recorded = recordSent(DBA_, std::move(records), who, hooks_);
            recorded.Write.Fate != TBatchFate::Written) {
            if (recorded.Write.Fate == TBatchFate::Refused)
                reportUnrecorded(recorded, "保存短信发送记录失败！", who);
            // positions holds line indices, so the unrecorded rows refer to lines.
            result.UnrecordedRows = positions;
            result.Completed = false;
            return false;
        }
        result.SentRows.insert(result.SentRows.end(), positions.begin(), positions.end());
        return true;
    };

    // Which lines go out: valid numbers, each once within its group.
    const auto take = [&](std::size_t i, std::string& number) {
        // A line is taken when its trimmed number is valid and not yet in the current group.
        // Duplicates across groups are sent again.
        number = trimmed(lines[i]);
        return IsValidMobile(number) &&
               std::find(numbers.begin(), numbers.end(), number) == numbers.end();
    };
    // The first pass counts Eligible by the same rule. It clears at the group size so that its
    // duplicate window matches the sending pass.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string number;
        if (take(i, number)) {
            numbers.push_back(number);
            ++result.Eligible;
        }
        if (numbers.size() == kCustomGroupSize)
            numbers.clear();
    }
    numbers.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string number;
        if (take(i, number)) {
            numbers.push_back(number);
            positions.push_back(i);
        }
        progress(i + 1, lines.size());
        if (numbers.size() == kCustomGroupSize) {
            if (!sendGroup())
                return result;
            numbers.clear();
            positions.clear();
            // 3 s between full groups.
            wait(3000ms);
        }
    }
    if (!numbers.empty())
        sendGroup();
    return result;
}

TSmsRunResult TSmsSendRuns::SendIntlSms(const std::vector<TSmsListRow>& rows,
                                        const TSmsBatchOptions& options,
                                        std::string_view countryCode)
{
    TSmsRunResult result;
    result.Completed = true;
    // No mobile check here: every ticked unsent row is sent with the country code in front.
    const auto wanted = [](const TSmsListRow& row) { return row.Ticked && row.SendCell == "0"; };
    result.Eligible = static_cast<int>(std::count_if(rows.begin(), rows.end(), wanted));
    result.MarkedSent = MarkedSentTicked(rows);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const TSmsListRow& row = rows[j];
        if (wanted(row)) {
            const std::string mobile = trimmed(row.Person.Mobile);
            const std::string empNo = trimmed(row.Person.EmpNo);
            std::string text = FillSmsTemplate(StripCrLf(options.Template), row.Person);
            // A short link is fetched for every row, with no WithUrl check.
            text = FillUrl(text, shortLink(row, options));
            wait(500ms);
            if (stopped()) {  // the rows not sent yet stay unsent
                result.Stopped = true;
                result.Completed = false;
                return result;
            }
            ++result.Calls;
            // The mark is read before the send, so the single record can be found after a lost
            // write.
            const std::int64_t mark = newRecordsMark(DBA_);
            const int code = gateway_.SendIntl(std::string(countryCode) + mobile, text);
            const std::string who = row.Person.Name + "(" + mobile + ")";
            ++result.Submitted;
            // Any code other than 1 counts as refused.
            result.Refused += code == 1 ? 0 : 1;
            if (code == 1) {
                TKeptRecords records;
                records.MeetingId = options.MeetingId;
                records.EmpNos = {empNo};
                records.Logs = {{empNo, row.Person.Name, mobile, text, 1, {}}};
                records.LogsAfterId = mark;
                if (const TRecorded recorded = recordSent(DBA_, std::move(records), who, hooks_);
                    recorded.Write.Fate != TBatchFate::Written) {
                    if (recorded.Write.Fate == TBatchFate::Refused)
                        show(who + "发送成功，但是短信发送记录保存失败！" + recorded.KeptNote(),
                             "错误");
                    // One unrecorded row ends the run.
                    result.UnrecordedRows.push_back(j);
                    result.Completed = false;
                    return result;
                }
                result.SentRows.push_back(j);
            } else if (IntlCodeEndsRun(code)) {
                show(IntlCodeMessage(code));
                result.Completed = false;
                return result;
            } else {
                // Other refusals name the person and go on to the next row.
                if (const TSmsMessage m = IntlCodeMessage(code); !m.text.empty())
                    show(who + m.text, "错误");
            }
            // 500 ms after each send, besides the pause after the link fetch.
            wait(500ms);
        }
        CurrentUi()->ProcessMessages();
        progress(j + 1, rows.size());
    }
    return result;
}

std::string TSmsSendRuns::ExportTexts(const std::vector<TSmsListRow>& rows,
                                      const TSmsBatchOptions& options)
{
    std::string output;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const TSmsListRow& row = rows[j];
        const std::string mobile = trimmed(row.Person.Mobile);
        if (IsValidMobile(mobile) && row.Ticked && row.SendCell == "0") {
            // Spaces and line breaks are removed from the template before filling. Each row gives
            // "Name;mobile;text" followed by CRLF, and nothing is sent or recorded.
            std::string text =
                FillSmsTemplate(StripCrLf(RemoveSpaces(options.Template)), row.Person);
            text = FillUrl(text, shortLink(row, options));
            // No stop check here: the export always goes through every row.
            wait(500ms);
            output += row.Person.Name + ";" + mobile + ";" + text + "\r\n";
        }
        progress(j + 1, rows.size());
    }
    return output;
}

}  // namespace marlox
