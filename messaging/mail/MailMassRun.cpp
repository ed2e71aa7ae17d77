/*
 * Turns the e-mail page's participant rows into mails and sends them. MakeJob builds each row's
 * job from the page address, the image address and the filled template, along with the SendCloud
 * variables object. ServiceMailSender returns the function that sends a job by its route. Run
 * walks the rows once, sends through the Await hook and reports each row through RowDone and
 * Progress. It also gathers the indices of sent rows, which flush writes as marks every
 * kMailMarkBatch sends and once more at the end. A batch that fails to write ends the loop and is
 * left in the result as sent but unmarked.
 */
#include "messaging/mail/MailMassRun.h"

#include <QString>

#include "link/core/SqlQuote.h"
#include "link/core/VelStrUtils.h"
#include "link/formhost/UrlCoding.h"
#include "messaging/mass/MassList.h"
#include "messaging/sms/SmsTemplate.h"
#include "services/accessor/DBAccessor.h"
#include "shell/log/LogWriter.h"

namespace marlox {

namespace {

std::string Trimmed(std::string_view text)
{
    // Trims Unicode white space at both ends by way of QString, reading the bytes as UTF-8.
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

std::string WebRoot(const TMailPageAddressing& a)
{
    return "http://" + a.WebHost + ":" + std::to_string(a.WebPort);
}

}  // namespace

std::string MailPageAddress(const TMailPageAddressing& a, int meetingId, TMailPageKey key,
                            const TMailListRow& row)
{
    // Mode 0 points at the hosted site and ignores key.
    if (a.ManageMode == 0)
        return a.HostedPageHost + "/showerweima.asq?cardid=" + UrlEncode(Trimmed(row.EmpNo));
    if (a.ManageMode != 1)
        return {};
    // The random-code page is keyed by the row's trimmed RandomQrcode instead of its EmpNo.
    if (key == TMailPageKey::RandomQr)
        return WebRoot(a) + "/mobile/r.asq?d=" + UrlEncode(a.DatabaseId) +
               "&m=" + std::to_string(meetingId) + "&r=" + UrlEncode(Trimmed(row.RandomQrcode));
    return WebRoot(a) + "/qua/" + a.PageFile + "?data=" + UrlEncode(a.DatabaseId) +
           "&mid=" + std::to_string(meetingId) + "&empno=" + UrlEncode(Trimmed(row.EmpNo));
}

std::string MailImageAddress(const TMailPageAddressing& a, std::string_view empNo)
{
    // The picture is named by the trimmed, URL-encoded employee number.
    return WebRoot(a) + "/erweima/" + UrlEncode(Trimmed(empNo)) + ".jpg";
}

std::string FillMailTemplate(std::string_view text, const TMailListRow& row, std::string_view url,
                             std::string_view imgUrl)
{
    const TSmsPerson person{row.EmpNo, row.Name, row.Mobile, row.GroupNo,
                            row.c1,    row.c2,   row.c3,     row.c4};
    // FillSmsTemplate fills the brace forms first; the loop below then replaces the "%…%" forms in
    // the order listed.
    std::string out = FillSmsTemplate(text, person);
    // The forms the page's help text and default template use, as the mail service fills them.
    for (const auto& [placeholder, value] :
         {std::pair<std::string_view, std::string_view>{"%CardId%", row.EmpNo},
          {"%name%", row.Name},
          {"%SeatNo%", row.GroupNo},
          {"%c1%", row.c1},
          {"%c2%", row.c2},
          {"%c3%", row.c3},
          {"%c4%", row.c4},
          {"%imgurl%", imgUrl}})
        out = ReplacePlaceholder(out, placeholder, value);
    // The page address goes in after every person value: first in FillUrl's form, then as "%url%".
    return ReplacePlaceholder(FillUrl(out, url), "%url%", url);
}

TMailSendFunction ServiceMailSender(TSmtpSettings smtp, TMailServiceSettings services)
{
    // The settings are moved into the lambda, so each returned function owns its own copy.
    return [smtp = std::move(smtp), services = std::move(services)](const TMailJob& job,
                                                                    const std::string& apiError) {
        TMailSendOutcome outcome;
        // ApiError starts as the run's text, so SMTP, None and any API call that leaves it alone
        // hand it back unchanged.
        outcome.ApiError = apiError;
        // The SendCloud routes use the access key id and secret as the account's user and key, and
        // the sender address as "from".
        const TSendCloudAccount account{job.AccessKeyId, job.AccessKeySecret,
                                        job.Message.FromAddress};
        switch (job.Route) {
        case TMailRoute::Smtp:
            outcome.Ok = AliSendMailBoxBySMTP(smtp, job.Message, outcome.SmtpError);
            break;
        case TMailRoute::DirectMailApi: {
            // Timestamp and Nonce stay empty, so AliSingleSendMail makes them at send time.
            TDirectMailRequest request;
            request.AccessKeyId = job.AccessKeyId;
            request.AccessKeySecret = job.AccessKeySecret;
            request.ToAddress = job.Message.To;
            request.AccountName = job.Message.FromAddress;
            request.Subject = job.Message.Subject;
            request.HtmlBody = job.Message.Html;
            outcome.Ok = AliSingleSendMail(services, std::move(request), outcome.ApiError);
            break;
        }
        case TMailRoute::SendCloudTemplate:
            // The subject is passed as the service's template name.
            outcome.Ok = SendCloudTemplateMail(
                services, account, outcome.ApiError, job.Message.Attachments, job.LabelId,
                job.Variables, job.Message.ReplyTo, job.Message.FromName, job.Message.Subject);
            break;
        case TMailRoute::SendCloudText:
            // This route sends TrimmedText instead of the Html the other routes use.
            outcome.Ok = SendCloudMail(services, account, outcome.ApiError, job.Message.Attachments,
                                       job.Variables, job.Message.To, job.Message.ReplyTo,
                                       job.Message.FromName, job.TrimmedText, job.Message.Subject);
            break;
        // Ok stays false, so every job on this route counts as failed.
        case TMailRoute::None:
            break;
        }
        return outcome;
    };
}

std::string MailRunCounts(const TMailRunResult& r)
{
    std::string text =
        "成功发送" + std::to_string(r.Sent) + "封，失败" + std::to_string(r.Failed) + "封";
    // Example: Sent 3, Failed 1, with no bad addresses and no marked rows, gives "成功发送3封，失败1封".
    if (r.BadAddress > 0)
        text += "，邮箱地址有误未发送" + std::to_string(r.BadAddress) + "封";
    if (r.MarkedSent > 0)
        text += "，" + MarkedSentSkipped(r.MarkedSent);
    return text;
}

TMailMassRun::TMailMassRun(TDBAccessor& DBA, TMailSendFunction send, Hooks hooks)
    : DBA_(DBA), send_(std::move(send)), hooks_(std::move(hooks))
{}

TMailJob TMailMassRun::MakeJob(const TMailListRow& row, const TMailRunOptions& options)
{
    // The trimmed address is the recipient and also the "to" of the variables object.
    const std::string address = Trimmed(row.Mailbox);
    const std::string url =
        MailPageAddress(options.Addressing, options.MeetingId, options.PageKey, row);
    TMailJob job;
    job.Route = options.Route;
    job.Message.FromAddress = options.SenderAddress;
    job.Message.FromName = options.FromName;
    job.Message.To = address;
    job.Message.Subject = options.Subject;
    const std::string imgUrl = MailImageAddress(options.Addressing, row.EmpNo);
    // Html is filled from the template as typed and TrimmedText from its trimmed form. Both use
    // the same page and image addresses.
    job.Message.Html = FillMailTemplate(options.Template, row, url, imgUrl);
    job.Message.Attachments = options.Attachments;
    job.Message.ReplyTo = options.ReplyTo;
    job.TrimmedText = FillMailTemplate(Trimmed(options.Template), row, url, imgUrl);
    job.AccessKeyId = options.AccessKeyId;
    job.AccessKeySecret = options.AccessKeySecret;
    job.LabelId = options.LabelId;
    TSendCloudVariables variables;
    variables.To = address;
    variables.Name = row.Name;
    variables.CardId = row.EmpNo;
    variables.SeatNo = row.GroupNo;
    variables.Url = url;
    variables.c1 = row.c1;
    variables.c2 = row.c2;
    variables.c3 = row.c3;
    variables.c4 = row.c4;
    variables.ImgUrl = imgUrl;
    job.Variables = SendCloudVariablesJson(variables);
    return job;
}

bool TMailMassRun::flush(std::vector<std::size_t>& pending, const TMailRunOptions& options,
                         const std::vector<TMailListRow>& rows, TMailRunResult& result)
{
    // With nothing pending there is nothing to write, and the run goes on.
    if (pending.empty())
        return true;
    TKeptRecords marks;
    marks.MeetingId = options.MeetingId;
    // The fate starts as Refused, so an ESqlTextError thrown while gathering or writing leaves the
    // batch counted as refused.
    TBatchWrite write{.Fate = TBatchFate::Refused};
    try {
        for (const std::size_t j : pending)
            marks.EmpNos.push_back(rows[j].EmpNo);
        write = WriteSendRecords(DBA_, KeptBatch(marks), hooks_.AnswerAgainWait);
    } catch (const ESqlTextError&) {
    }
    const bool ok = write.Fate == TBatchFate::Written;
    if (!ok) {
        Log().Error("send marks not written: " + write.Code + " " + write.Text, "MailMass");
        result.MarksFailed = true;
        result.MarksFate = write.Fate;
        // Only a lost connection has a loss to put in words; a refused write leaves MarksLost and
        // MarksJoint empty.
        if (write.Fate != TBatchFate::Refused) {
            result.MarksLost = LostConnectionText(write.Code, write.Text);
            result.MarksJoint = NotWrittenJoint(write.Code);
        }
        // These rows' mails went out without a mark being written.
        result.UnmarkedRows.insert(result.UnmarkedRows.end(), pending.begin(), pending.end());
        // Said kept only when the marks are saved; else the persons are named as unrecorded.
        if (hooks_.Keep && !marks.EmpNos.empty()) {
            // The fence of the failed write goes along with the kept marks.
            marks.Fence = write.Fence;
            result.MarksKept = hooks_.Keep(std::move(marks));
        }
    }
    // Cleared whether or not the write succeeded, so no index is written twice in one run.
    pending.clear();
    return ok;
}

TMailRunResult TMailMassRun::Run(const std::vector<TMailListRow>& rows,
                                 const TMailRunOptions& options)
{
    TMailRunResult result;
    std::string E;  // the run's error text: a refused address or the last SMTP error
    std::string T;  // the run's API error text
    std::vector<std::size_t> pending;
    for (const TMailListRow& row : rows)
        result.MarkedSent += row.Ticked && row.SendCell == kMailMarkedCell ? 1 : 0;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        // Asked before each row, so a stop falls between two sends. The pending marks are still
        // written after the loop.
        if (hooks_.StopAsked && hooks_.StopAsked()) {
            result.Stopped = true;
            break;
        }
        const TMailListRow& row = rows[j];
        const std::string address = Trimmed(row.Mailbox);
        // EMailAddCheck writes its reason into E only on refusal. E also feeds the failure cell
        // and the failure log.
        bool sound = EMailAddCheck(address, E);
        // A line break or other control character never reaches a header or a recipient.
        if (sound && !IsHeaderSafe(address)) {
            E = "邮箱地址中含有回车、换行或控制字符";
            sound = false;
        }
        const bool wanted = row.Ticked && row.SendCell == "0";
        // Only ticked, unsent rows count as bad addresses; other rows are skipped without a count.
        if (wanted && !sound)
            ++result.BadAddress;
        if (sound && wanted) {
            const TMailJob job = MakeJob(row, options);
            // job and T are captured by value, so Await may run the send on another thread while
            // this loop waits.
            const auto send = [this, job, T] { return send_(job, T); };
            const TMailSendOutcome outcome = hooks_.Await ? hooks_.Await(send) : send();
            // E takes the SMTP error only on the SMTP route; on the other routes it keeps its last
            // value.
            if (job.Route == TMailRoute::Smtp)
                E = outcome.SmtpError;
            // T carries into the next send as that send's starting API text.
            T = outcome.ApiError;
            if (outcome.Ok) {
                ++result.Sent;
                pending.push_back(j);
                if (hooks_.RowDone)
                    hooks_.RowDone(j, std::string(kMailSentCell));
                // A full batch is written right away. If that write fails the loop ends, and this
                // row's mail has already gone out.
                if (pending.size() >= kMailMarkBatch && !flush(pending, options, rows, result))
                    break;
            } else {
                ++result.Failed;
                Log().Error("邮件群发失败:" + T + " 邮箱：" + address + " SMTP Send Error:" + E,
                            "MailMass");
                if (hooks_.RowDone)
                    hooks_.RowDone(j, "失败:[" + T + "][" + E + "]");
            }
        }
        if (hooks_.Progress)
            hooks_.Progress(static_cast<int>((j + 1) * 100 / rows.size()));
    }
    // Writes the last partial batch. After a failed batch, pending is already empty and this
    // returns at once.
    flush(pending, options, rows, result);
    return result;
}

}  // namespace marlox
