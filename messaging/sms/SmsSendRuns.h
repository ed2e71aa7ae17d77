#pragma once
// The send runs of the SMS page, free of widgets: the batch send to the ticked participants
// (groups of 50 through the JSON batch request, each group's send records, send marks and report
// rows written as one SQL batch), the custom send to typed numbers (groups of 100 through the
// web-service send), the international send one row at a time, and the export of the texts.
// Messages go through the UI services; waits keep the user interface running.
//
// Records lost with the connection are written again once the server answers. A group that the
// gateway accepted but whose records still cannot be written stops the run, its records are
// handed to the page to keep for later, and the operator is told which persons got the text, so
// that nobody is sent it twice.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/mass/SendRecords.h"
#include "messaging/sms/ShortLink.h"
#include "messaging/sms/SmsGateway.h"
#include "messaging/sms/SmsTemplate.h"

namespace marlox {

class TDBAccessor;

/// One row of the participant list.
struct TSmsListRow {
    TSmsPerson Person;
    bool Ticked = false;
    /// The "发送" cell: "0" unsent, "已发送" sent.
    std::string SendCell = "0";
};

/// Text of the "发送" cell of a sent row.
inline constexpr std::string_view kSentMark = "已发送";
/// Text of the "发送" cell of a row whose text may have gone out: no answer came (stopped, dropped
/// or timed out) to a request the gateway had taken in whole. Such a row is not sent again from
/// the list.
inline constexpr std::string_view kUnknownMark = "结果未知";

/// Choices of the batch tab.
struct TSmsBatchOptions {
    int MeetingId = 0;
    std::string Template;
    bool KeepLineBreaks = true;  ///< "短信内容支持回车换行"
    bool WithUrl = true;         ///< "带二维码网址"
    TQrPageKey PageKey = TQrPageKey::EmpNo;
    TShortLinkStyle LinkStyle = TShortLinkStyle::Rest;
    TPageAddressing Addressing;
};

/// What a run did.
struct TSmsRunResult {
    /// The run went through to its end: every group was accepted and its records written (batch
    /// and custom send); no stopping code or record failure came (international send).
    bool Completed = false;
    /// The user stopped the run (the page says so, with the counts).
    bool Stopped = false;
    /// Requests made to the gateway.
    int Calls = 0;
    /// Texts the run was to send: the ticked, unsent rows it takes (the distinct valid numbers
    /// of each group for the custom send).
    int Eligible = 0;
    /// Ticked rows left out because they are marked sent (by this page or the e-mail page, which
    /// share the mark).
    int MarkedSent = 0;
    /// Texts the gateway answered for.
    int Submitted = 0;
    /// Of those, texts the gateway refused (its invalid list, or a refusing code).
    int Refused = 0;
    /// Rows (list positions from 0; for the custom send, the numbers) accepted and recorded.
    std::vector<std::size_t> SentRows;
    /// Rows accepted by the gateway whose records could not be written (the run stopped there).
    std::vector<std::size_t> UnrecordedRows;
    /// Rows of the request that got no answer (stopped, dropped, timed out) after the gateway had
    /// taken it in whole: their texts may have gone out, and nothing of them is recorded.
    std::vector<std::size_t> UnknownRows;
};

/// What a run did, for its closing message: "提交成功N条，失败M条", then "，结果未知U条（可能已发出，
/// 请勿重复发送）" for the texts whose fate a missing answer hid, "，未发送K条" for the texts the
/// run did not reach and "，P人已标记为已发送，未再发送" for the ticked rows marked sent.
std::string SmsRunCounts(const TSmsRunResult& result);

/// The ticked rows whose send cell says they are marked sent.
int MarkedSentTicked(const std::vector<TSmsListRow>& rows);

/// Records a batch send carries per group.
inline constexpr std::size_t kBatchGroupSize = 50;
/// Numbers a custom send carries per call.
inline constexpr std::size_t kCustomGroupSize = 100;

class TSmsSendRuns {
public:
    struct Hooks {
        /// Progress of the run, 0 to 100.
        std::function<void(int)> Progress;
        /// Waits the time while the user interface keeps running.
        std::function<void(std::chrono::milliseconds)> Wait;
        /// True once the user asked the run to stop; asked between the steps and while a request
        /// waits for its answer.
        std::function<bool()> Stopped;
        /// Keeps records that could not be written, to be written later; false when they could
        /// not be kept.
        std::function<bool(TKeptRecords)> Keep;
        /// How long a lost write of records waits for the server to answer again.
        std::chrono::milliseconds AnswerAgainWait = kAnswerAgainWait;
    };

    TSmsSendRuns(const TSmsGateway& gateway, TDBAccessor& DBA, Hooks hooks);

    /// The filled batch text of a row (fetching its short link when the options say so).
    std::string getSmsContent(const TSmsListRow& row, const TSmsBatchOptions& options);

    /// The batch send; the records and the send records carry the run's time key K, each
    /// request a time key of its own.
    TSmsRunResult sendSmsByZTSMS(const std::vector<TSmsListRow>& rows,
                                 const TSmsBatchOptions& options, std::string_view K);

    /// The custom send of the numbers (one a line) with the text and the send time (empty for
    /// an immediate send). SentRows holds the positions of the numbers recorded, in `lines`.
    TSmsRunResult SendCustom(const std::vector<std::string>& lines, std::string_view text,
                             std::string_view sendTime);

    /// The international send with the country code ("852").
    TSmsRunResult SendIntlSms(const std::vector<TSmsListRow>& rows, const TSmsBatchOptions& options,
                              std::string_view countryCode);

    /// The export lines (name ";" mobile ";" text CR LF) of the ticked, unsent, valid rows.
    std::string ExportTexts(const std::vector<TSmsListRow>& rows, const TSmsBatchOptions& options);

private:
    std::string shortLink(const TSmsListRow& row, const TSmsBatchOptions& options);
    void wait(std::chrono::milliseconds time) const;
    bool stopped() const;
    void progress(std::size_t done, std::size_t total) const;

    const TSmsGateway& gateway_;
    TDBAccessor& DBA_;
    Hooks hooks_;
};

}  // namespace marlox
