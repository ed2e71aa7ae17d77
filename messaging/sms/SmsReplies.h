#pragma once
// Reading the replies of the SMS gateway and the short-link service: the reply codes of each request kind, the messages the
// program shows for them, and the JSON batch reply with its report rows. Plain C++, no Qt; every
// reader takes untrusted text and either returns a value or throws ESmsReplyError.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// A reply that is not what its request expects (no JSON object, no code, a list that is no
/// array of objects). what() says what was wrong.
class ESmsReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Code of the web-service send: the text before its first comma (the whole text without one),
/// trimmed, as an integer; 20 when it is no integer.
int WebServiceReplyCode(std::string_view reply);

/// Code of the sign-in notice send: as the web-service send, but 100 when it is no integer.
int NoticeReplyCode(std::string_view reply);

/// Code of the batch-identity send: the text before its first comma; 0 when it is no integer
/// (an empty reply included).
int BatchIdentityReplyCode(std::string_view reply);

/// Code of the international send: the text before its first "."; 100 when it is no integer.
int IntlReplyCode(std::string_view reply);

/// Code of a failed international POST from the transport error text: 101 when sending failed,
/// 102 when receiving failed, 103 otherwise.
int IntlTransportCode(std::string_view errorText);

/// One entry of a JSON batch reply's successList or invalidList.
struct TSmsReportRow {
    std::string mobile;
    std::string msgId;
    long long contNum = 0;  ///< billed message parts
    std::string code;       ///< rejected numbers only
    std::string msg;        ///< rejected numbers only
};

/// The JSON batch reply.
struct TZtBatchReply {
    int code = 0;
    std::vector<TSmsReportRow> successList;
    std::vector<TSmsReportRow> invalidList;
};

/// Reads the JSON batch reply. Throws ESmsReplyError when the text is no JSON object, has no
/// integer `code`, or holds a successList or invalidList that is no array of objects.
TZtBatchReply ParseZtBatchReply(std::string_view reply);

/// The SmsReport inserts of an accepted batch reply: one per successList entry, then one per
/// invalidList entry (with code and msg), values quoted for SQL.
std::vector<std::string> ReportRowsSql(const TZtBatchReply& reply);

/// A message to show and its caption; an empty text shows nothing.
struct TSmsMessage {
    std::string text;
    std::string caption = "错误";
};

/// Message of a JSON batch reply code other than 200 (empty for codes without one).
TSmsMessage ZtBatchCodeMessage(int code);

/// Message of a web-service send code (code 1, accepted, has none).
TSmsMessage WebServiceCodeMessage(int code);

/// Message of a notice send code.
TSmsMessage NoticeCodeMessage(int code);

/// Message of a batch-identity send code.
TSmsMessage BatchIdentityCodeMessage(int code);

/// Message of an international send code (without the person in front for 29, 30 and -1).
TSmsMessage IntlCodeMessage(int code);

/// Whether an international code ends the run (11, 12, 20, 21).
bool IntlCodeEndsRun(int code) noexcept;

/// The text of the `return` element of a SOAP reply (entities resolved). Throws ESmsReplyError
/// for a SOAP fault (with its fault string) or a reply without a `return` element.
std::string SoapReturnText(std::string_view envelope);

/// The link of a short-link service reply: its non-empty `shorturl` text, whatever its
/// `statusCode` says; false for a reply that is no JSON object or carries no link.
bool ShortLinkOfReply(std::string_view reply, std::string& link);

}  // namespace marlox
