/*
 * Reads the SmsServices section of the settings file into the service settings, starting each
 * value from its default so that a missing key keeps it.
 */
#include "messaging/sms/SmsServices.h"

#include <algorithm>

namespace marlox {

TSmsServiceSettings ReadSmsServiceSettings(const IniFile& ini)
{
    TSmsServiceSettings s;
    const auto read = [&](std::string_view key, std::string& value) {
        value = ini.ReadString(kSmsServicesSection, key, value);
    };
    read("WebHost", s.WebHost);
    read("ApiHost", s.ApiHost);
    read("AccountHost", s.AccountHost);
    read("IntlHost", s.IntlHost);
    read("SoapNamespace", s.SoapNamespace);
    read("ShortLinkHost", s.ShortLinkHost);
    read("ShortLinkToken", s.ShortLinkToken);
    read("HostedPageHost", s.HostedPageHost);
    read("CaBundle", s.CaBundle);
    const int wait = ini.ReadInteger(kSmsServicesSection, "ShortLinkWaitMs",
                                     static_cast<int>(s.ShortLinkWait.count()));
    // The short-link wait is held between 100 ms and 60 s: a stored 20 becomes 100, and 90000
    // becomes 60000.
    s.ShortLinkWait = std::chrono::milliseconds(std::clamp(wait, 100, 60000));
    return s;
}

}  // namespace marlox
