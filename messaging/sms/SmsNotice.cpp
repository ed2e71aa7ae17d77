/*
 * Sends the sign-in notice and returns true only for code 1. Any other code shows its notice
 * message, if it has one, with the information icon for code 5.
 */
#include "messaging/sms/SmsNotice.h"

#include "link/core/UiServices.h"

namespace marlox {

bool sendsyssms(const TSmsGateway& gateway, std::string_view mobile, std::string_view text)
{
    const int code = gateway.SendNotice(mobile, text);
    if (code == 1)
        return true;
    const TSmsMessage message = NoticeCodeMessage(code);
    if (!message.text.empty())
        CurrentUi()->ShowMessage(message.text, message.caption,
                                 code == 5 ? MessageIcon::Information : MessageIcon::Error,
                                 MessageButtons::Ok);
    return false;
}

}  // namespace marlox
