#pragma once
// Where the SMS gateway and the short-link service are, and how the program trusts them:
// section "SmsServices" of the settings file. Every value has a default, so a deployment only
// writes what differs.

#include <chrono>
#include <string>
#include <string_view>

#include "link/core/IniFile.h"

namespace marlox {

inline constexpr std::string_view kSmsServicesSection = "SmsServices";

struct TSmsServiceSettings {
    /// Web-service and notice sends (scheme, host and port, no trailing "/").
    std::string WebHost = "http://sms.ztsms.example:8800";
    /// JSON batch send.
    std::string ApiHost = "https://api.ztsms.example";
    /// Batch-identity send and balance query.
    std::string AccountHost = "https://account.ztsms.example";
    /// International send.
    std::string IntlHost = "http://intl.ztsms.example";
    /// Target namespace of the gateway's web-service interface.
    std::string SoapNamespace = "http://service.ztws.ztsms.example/";
    /// The signed short-link service (scheme and host).
    std::string ShortLinkHost = "http://s.marlox.example";
    /// Token the short-link service was set up with.
    std::string ShortLinkToken = "5d1e8a93c4";
    /// Longest wait for one short link, all attempts together (key "ShortLinkWaitMs"); when it
    /// runs out the long address is used, so a silent service never holds a run.
    std::chrono::milliseconds ShortLinkWait{3000};
    /// Fixed hosted site of the personal pages in run mode 0.
    std::string HostedPageHost = "http://qr.marlox.example";
    /// CA certificates (PEM file) that HTTPS peers are verified against; empty: the system's.
    std::string CaBundle;
};

/// Reads the section; missing keys keep their defaults.
TSmsServiceSettings ReadSmsServiceSettings(const IniFile& ini);

}  // namespace marlox
