#pragma once
// The meeting list's approval SMS goes out through the messaging room's gateway client and short
// links: the program joins the two rooms here, so neither includes the other.

#include "link/core/VelMisc.h"
#include "meetings/meeting/ApprovalSms.h"
#include "messaging/sms/ShortLink.h"
#include "messaging/sms/MessagingContext.h"
#include "messaging/sms/SmsReplies.h"

namespace marlox {

class TApprovalSmsGateway final : public TApprovalSmsSender {
public:
    explicit TApprovalSmsGateway(const TMessagingContext& context) : context_(context) {}

    /// The batch-identity send with the account of the settings; code -1 when no answer came.
    TApprovalReply SendSysSms(const std::vector<std::string>& mobiles,
                              const std::vector<std::string>& texts,
                              std::string_view sendTime) override
    {
        TApprovalReply reply;
        reply.Code = context_.Gateway().SendBatchIdentity(mobiles, texts, sendTime);
        const TSmsMessage message = BatchIdentityCodeMessage(reply.Code);
        reply.Message = message.text;
        reply.Caption = message.caption;
        return reply;
    }

    /// The short link (signed request, bounded attempts); the long address when none came.
    std::string GetWeiboDwz(std::string_view longUrl) override
    {
        return FetchShortLink(context_.Services, TShortLinkStyle::Rest, longUrl,
                              [](std::chrono::milliseconds pause) {
                                  WaitWithMessages(static_cast<int>(pause.count()));
                              })
            .Link;
    }

private:
    const TMessagingContext& context_;
};

}  // namespace marlox
