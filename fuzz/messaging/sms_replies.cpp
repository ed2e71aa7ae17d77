// Every reader of the SMS services' replies on the same bytes: each returns a value or throws
// ESmsReplyError, never crashes or throws anything else.
#include "link/core/SqlQuote.h"
#include "messaging/sms/SmsReplies.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)marlox::WebServiceReplyCode(text);
    (void)marlox::NoticeReplyCode(text);
    (void)marlox::BatchIdentityReplyCode(text);
    (void)marlox::IntlReplyCode(text);
    (void)marlox::IntlTransportCode(text);
    std::string link;
    if (marlox::ShortLinkOfReply(text, link) && link.empty())
        std::abort();
    try {
        const marlox::TZtBatchReply reply = marlox::ParseZtBatchReply(text);
        (void)marlox::ReportRowsSql(reply);
    } catch (const marlox::ESmsReplyError&) {
    } catch (const marlox::ESqlTextError&) {  // a NUL inside a reported text
    }
    try {
        (void)marlox::SoapReturnText(text);
    } catch (const marlox::ESmsReplyError&) {
    }
    return 0;
}
