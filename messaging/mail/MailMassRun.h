#pragma once
// The send run of the e-mail page, free of widgets: for every ticked, unsent row with a sound
// address it fills the mail, sends it by the chosen route (SMTP, the Direct Mail API or one of
// the two SendCloud sends) and writes the send marks in batches of 100. Marks lost with the
// connection are written again once the server answers; a batch of marks that still cannot be
// written stops the run, is handed to the page to keep for later, and the rows whose mail went
// out without a mark are handed back so the operator can be told who got it. The run can be
// stopped between two rows.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/mail/CloudMail.h"
#include "messaging/mail/SmtpMail.h"
#include "messaging/mass/SendRecords.h"
#include "shell/util/LostWrites.h"

namespace marlox {

class TDBAccessor;

/// One row of the e-mail page's participant list.
struct TMailListRow {
    std::string EmpNo, Name, Mailbox, GroupNo, RandomQrcode;
    std::string c1, c2, c3, c4;
    std::string Mobile;
    bool Ticked = false;
    /// The "发送" cell: "0" unsent, "已发送" marked, "发送成功" or a failure text after a send.
    std::string SendCell = "0";
};

/// The "发送" cell of a row marked in the database.
inline constexpr std::string_view kMailMarkedCell = "已发送";
/// The "发送" cell of a row sent in this showing of the list.
inline constexpr std::string_view kMailSentCell = "发送成功";
/// Send marks written per batch.
inline constexpr std::size_t kMailMarkBatch = 100;

/// How a mail goes out.
enum class TMailRoute {
    Smtp,               ///< route 0, "通过SMTP发送"
    DirectMailApi,      ///< route 0, "通过api发送"
    SendCloudTemplate,  ///< route 1, "模板方式": the service's template named by the subject
    SendCloudText,      ///< route 1, "录入方式": our text, filled by the service
    None,               ///< any other route: every send fails
};

/// How the personal page address is keyed (box "rg1").
enum class TMailPageKey {
    EmpNo,     ///< "编号二维码"
    RandomQr,  ///< "随机二维码"
};

/// What the personal page address of the e-mail page is made of.
struct TMailPageAddressing {
    int ManageMode = 0;          ///< 0 hosted site, 1 the organisation's web site
    std::string HostedPageHost;  ///< scheme and host of the hosted site
    std::string WebHost;         ///< s_NodeAddress
    int WebPort = 80;            ///< s_WebPort; always written
    std::string DatabaseId;      ///< s_DatabaseId
    std::string PageFile;        ///< the profile's page file name (already defaulted)
};

/// The personal page address of a row; empty for a run mode other than 0 and 1.
std::string MailPageAddress(const TMailPageAddressing& addressing, int meetingId, TMailPageKey key,
                            const TMailListRow& row);

/// The address of a person's QR picture ("%imgurl%").
std::string MailImageAddress(const TMailPageAddressing& addressing, std::string_view empNo);

/// The mail template filled for a row, letters compared without regard to case: "{CardID}",
/// "{Name}", "{SeatNo}", "{c1}" to "{c4}", then the forms of the page's help text and of the mail
/// service ("%CardId%", "%name%", "%SeatNo%", "%c1%" to "%c4%", "%imgurl%" the image address),
/// then "{url}" and "%url%" with the page address itself.
std::string FillMailTemplate(std::string_view text, const TMailListRow& row, std::string_view url,
                             std::string_view imgUrl);

/// The choices of one run.
struct TMailRunOptions {
    int MeetingId = 0;
    TMailRoute Route = TMailRoute::Smtp;
    std::string Subject;   ///< trimmed; the template name on the SendCloud template route
    std::string FromName;  ///< trimmed
    std::string ReplyTo;   ///< trimmed
    std::string Template;  ///< as typed
    std::vector<std::string> Attachments;
    TMailPageKey PageKey = TMailPageKey::EmpNo;
    TMailPageAddressing Addressing;
    std::string SenderAddress;  ///< f_alisendmailbox
    std::string AccessKeyId;    ///< f_aliaccessid
    std::string AccessKeySecret;
    std::string LabelId;  ///< f_sendmailboxlabel
};

/// One filled mail.
struct TMailJob {
    TMailRoute Route = TMailRoute::None;
    TMailMessage Message;   ///< sender, recipient, reply address, subject, text, attachments
    std::string Variables;  ///< the SendCloud variables object
    /// The SendCloud text send: the trimmed template, filled as the other routes fill it (the
    /// service finds the same variables in the variables object).
    std::string TrimmedText;
    std::string AccessKeyId, AccessKeySecret, LabelId;
};

/// What one send gave: success, the SMTP error text E and the API error text T.
struct TMailSendOutcome {
    bool Ok = false;
    std::string SmtpError;
    std::string ApiError;
};

/// Sends a job by its route. `apiError` is the run's API error text so far (the API calls add to
/// or keep it as the services' rules say). Safe to call from a worker thread.
using TMailSendFunction =
    std::function<TMailSendOutcome(const TMailJob& job, const std::string& apiError)>;

/// The real routes: SMTP through `smtp`, the APIs at `services`.
TMailSendFunction ServiceMailSender(TSmtpSettings smtp, TMailServiceSettings services);

/// What a run did.
struct TMailRunResult {
    int Sent = 0;        ///< mails accepted
    int Failed = 0;      ///< sends that failed
    int BadAddress = 0;  ///< ticked, unsent rows whose address was refused (nothing sent)
    /// Ticked rows left out because they are marked sent (by this page or the SMS page, which
    /// share the mark).
    int MarkedSent = 0;
    bool Stopped = false;  ///< stopped by the operator
    /// A batch of marks could not be written: the run stopped there.
    bool MarksFailed = false;
    /// Rows (list positions) whose mail went out but whose mark could not be written.
    std::vector<std::size_t> UnmarkedRows;
    /// Why the marks failed: refused, or the connection lost and then found not written or not
    /// known; with the loss in plain words (LostConnectionText).
    TBatchFate MarksFate = TBatchFate::Written;
    std::string MarksLost;
    /// What joins MarksLost to the news that the marks were not written (NotWrittenJoint).
    std::string MarksJoint;
    /// The marks that could not be written were handed to Hooks::Keep.
    bool MarksKept = false;
};

/// What a run did, for its closing message: "成功发送N封，失败M封", then "，邮箱地址有误未发送K封"
/// when ticked rows had an address that cannot be mailed, and "，P人已标记为已发送，未再发送" for the
/// ticked rows marked sent.
std::string MailRunCounts(const TMailRunResult& result);

class TMailMassRun {
public:
    struct Hooks {
        /// Runs one send and returns its outcome; the page runs it off the user-interface thread
        /// and keeps the window running meanwhile. Without it the send runs in place.
        std::function<TMailSendOutcome(std::function<TMailSendOutcome()>)> Await;
        /// The row's new "发送" cell.
        std::function<void(std::size_t row, const std::string& cell)> RowDone;
        /// Progress of the run, 0 to 100, after each row.
        std::function<void(int)> Progress;
        /// Whether the operator asked to stop (asked before each row).
        std::function<bool()> StopAsked;
        /// Keeps marks that could not be written, to be written later; false when they could not
        /// be kept.
        std::function<bool(TKeptRecords)> Keep;
        /// How long a lost write of marks waits for the server to answer again.
        std::chrono::milliseconds AnswerAgainWait = kAnswerAgainWait;
    };

    TMailMassRun(TDBAccessor& DBA, TMailSendFunction send, Hooks hooks);

    TMailRunResult Run(const std::vector<TMailListRow>& rows, const TMailRunOptions& options);

    /// The job of a row.
    static TMailJob MakeJob(const TMailListRow& row, const TMailRunOptions& options);

private:
    bool flush(std::vector<std::size_t>& pending, const TMailRunOptions& options,
               const std::vector<TMailListRow>& rows, TMailRunResult& result);

    TDBAccessor& DBA_;
    TMailSendFunction send_;
    Hooks hooks_;
};

}  // namespace marlox
