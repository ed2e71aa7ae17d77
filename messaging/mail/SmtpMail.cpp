/*
 * Builds and sends one HTML e-mail over SMTP with libcurl, along with the helpers that shape its
 * headers. AliSendMailBoxBySMTP first refuses unsafe header values through MailHeadersSafe. It
 * then sets up the connection and builds Date, Message-ID, From, To, Reply-To and Subject from the
 * helper functions. The MIME body is one HTML part followed by one part per attachment file. The
 * header helpers switch to RFC 2047 or RFC 2231 encoding whenever a text is not plain printable
 * ASCII. The Message-ID and every attachment Content-ID share one right-hand domain taken from
 * MessageIdDomain. The curl handle, string lists and MIME tree are held in unique_ptr with
 * libcurl's free functions, so any early return or exception releases them.
 */
#include "messaging/mail/SmtpMail.h"

#include <QFile>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QUuid>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>

#include "link/core/CodePage.h"
#include "messaging/mail/CloudMail.h"

namespace marlox {
namespace {

// Each deleter pairs a libcurl handle type with its libcurl free function, so unique_ptr can own
// it.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the head of the list, or null on allocation failure; in that case the
// old list is untouched and stays owned by `list`. When the list was already non-empty, the
// returned head is the same node as before.
void Append(SlistPtr& list, const std::string& line)
{
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(longer);
}

// Produces base64 without line breaks: every 3 input bytes give 4 characters, rounded up, so 4
// bytes get a buffer of 4*((4+2)/3) = 8. EVP_EncodeBlock returns the count of characters it wrote,
// and the resize keeps exactly those.
std::string Base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Gives the error form the header documents. For example, Failure("ECurlError", "timeout") gives
// "send exception: [ECurlError]-timeout".
std::string Failure(std::string_view className, std::string_view message)
{
    return "send exception: [" + std::string(className) + "]-" + std::string(message);
}

// Only bytes 0x20 to 0x7E pass. An empty text counts as plain, so empty names and subjects go out
// unencoded.
bool PlainAscii(std::string_view text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

// Tests ASCII letters and digits only, independent of the C locale, so bytes of multi-byte UTF-8
// characters never count as letters.
bool Alnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Percent-encodes one byte with upper-case hex; for example, 0xE4 becomes "%E4".
void AppendHex(std::string& out, unsigned char c)
{
    constexpr std::string_view hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

// Whether the text is a dot-atom of letters, digits and "-" (a host name).
bool PlainDomain(std::string_view text)
{
    // Rejects empty text, a leading or trailing point and empty labels such as "a..b". An address
    // without an at sign arrives here empty and falls back.
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string_view::npos)
        return false;
    for (const char ch : text)
        if (!Alnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '.')
            return false;
    return true;
}

// The right side of message ids when the sender's domain cannot stand there.
constexpr std::string_view kNoDomain = "marlox.invalid";

}  // namespace

// Cuts the text into chunks of up to 45 bytes, moving each cut back off UTF-8 continuation bytes
// (10xxxxxx), and emits each chunk as one encoded word. Words after the first go on continuation
// lines that start with CRLF and a space. The `end > at + 1` guard keeps at least one byte per
// word, so a run of stray continuation bytes cannot stall the loop. Example: 20 three-byte
// characters are 60 bytes; the cut at 45 falls on a lead byte, so the words carry 45 and 15 bytes.
std::string EncodedHeaderText(std::string_view text)
{
    if (PlainAscii(text))
        return std::string(text);
    // 45 bytes give 60 base64 characters: a word of 72 with "=?UTF-8?B?" and "?=".
    constexpr std::size_t kWordBytes = 45;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.size(), at + kWordBytes);
        // Never split a character: step back over continuation bytes.
        while (end < text.size() && end > at + 1 &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(text.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

// A plain ASCII name is quoted, with a backslash added before each quote and backslash. For
// example, the name Ann "A" and the address x@y give "Ann \"A\"" <x@y>.
std::string MailboxHeader(std::string_view name, std::string_view address)
{
    const std::string angle = std::string("<").append(address) + ">";
    if (name.empty())
        return angle;
    if (!PlainAscii(name))
        return EncodedHeaderText(name) + " " + angle;
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" " + angle;
}

// Formats the broken-down local time. tm_gmtoff is in seconds east of UTC; it is turned into
// minutes and printed as sign, hours and minutes. For example, 28800 seconds gives 480 minutes and
// "+0800", and -12600 gives 210 minutes and "-0330". The result is 31 characters, well inside the
// 64-byte buffer.
std::string MailDate(std::chrono::system_clock::time_point when)
{
    static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    const long offset = local.tm_gmtoff / 60;
    const long minutes = offset < 0 ? -offset : offset;
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[static_cast<std::size_t>(local.tm_wday)], local.tm_mday,
                  months[static_cast<std::size_t>(local.tm_mon)], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text.data();
}

std::string MessageIdDomain(std::string_view senderAddress)
{
    const std::size_t at = senderAddress.rfind('@');
    const std::string_view domain =
        at == std::string_view::npos ? std::string_view() : senderAddress.substr(at + 1);
    return std::string(PlainDomain(domain) ? domain : kNoDomain);
}

// A printable ASCII value without quote or backslash is quoted. Any other value has every byte
// outside letters, digits and "-_.~" percent-encoded. For example, a"b.pdf becomes
// name*=UTF-8''a%22b.pdf.
std::string MimeParameter(std::string_view name, std::string_view value)
{
    if (PlainAscii(value) && value.find_first_of("\"\\") == std::string_view::npos)
        return std::string(name) + "=\"" + std::string(value) + "\"";
    std::string out = std::string(name) + "*=UTF-8''";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (Alnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += ch;
        else
            AppendHex(out, c);
    }
    return out;
}

// Builds the local part from the file name and keeps a point only between two non-point
// characters, so the result stays a dot-atom. For example, ".a..b" becomes "%2Ea%2E%2Eb". An empty
// name gives "attachment".
std::string AttachmentContentId(std::string_view fileName, std::string_view domain)
{
    std::string local;
    for (std::size_t i = 0; i < fileName.size(); ++i) {
        const auto c = static_cast<unsigned char>(fileName[i]);
        const bool innerPoint = c == '.' && i > 0 && i + 1 < fileName.size() &&
                                fileName[i - 1] != '.' && fileName[i + 1] != '.';
        if (Alnum(c) || c == '-' || c == '_' || c == '~' || innerPoint)
            local += static_cast<char>(c);
        else
            AppendHex(local, c);
    }
    if (local.empty())
        local = "attachment";
    return "<" + local + "@" + std::string(domain) + ">";
}

// Takes the media type from QMimeDatabase by name and content, with application/octet-stream when
// no valid type is found. For types inheriting text/plain, the whole file is decoded as UTF-8, and
// the charset is added only when no decoding error occurred. A file that cannot be opened gets no
// charset.
std::string AttachmentContentType(const std::string& file)
{
    const QString path = QString::fromStdString(file);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    std::string type = mime.isValid() ? mime.name().toStdString() : "application/octet-stream";
    if (mime.inherits(QStringLiteral("text/plain"))) {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly)) {
            QStringDecoder utf8(QStringDecoder::Utf8);
            (void)utf8.decode(in.readAll());
            if (!utf8.hasError())
                type += "; charset=utf-8";
        }
    }
    return type + "; " + MimeParameter("name", std::filesystem::path(file).filename().string());
}

// Each read passes the field's default as the fallback, so an absent key leaves the value
// TSmtpSettings sets. Timeouts are not read from the file and keep their defaults.
TSmtpSettings ReadSmtpSettings(const IniFile& ini)
{
    TSmtpSettings s;
    s.Host = ini.ReadString(kMailServicesSection, "SmtpHost", s.Host);
    s.Port = ini.ReadInteger(kMailServicesSection, "SmtpPort", s.Port);
    s.Password = ini.ReadString(kMailServicesSection, "SmtpPassword", s.Password);
    s.AllowPlain = ini.ValueIs(kMailServicesSection, "SmtpAllowPlain", "true", "false");
    s.CaBundle = ini.ReadString(kMailServicesSection, "CaBundle", s.CaBundle);
    return s;
}

// An address must be non-empty, pass IsHeaderSafe and hold none of <>,;"() or a space, any of
// which would break the angle-bracket form used in the envelope and the headers. An empty ReplyTo
// is allowed because it means no header. The name and the subject only need IsHeaderSafe, because
// they are quoted or encoded later.
bool MailHeadersSafe(const TMailMessage& m, std::string& why)
{
    const auto address = [](const std::string& a) {
        return !a.empty() && IsHeaderSafe(a) && a.find_first_of("<>,;\"() ") == std::string::npos;
    };
    if (!address(m.FromAddress) || !address(m.To) || (!m.ReplyTo.empty() && !address(m.ReplyTo))) {
        why = "an address holds a character a mail address cannot carry";
        return false;
    }
    if (!IsHeaderSafe(m.FromName) || !IsHeaderSafe(m.Subject)) {
        why = "the sender name or the subject holds a line break or control character";
        return false;
    }
    return true;
}

bool AliSendMailBoxBySMTP(const TSmtpSettings& smtp, const TMailMessage& m, std::string& errormsg)
{
    errormsg.clear();
    std::string why;
    if (!MailHeadersSafe(m, why)) {
        errormsg = Failure("EIdSMTPReplyError", why);
        return false;
    }
    // A fresh handle for each call means one connection carries one message.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        errormsg = Failure("ECurlError", "cannot create an SMTP client");
        return false;
    }
    CURL* h = curl.get();
    const std::string url = "smtp://" + smtp.Host + ":" + std::to_string(smtp.Port);
    char curlError[CURL_ERROR_SIZE] = {};
    // On failure libcurl writes its detailed text here; the final error prefers it over
    // curl_easy_strerror.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Limits the handle to SMTP, so the built URL can only be used for SMTP.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its timeouts, which matters when the call runs off the
    // main thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(smtp.Timeouts.Connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(smtp.Timeouts.Total.count()));
    if (!smtp.CaBundle.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, smtp.CaBundle.c_str());
    // With AllowPlain no TLS is requested and no credentials are set, so the relay must accept
    // mail without a login. Otherwise CURLUSESSL_ALL fails the transfer unless TLS is in place,
    // and the sender address doubles as the login name.
    if (smtp.AllowPlain) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    } else {
        // STARTTLS or nothing: the password never crosses the wire in clear.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_USERNAME, m.FromAddress.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, smtp.Password.c_str());
    }
    // The envelope sender and recipient are separate from the From and To headers below; both take
    // the angle-bracket form.
    const std::string from = "<" + m.FromAddress + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    SlistPtr recipients;
    Append(recipients, "<" + m.To + ">");
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());

    // Computed once, so the Message-ID and every Content-ID carry the same domain.
    const std::string domain = MessageIdDomain(m.FromAddress);
    SlistPtr headers;
    Append(headers, "Date: " + MailDate(std::chrono::system_clock::now()));
    Append(headers, "Message-ID: <" +
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "@" +
                        domain + ">");
    Append(headers, "From: " + MailboxHeader(m.FromName, m.FromAddress));
    Append(headers, "To: <" + m.To + ">");
    if (!m.ReplyTo.empty())
        Append(headers, "Reply-To: <" + m.ReplyTo + ">");
    Append(headers, "Subject: " + EncodedHeaderText(m.Subject));
    // With a MIME post, libcurl sends this list as the top-level message headers.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // The body in GB2312 as the service expects, or in UTF-8 when a character has no GB2312
    // form (nothing of the text is lost).
    std::string body;
    std::string type;
    // When TryToCodePage cannot convert the HTML, the UTF-8 text is sent unchanged with a matching
    // charset.
    if (auto gb = TryToCodePage(m.Html, 20936)) {
        body = std::move(*gb);
        type = "text/html;charset=gb2312";
    } else {
        body = m.Html;
        type = "text/html;charset=utf-8";
    }
    // The MIME tree is created for this handle and must stay alive until curl_easy_perform
    // returns, which holding it here until the end ensures.
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
    if (!mime)
        throw std::bad_alloc();
    curl_mimepart* text = curl_mime_addpart(mime.get());
    curl_mime_data(text, body.data(), body.size());
    curl_mime_type(text, type.c_str());
    // Base64 keeps long HTML lines and 8-bit bytes within SMTP line limits.
    curl_mime_encoder(text, "base64");
    std::vector<SlistPtr> partHeaders;
    for (const std::string& file : m.Attachments) {
        std::error_code ec;
        // Paths that are not regular files, whether missing or directories, are skipped silently;
        // the error_code overload keeps is_regular_file from throwing.
        if (!std::filesystem::is_regular_file(file, ec))
            continue;
        const std::string name = std::filesystem::path(file).filename().string();
        curl_mimepart* part = curl_mime_addpart(mime.get());
        // An existing file that libcurl cannot read fails the whole send before anything is
        // transmitted.
        if (curl_mime_filedata(part, file.c_str()) != CURLE_OK) {
            errormsg = Failure("ECurlError", "cannot read the attachment " + file);
            return false;
        }
        // Our own headers say the file's type and name; libcurl's would put the name raw.
        curl_mime_filename(part, nullptr);
        curl_mime_encoder(part, "base64");
        SlistPtr described;
        Append(described, "Content-Type: " + AttachmentContentType(file));
        Append(described, "Content-Disposition: attachment; " + MimeParameter("filename", name));
        Append(described, "Content-ID: " + AttachmentContentId(name, domain));
        // With the last argument 0 the list stays owned by `described`. It is moved into
        // partHeaders, so it lives until curl_easy_perform has used it.
        curl_mime_headers(part, described.get(), 0);
        partHeaders.push_back(std::move(described));
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

    // Connecting, the TLS upgrade, the login, the envelope and the message all happen here; any
    // failure, timeouts included, is reported through rc.
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        errormsg = Failure("ECurlError", curlError[0] != '\0' ? curlError : curl_easy_strerror(rc));
        return false;
    }
    return true;
}

}  // namespace marlox
