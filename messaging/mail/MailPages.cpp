#include "messaging/mail/MailPages.h"

#include "messaging/mail/MailMass.h"
#include "shell/pages/PageRegistry.h"

namespace marlox {

void ReadMailSettings(const IniFile& ini, TMailContext& context)
{
    context.Smtp = ReadSmtpSettings(ini);
    context.Services = ReadMailServiceSettings(ini);
}

void RegisterMailPages(PageRegistry& pages, const TMailContext& context)
{
    pages.RegisterPage(PageName::kMailMass,
                       [&context](AppContext& app) -> std::unique_ptr<QWidget> {
                           return std::make_unique<TfrmMailMass>(app, context);
                       });
}

}  // namespace marlox
