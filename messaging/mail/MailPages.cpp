/*
 * Fills the mail context from the settings file and registers a factory that builds the mass
 * e-mail page on demand from the application and that context, both captured by reference.
 */
#include "messaging/mail/MailPages.h"

#include "messaging/mail/TfrmMailMass.h"
#include "shell/app/AppContext.h"

namespace marlox {

void ReadMailSettings(const IniFile& ini, TMailContext& context)
{
    context.Smtp = ReadSmtpSettings(ini);
    context.Services = ReadMailServiceSettings(ini);
}

void RegisterMailPages(AppContext& app, const TMailContext& context)
{
    app.Pages().RegisterPage(PageName::kMailMass, [&app, &context]() -> std::unique_ptr<QWidget> {
        return std::make_unique<TfrmMailMass>(app, context);
    });
}

}  // namespace marlox
