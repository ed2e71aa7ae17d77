#include "messaging/sms/MessagingContext.h"

#include "messaging/sms/SmsMass.h"
#include "shell/pages/PageRegistry.h"
#include "shell/settings/ProgramSettings.h"

namespace marlox {

TSmsGateway TMessagingContext::Gateway() const
{
    return TSmsGateway(Services, {Settings.gSmsSerialNumber, Settings.gSmsPassword}, Timeouts);
}

void RegisterMessagingPages(PageRegistry& pages, TMessagingContext& context)
{
    pages.RegisterPage(PageName::kSmsMass, [&context](AppContext& app) -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmSmsMass>(app, context);
    });
}

}  // namespace marlox
