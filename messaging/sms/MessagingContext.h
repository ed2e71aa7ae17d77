#pragma once
// What the messaging pages need of the running program beyond the application object: the
// program-wide settings, the service addresses, the logged-in operator's role and department and
// the organisation profile. The program makes one and registers the pages with it.

#include <filesystem>
#include <string>

#include "messaging/sms/SmsGateway.h"
#include "messaging/sms/SmsServices.h"

namespace marlox {

struct TProgramSettings;
class PageRegistry;
class Tdomain;

struct TMessagingContext {
    /// The program-wide settings (SMS account, captions of the spare fields, SmsChannel).
    TProgramSettings& Settings;
    /// The settings file (the SMS page keeps its template there).
    std::filesystem::path SettingsFile;
    /// Gateway and short-link service addresses and the CA bundle.
    TSmsServiceSettings Services;
    /// Time limits of the gateway requests.
    TSmsTimeouts Timeouts;
    /// The logged-in operator's role id ("00" administrator) and department code.
    std::string OperatorRoleId = "00";
    std::string OperatorDepartId;
    /// The organisation profile (run mode, page file name); null reads as run mode 0.
    Tdomain* Domain = nullptr;

    /// The gateway with the account of the settings.
    TSmsGateway Gateway() const;
};

/// Registers the SMS page and the SMS records page under their names.
void RegisterMessagingPages(PageRegistry& pages, TMessagingContext& context);

}  // namespace marlox
