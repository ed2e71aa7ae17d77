#pragma once
// The sign-in notice of the desk: one SMS to the person just signed in, filled from the notice
// template ("{Name}", "{EmpNo}", "{GroupNo}").

#include <string_view>

#include "messaging/sms/SmsGateway.h"
#include "messaging/sms/SmsTemplate.h"

namespace marlox {

/// Sends the notice and shows the message of a refusing reply code (through the UI services).
/// True when the gateway accepted it (code 1): the desk then records the send.
bool sendsyssms(const TSmsGateway& gateway, std::string_view mobile, std::string_view text);

/// The notice text of a person from the template (setting gSmsTemplate).
inline std::string SignInNoticeText(std::string_view smsTemplate, const TSmsPerson& person)
{
    return FillNoticeTemplate(smsTemplate, person);
}

}  // namespace marlox
