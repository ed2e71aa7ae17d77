#pragma once
// The two cloud mail services the e-mail page sends through besides SMTP: the Direct Mail API
// (requests signed with HMAC-SHA1 over a canonical query) and the SendCloud API (multipart form
// posts, with a template kept by the service or with a text of ours). Where they are and how
// they are trusted is section "MailServices" of the settings file. Each call blocks until the
// reply or its time-out and never throws; the error text is left for the page to log and show.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "link/core/IniFile.h"
#include "link/http/HttpClient.h"

namespace marlox {

inline constexpr std::string_view kMailServicesSection = "MailServices";

/// Addresses of the mail services (scheme and host, no trailing "/"); every key has a default.
struct TMailServiceSettings {
    std::string DirectMailHost = "https://dm.aliyuncs.com";
    std::string SendCloudHost = "https://api.sendcloud.net";
    /// CA certificates (PEM file) that the services are verified against; empty: the system's.
    std::string CaBundle;
    /// Connection and reply time-outs of every request.
    THttpTimeouts Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(12000)};
};

/// Reads the section; missing keys keep their defaults.
TMailServiceSettings ReadMailServiceSettings(const IniFile& ini);

/// Base64 of HMAC-SHA1 over the UTF-8 bytes of `data` with the UTF-8 bytes of `key`.
std::string HmacSha1Base64(std::string_view data, std::string_view key);

/// A new random GUID in its standard text form without braces (36 characters).
std::string NewSignatureNonce();

/// Letters, digits, "-", "_", "." and "~" stay; a space becomes "+" (or "%20" when
/// `spaceAsPlus` is false); every other byte becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text, bool spaceAsPlus = true);

/// The UTC time as "YYYY-MM-ddTHH:mm:ssZ".
std::string DirectMailTimestamp(std::chrono::system_clock::time_point now);

/// One Direct Mail send.
struct TDirectMailRequest {
    std::string AccessKeyId;
    std::string AccessKeySecret;
    std::string ToAddress;
    std::string AccountName;  ///< the sender address
    std::string Subject;
    std::string HtmlBody;
    std::string Timestamp;  ///< DirectMailTimestamp of the send
    std::string Nonce;      ///< NewSignatureNonce of the send
};

/// The canonical query of the request: its parameters ascending by name, each value
/// percent-encoded the RFC 3986 way (PercentEncode with a blank as "%20").
std::string DirectMailCanonicalQuery(const TDirectMailRequest& request);

/// "POST&%2F&" followed by the percent-encoded canonical query.
std::string DirectMailStringToSign(const TDirectMailRequest& request);

/// The request's signature: HmacSha1Base64 of the string to sign with the secret + "&".
std::string DirectMailSignature(const TDirectMailRequest& request);

/// Sends the mail (timestamp and nonce made now when empty). True when the service answered 200
/// with a body that holds the quoted key "EnvId"; otherwise false with `errorText` the reply
/// body (status other than 200), "post error" (no reply), or left as it was (200 without EnvId).
bool AliSingleSendMail(const TMailServiceSettings& services, TDirectMailRequest request,
                       std::string& errorText);

/// The person values a SendCloud template or text can name.
struct TSendCloudVariables {
    std::string To;
    std::string Name, CardId, SeatNo, Url;
    std::string c1, c2, c3, c4;
    std::string ImgUrl;
};

/// The variables object ("xsmtpapi") as compact JSON: "to" with the address, then "sub" with
/// "%name%", "%cardid%", "%seatno%", "%url%", "%c1%" to "%c4%" and "%imgurl%", each an array of
/// one text. Texts are JSON-escaped.
std::string SendCloudVariablesJson(const TSendCloudVariables& variables);

/// The account and sender of the SendCloud sends.
struct TSendCloudAccount {
    std::string ApiUser;
    std::string ApiKey;
    std::string From;
};

/// A send with the service's template `templateInvokeName`. True when the reply is 200 with
/// "result":true; a failed post sets `errorText` as the text send tells it: "Error:连接失败！",
/// "Error:接收失败，请延长接收超时时间！" or the error's message.
bool SendCloudTemplateMail(const TMailServiceSettings& services, const TSendCloudAccount& account,
                           std::string& errorText, const std::vector<std::string>& attachments,
                           std::string_view labelId, std::string_view variables,
                           std::string_view replyTo, std::string_view fromName,
                           std::string_view templateInvokeName);

/// A send of our own HTML text. `errorText` starts as "1"; a failed post appends
/// "Error:连接失败！" (nothing sent), "Error:接收失败，请延长接收超时时间！" (no reply in time) or
/// the error's message.
bool SendCloudMail(const TMailServiceSettings& services, const TSendCloudAccount& account,
                   std::string& errorText, const std::vector<std::string>& attachments,
                   std::string_view variables, std::string_view to, std::string_view replyTo,
                   std::string_view fromName, std::string_view html, std::string_view subject);

/// The address check of the e-mail page: true, or false with the first failing reason in
/// `errorCode` (left unchanged on success).
bool EMailAddCheck(std::string_view address, std::string& errorCode);

/// Whether a text may stand in a mail header or an envelope address: no CR, LF or other
/// control character (FirstControlChar: C0, DEL or C1).
bool IsHeaderSafe(std::string_view text);

}  // namespace marlox
