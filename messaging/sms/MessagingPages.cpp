/*
 * Registers two page factories, each building a new page per call. Both lambdas capture the
 * application and the context by reference, so both must outlive the registry.
 */
#include "messaging/sms/MessagingPages.h"

#include "messaging/sms/MessagingContext.h"
#include "messaging/sms/TfrmSmsLog.h"
#include "messaging/sms/TfrmSmsMass.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterMessagingPages(AppContext& app, TMessagingContext& context)
{
    PageRegistry& pages = app.Pages();
    pages.RegisterPage(PageName::kSmsMass, [&app, &context]() -> std::unique_ptr<QWidget> {
        // Ownership of the page passes to the registry through the returned unique_ptr.
        return std::make_unique<TfrmSmsMass>(app, context);
    });
    pages.RegisterPage(PageName::kSmsLog, [&app, &context]() -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmSmsLog>(app, context);
    });
}

}  // namespace marlox
