#pragma once
// The sign-in notice: the one SMS the desk sends to a person who has just signed in. The desk
// fills the text and records the send; a sender (the messaging room's SMS gateway client, or a
// recorder in tests) delivers it and answers with the gateway's reply code.

#include <string>
#include <string_view>

namespace marlox {

/// Reply code of an accepted notice.
inline constexpr int kNoticeAccepted = 1;
/// Reply code of an answer that could not be read or a transport failure.
inline constexpr int kNoticeUnreadable = 100;

class TSignNoticeSender {
public:
    virtual ~TSignNoticeSender() = default;
    /// Sends `text` to one mobile number with the gateway account and waits for the reply;
    /// returns the gateway's reply code (kNoticeAccepted when accepted, kNoticeUnreadable when
    /// nothing readable came back).
    virtual int SendSignNotice(std::string_view account, std::string_view password,
                               std::string_view mobile, std::string_view text) = 0;
};

/// What the operator is told for a reply code of the notice (empty: nothing) and its caption.
struct TNoticeReplyMessage {
    std::string_view text;
    std::string_view caption;
};
TNoticeReplyMessage NoticeReplyMessage(int code) noexcept;

/// The notice text: `Template` with every "{Name}", "{EmpNo}" and "{GroupNo}" (any case)
/// replaced by the person's values.
std::string FillNoticeTemplate(std::string_view Template, std::string_view name,
                               std::string_view empNo, std::string_view groupNo);

}  // namespace marlox
