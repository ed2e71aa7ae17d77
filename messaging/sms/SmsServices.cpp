#include "messaging/sms/SmsServices.h"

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
    return s;
}

}  // namespace marlox
