#pragma once
// The desk's sign-in notice goes out through the messaging room's gateway client: the program
// joins the two rooms here, so neither includes the other.

#include "meetings/signin/SignNotice.h"
#include "messaging/sms/MessagingContext.h"

namespace marlox {

class TSmsNoticeSender final : public TSignNoticeSender {
public:
    explicit TSmsNoticeSender(const TMessagingContext& context) : context_(context) {}

    /// The notice request of the gateway; kNoticeUnknown when it went out in whole and no reply
    /// came, kNoticeUnreadable (100) when no readable reply came otherwise.
    int SendSignNotice(std::string_view account, std::string_view password, std::string_view mobile,
                       std::string_view text) override
    {
        const TSmsGateway gateway(context_.Services, {std::string(account), std::string(password)},
                                  context_.Timeouts);
        bool unanswered = false;
        const int code = gateway.SendNotice(mobile, text, &unanswered);
        return unanswered ? kNoticeUnknown : code;
    }

private:
    const TMessagingContext& context_;
};

}  // namespace marlox
