#pragma once
// What the messaging pages need of the running program beyond the application object (which holds
// the operator and the organisation profile): the program-wide settings, the settings file and
// the service addresses. The program makes one and registers the pages with it (MessagingPages.h).

#include <filesystem>

#include "messaging/sms/SmsGateway.h"
#include "messaging/sms/SmsServices.h"

namespace marlox {

class TKeptSendRecords;

struct TProgramSettings;

struct TMessagingContext {
    /// The program-wide settings (SMS account, captions of the spare fields, SmsChannel).
    TProgramSettings& Settings;
    /// The settings file (the SMS page keeps its template there).
    std::filesystem::path SettingsFile;
    /// Gateway and short-link service addresses and the CA bundle.
    TSmsServiceSettings Services;
    /// Time limits of the gateway requests.
    TSmsTimeouts Timeouts;
    /// Send records that could not be written, kept for later; null keeps none.
    TKeptSendRecords* Kept = nullptr;

    /// The gateway with the account of the settings.
    TSmsGateway Gateway() const;
};

}  // namespace marlox
