/*
 * Turns participant rows into approval texts and sends them through the sender in batches of up to
 * kApprovalBatchSize. Run trims and checks each ticked row's mobile and fills the template. It
 * collects the number, the text and the SMS-record statement in three parallel vectors. sendBatch
 * sends those vectors, writes the records of an accepted batch through the database accessor,
 * reports through the hooks and empties the vectors for the next batch. A request that gets no
 * answer ends the run with Completed false.
 */
#include "meetings/meeting/ApprovalSms.h"

#include <QString>
#include <QUrl>

#include "link/core/SqlQuote.h"
#include "services/accessor/DBAccessor.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/QtText.h"
#include "shell/util/TextRoutines.h"

namespace marlox {
namespace {

// Percent-encodes the UTF-8 form of the value, so characters outside the unreserved set become %XX
// sequences.
std::string Encoded(std::string_view value)
{
    return QUrl::toPercentEncoding(ToQ(value)).toStdString();
}

std::string Trimmed(std::string_view text)
{
    return ToQ(text).trimmed().toStdString();
}

}  // namespace

std::string ApprovalPageAddress(const TApprovalPage& page, std::string_view empNo)
{
    // Only the database id and the person number are encoded; the host and the page file go in as
    // they are.
    std::string url = "http://" + page.WebHost;
    // The default port is left out: port 80 adds nothing, while port 8080 adds ":8080".
    if (page.WebPort != 80)
        url.append(":").append(std::to_string(page.WebPort));
    url += "/qua/" + page.PageFile + "?data=" + Encoded(page.DatabaseId) +
           "&mid=" + std::to_string(page.MeetingId) + "&empno=" + Encoded(empNo);
    return url;
}

std::string FillApprovalText(std::string_view Template, const TApprovalRow& row,
                             const std::function<std::string()>& link)
{
    QString text = ToQ(Template);
    text.replace(QStringLiteral("{CardID}"), ToQ(row.EmpNo), Qt::CaseInsensitive);
    text.replace(QStringLiteral("{Name}"), ToQ(row.Name), Qt::CaseInsensitive);
    // The check keeps link() from running, and so from requesting a short link, for templates
    // without the placeholder.
    if (text.contains(QStringLiteral("{url}"), Qt::CaseInsensitive))
        text.replace(QStringLiteral("{url}"), ToQ(link()), Qt::CaseInsensitive);
    return text.toStdString();
}

std::string ApprovalLogSql(const TApprovalRow& row, int position, std::string_view text)
{
    // Carriage returns and line feeds are stripped first, then spaces; other whitespace such as
    // tabs stays in the logged content.
    std::string content = StripCrLf(text);
    std::erase(content, ' ');
    return "insert into SmsLog(CardId,Name,Mobile,Num,content) values(" + SqlQuote(row.EmpNo) +
           "," + SqlQuote(row.Name) + "," + SqlQuote(Trimmed(row.Mobile)) + "," +
           SqlNumber(position) + "," + SqlQuote(content) + ")";
}

TApprovalSmsRun::TApprovalSmsRun(TApprovalSmsSender& sender, TDBAccessor& DBA, Hooks hooks)
    : sender_(sender), DBA_(DBA), hooks_(std::move(hooks))
{}

TApprovalResult TApprovalSmsRun::Run(const std::vector<TApprovalRow>& rows,
                                     std::string_view Template, const TApprovalPage& page)
{
    TApprovalResult result;
    std::vector<std::string> mobiles, texts, logs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TApprovalRow& row = rows[i];
        // Trimmed before validation, so surrounding blanks neither fail the check nor reach the
        // gateway.
        const std::string mobile = Trimmed(row.Mobile);
        if (row.Ticked && IsValidMobile(mobile)) {
            const std::string text = FillApprovalText(Template, row, [&] {
                return sender_.GetWeiboDwz(ApprovalPageAddress(page, row.EmpNo));
            });
            mobiles.push_back(mobile);
            texts.push_back(text);
            // The position is the row's index plus one and counts skipped rows too, so the seventh
            // row logs 7 even when it is the first one sent.
            logs.push_back(ApprovalLogSql(row, static_cast<int>(i) + 1, text));
            // A full batch goes out at once; a remainder under 50 is sent after the loop.
            if (mobiles.size() == kApprovalBatchSize) {
                if (!sendBatch(mobiles, texts, logs, result))
                    return result;
                if (hooks_.Wait)
                    hooks_.Wait(500);
            }
        }
        // Progress counts every row, sent or not: with 3 rows it reports 33, 66 and 100.
        if (hooks_.Progress)
            hooks_.Progress(static_cast<int>((i + 1) * 100 / rows.size()));
        if (hooks_.Pump)
            hooks_.Pump();
    }
    if (!mobiles.empty())
        sendBatch(mobiles, texts, logs, result);
    return result;
}

bool TApprovalSmsRun::sendBatch(std::vector<std::string>& mobiles, std::vector<std::string>& texts,
                                std::vector<std::string>& logs, TApprovalResult& result)
{
    const TApprovalReply reply = sender_.SendSysSms(mobiles, texts, {});
    // Counted before the reply is judged, so unanswered and rejected requests count too.
    ++result.Calls;
    if (reply.Code == kApprovalAccepted) {
        // Records are written only for an accepted batch, as one batch of statements; Recorded
        // grows only when that write is known to be done.
        const TBatchWrite write = WriteBatch(DBA_, logs);
        if (write.Fate == TBatchFate::Written)
            result.Recorded += static_cast<int>(logs.size());
        // Records that may still be written are never called failed.
        if (!WrittenAtOnce(write))
            hooks_.Message(
                BatchWriteText(write,
                               {.Failed = "保存短信发送记录失败！" + write.Code + "-" + write.Text,
                                .Written = "短信发送记录已经保存",
                                .NotWritten = "短信已经发送成功，但发送记录没有保存",
                                .NotKnown = "短信已经发送成功，不能确定发送记录是否已经保存"}),
                "错误");
    } else if (reply.Code == kApprovalNoAnswer) {
        hooks_.Message("发送错误，请稍后再试！", "错误");
        result.Completed = false;
        // Returns before the vectors are cleared, and the run stops with this batch unsent.
        return false;
    } else if (!reply.Message.empty()) {
        // Any other reply code lets the run go on and shows the gateway's message if it has one;
        // that batch's records are not written.
        hooks_.Message(reply.Message, reply.Caption);
    }
    mobiles.clear();
    texts.clear();
    logs.clear();
    return true;
}

}  // namespace marlox
