#pragma once
// Registers the e-mail mass page under the name the main window's "邮件群发" command opens.

#include <string>

#include "messaging/mail/CloudMail.h"
#include "messaging/mail/SmtpMail.h"

namespace marlox {

class TKeptSendRecords;
struct TProgramSettings;
class AppContext;

/// What the e-mail page needs of the running program beyond the application object (which holds
/// the operator and the organisation profile with its mail route and accounts).
struct TMailContext {
    /// The program-wide settings (captions of the spare fields).
    const TProgramSettings& Settings;
    /// The mail server of the SMTP route, with its password (section "MailServices").
    TSmtpSettings Smtp;
    /// The two cloud mail services.
    TMailServiceSettings Services;
    /// Scheme and host of the hosted personal pages (run mode 0).
    std::string HostedPageHost;
    /// Send records that could not be written, kept for later; null keeps none.
    TKeptSendRecords* Kept = nullptr;
};

/// Reads the SMTP and cloud mail settings of the settings file into the context.
void ReadMailSettings(const IniFile& ini, TMailContext& context);

/// Registers the page; `context` must outlive the registry.
void RegisterMailPages(AppContext& app, const TMailContext& context);

}  // namespace marlox
