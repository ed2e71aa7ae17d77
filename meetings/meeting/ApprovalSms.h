#pragma once
// The approval SMS of the meeting list: each ticked participant with a valid mobile number gets
// the meeting's approval template, filled with the person number, the name and a short link to
// the person's QR page; the texts go to the gateway 50 at a time through the batch-identity send,
// and the SMS records of each accepted batch are written as one SQL batch. A sender (the
// messaging room's gateway client, joined in by the program, or a recorder in tests) makes the
// requests; the run itself needs no widget.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

class TDBAccessor;

/// A gateway reply: its code and what the operator is told (empty: nothing).
struct TApprovalReply {
    int Code = -1;
    std::string Message;
    std::string Caption = "错误";
};

/// Reply code of an accepted batch.
inline constexpr int kApprovalAccepted = 1;
/// Reply code of a request that got no answer: the run stops.
inline constexpr int kApprovalNoAnswer = -1;
/// Records a batch carries at most.
inline constexpr std::size_t kApprovalBatchSize = 50;

class TApprovalSmsSender {
public:
    virtual ~TApprovalSmsSender() = default;
    /// The batch-identity send: numbers and their texts in the same order (at most 50), send
    /// time or empty; the reply code with its message.
    virtual TApprovalReply SendSysSms(const std::vector<std::string>& mobiles,
                                      const std::vector<std::string>& texts,
                                      std::string_view sendTime) = 0;
    /// A short link of the address, within the link service's bounded attempts; the address
    /// itself when the service gives none.
    virtual std::string GetWeiboDwz(std::string_view longUrl) = 0;
};

/// One participant row of the page shown.
struct TApprovalRow {
    std::string EmpNo;
    std::string Name;
    std::string Mobile;
    bool Ticked = false;
};

/// What the personal QR page address is made of.
struct TApprovalPage {
    std::string WebHost;     ///< s_NodeAddress
    int WebPort = 80;        ///< s_WebPort
    std::string DatabaseId;  ///< s_DatabaseId
    std::string PageFile;    ///< the profile's QR page file (already defaulted)
    int MeetingId = 0;
};

/// The personal QR page address of a person: "http://" + host + (":" + port unless 80) +
/// "/qua/" + page file + "?data=" + database id + "&mid=" + meeting + "&empno=" + person number,
/// the values URL-encoded.
std::string ApprovalPageAddress(const TApprovalPage& page, std::string_view empNo);

/// The approval text of a person: every "{CardID}" and "{Name}" (any case) replaced, then every
/// "{url}" (any case) by `link` (not fetched when the template has no "{url}").
std::string FillApprovalText(std::string_view Template, const TApprovalRow& row,
                             const std::function<std::string()>& link);

/// The SMS record of one text: person number, name, mobile, the row's position on the page
/// (from 1) and the text without blanks, carriage returns and line feeds, values quoted.
std::string ApprovalLogSql(const TApprovalRow& row, int position, std::string_view text);

/// How a run ended.
struct TApprovalResult {
    /// Every batch was sent (false when a request got no answer and the run stopped).
    bool Completed = true;
    /// Gateway requests made.
    int Calls = 0;
    /// Records written.
    int Recorded = 0;
};

class TApprovalSmsRun {
public:
    struct Hooks {
        /// Shows a message (text, caption).
        std::function<void(const std::string&, const std::string&)> Message;
        /// Waits the milliseconds while the user interface keeps running.
        std::function<void(int)> Wait;
        /// Lets the user interface run between rows.
        std::function<void()> Pump;
        /// Progress over the rows, 0 to 100.
        std::function<void(int)> Progress;
    };

    TApprovalSmsRun(TApprovalSmsSender& sender, TDBAccessor& DBA, Hooks hooks);

    /// Sends the template to the ticked rows with a valid mobile number, in batches.
    TApprovalResult Run(const std::vector<TApprovalRow>& rows, std::string_view Template,
                        const TApprovalPage& page);

private:
    // Sends one batch and handles its reply; false when the run must stop.
    bool sendBatch(std::vector<std::string>& mobiles, std::vector<std::string>& texts,
                   std::vector<std::string>& logs, TApprovalResult& result);

    TApprovalSmsSender& sender_;
    TDBAccessor& DBA_;
    Hooks hooks_;
};

}  // namespace marlox
