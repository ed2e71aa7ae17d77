#pragma once
// The e-mail page's SMTP send: one message a connection, an HTML body with the attachments as
// further parts (each with its Content-ID), through libcurl. The connection is upgraded with
// STARTTLS before anything else is said, and the account's password is only ever sent over it;
// a plain relay is used only when the settings allow one, and then no password is sent at all.

#include <string>
#include <string_view>
#include <vector>

#include "link/core/IniFile.h"
#include "link/http/HttpClient.h"

namespace marlox {

/// The mail server of the SMTP route: section "MailServices" of the settings file.
struct TSmtpSettings {
    std::string Host = "smtpdm.aliyun.com";
    int Port = 25;
    /// The sender account's password (key "SmtpPassword"); empty until an administrator sets it.
    std::string Password;
    /// Allow a relay without TLS (key "SmtpAllowPlain", a local relay); no password goes to it.
    bool AllowPlain = false;
    /// CA certificates (PEM file) that the server is verified against; empty: the system's.
    std::string CaBundle;
    THttpTimeouts Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(30000)};
};

/// Reads the section; missing keys keep their defaults.
TSmtpSettings ReadSmtpSettings(const IniFile& ini);

/// One message.
struct TMailMessage {
    std::string FromAddress;  ///< also the account's user name
    std::string FromName;
    std::string To;
    std::string Subject;
    std::string Html;
    std::vector<std::string> Attachments;  ///< files; each missing one is left out
};

/// An address, name or subject that cannot go into a header: a CR, LF or other control
/// character. The message is refused before anything is sent.
bool MailHeadersSafe(const TMailMessage& message, std::string& why);

/// The header form of a text: itself when plain ASCII, else RFC 2047 "=?UTF-8?B?...?=".
std::string EncodedHeaderText(std::string_view text);

/// Sends the message. False with `errormsg` = "send exception: [class]-message" when the
/// message is refused or the server or the connection fails; `errormsg` is emptied first.
bool AliSendMailBoxBySMTP(const TSmtpSettings& smtp, const TMailMessage& message,
                          std::string& errormsg);

}  // namespace marlox
