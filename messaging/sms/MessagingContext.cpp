/*
 * Builds the gateway from the settings' SMS serial number and password, with the context's
 * addresses and limits.
 */
#include "messaging/sms/MessagingContext.h"

#include "shell/settings/ProgramSettings.h"

namespace marlox {

TSmsGateway TMessagingContext::Gateway() const
{
    return TSmsGateway(Services, {Settings.gSmsSerialNumber, Settings.gSmsPassword}, Timeouts);
}

}  // namespace marlox
