#pragma once
// The e-mail page's SMTP send: one message a connection, an HTML body with the attachments as
// further parts (each with its media type, file name and Content-ID), through libcurl. The
// message carries Date, Message-ID, the sender as one mailbox (its name quoted or encoded), the
// reply address when one is given, and non-ASCII texts encoded for headers. The connection is
// upgraded with STARTTLS before anything else is said, and the account's password is only ever
// sent over it; a plain relay is used only when the settings allow one, and then no password is
// sent at all.

#include <chrono>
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
    std::string ReplyTo;                   ///< empty: no Reply-To header
};

/// An address, name or subject that cannot go into a header: a CR, LF or other control
/// character. The message is refused before anything is sent.
bool MailHeadersSafe(const TMailMessage& message, std::string& why);

/// The header form of a text: itself when plain printable ASCII, else RFC 2047 "=?UTF-8?B?...?="
/// words of at most 75 characters, each word whole UTF-8 characters, folded onto lines of their
/// own.
std::string EncodedHeaderText(std::string_view text);

/// One mailbox for From or Reply-To: "<address>" alone when the name is empty; a name of plain
/// ASCII as a quoted string (so a comma or an "@" in it never makes a second mailbox); any other
/// name as EncodedHeaderText.
std::string MailboxHeader(std::string_view name, std::string_view address);

/// The RFC 5322 date of a moment in the local time zone: "Sun, 13 Dec 2026 20:01:54 +0800".
std::string MailDate(std::chrono::system_clock::time_point when);

/// The right side of the message ids of a sender: the domain of its address when that is a
/// plain dot-atom, else "marlox.invalid".
std::string MessageIdDomain(std::string_view senderAddress);

/// A file name as a MIME parameter: name="file" when it is printable ASCII without quotes or
/// backslashes, else RFC 2231 name*=UTF-8''percent-encoded.
std::string MimeParameter(std::string_view name, std::string_view value);

/// The Content-ID of an attachment, a valid message id: "<" + the file name (bytes other than
/// letters, digits, "-", "_", "~" and inner single points percent-encoded) + "@" + domain + ">".
std::string AttachmentContentId(std::string_view fileName, std::string_view domain);

/// The Content-Type of an attachment file: its media type by name and content, with
/// "; charset=utf-8" for text that is valid UTF-8, and the file name as parameter "name".
std::string AttachmentContentType(const std::string& file);

/// Sends the message. False with `errormsg` = "send exception: [class]-message" when the
/// message is refused or the server or the connection fails; `errormsg` is emptied first.
bool AliSendMailBoxBySMTP(const TSmtpSettings& smtp, const TMailMessage& message,
                          std::string& errormsg);

}  // namespace marlox
