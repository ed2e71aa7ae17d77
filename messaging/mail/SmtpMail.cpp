#include "messaging/mail/SmtpMail.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <new>

#include "link/core/CodePage.h"
#include "messaging/mail/CloudMail.h"

namespace marlox {
namespace {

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

void Append(SlistPtr& list, const std::string& line)
{
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(longer);
}

std::string Base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Failure(std::string_view className, std::string_view message)
{
    return "send exception: [" + std::string(className) + "]-" + std::string(message);
}

}  // namespace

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

bool MailHeadersSafe(const TMailMessage& m, std::string& why)
{
    const auto address = [](const std::string& a) {
        return !a.empty() && IsHeaderSafe(a) && a.find_first_of("<>, ") == std::string::npos;
    };
    if (!address(m.FromAddress) || !address(m.To)) {
        why = "an address holds a character a mail address cannot carry";
        return false;
    }
    if (!IsHeaderSafe(m.FromName) || !IsHeaderSafe(m.Subject)) {
        why = "the sender name or the subject holds a line break or control character";
        return false;
    }
    return true;
}

std::string EncodedHeaderText(std::string_view text)
{
    bool plain = true;
    for (const char c : text)
        plain = plain && static_cast<unsigned char>(c) < 0x80;
    return plain ? std::string(text) : "=?UTF-8?B?" + Base64(text) + "?=";
}

bool AliSendMailBoxBySMTP(const TSmtpSettings& smtp, const TMailMessage& m, std::string& errormsg)
{
    errormsg.clear();
    std::string why;
    if (!MailHeadersSafe(m, why)) {
        errormsg = Failure("EIdSMTPReplyError", why);
        return false;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        errormsg = Failure("ECurlError", "cannot create an SMTP client");
        return false;
    }
    CURL* h = curl.get();
    const std::string url = "smtp://" + smtp.Host + ":" + std::to_string(smtp.Port);
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(smtp.Timeouts.Connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(smtp.Timeouts.Total.count()));
    if (!smtp.CaBundle.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, smtp.CaBundle.c_str());
    if (smtp.AllowPlain) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    } else {
        // STARTTLS or nothing: the password never crosses the wire in clear.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_USERNAME, m.FromAddress.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, smtp.Password.c_str());
    }
    const std::string from = "<" + m.FromAddress + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    SlistPtr recipients;
    Append(recipients, "<" + m.To + ">");
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());

    SlistPtr headers;
    Append(headers, "From: " + EncodedHeaderText(m.FromName) + " <" + m.FromAddress + ">");
    Append(headers, "To: <" + m.To + ">");
    Append(headers, "Subject: " + EncodedHeaderText(m.Subject));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // The body in GB2312 as the service expects, or in UTF-8 when a character has no GB2312
    // form (nothing of the text is lost).
    std::string body;
    std::string type;
    if (auto gb = TryToCodePage(m.Html, 20936)) {
        body = std::move(*gb);
        type = "text/html;charset=gb2312";
    } else {
        body = m.Html;
        type = "text/html;charset=utf-8";
    }
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
    if (!mime)
        throw std::bad_alloc();
    curl_mimepart* text = curl_mime_addpart(mime.get());
    curl_mime_data(text, body.data(), body.size());
    curl_mime_type(text, type.c_str());
    curl_mime_encoder(text, "base64");
    std::vector<SlistPtr> partHeaders;
    for (const std::string& file : m.Attachments) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            continue;
        const std::string name = std::filesystem::path(file).filename().string();
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (curl_mime_filedata(part, file.c_str()) != CURLE_OK) {
            errormsg = Failure("ECurlError", "cannot read the attachment " + file);
            return false;
        }
        curl_mime_encoder(part, "base64");
        SlistPtr contentId;
        Append(contentId, "Content-ID: <" + name + ">");
        curl_mime_headers(part, contentId.get(), 0);
        partHeaders.push_back(std::move(contentId));
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        errormsg = Failure("ECurlError", curlError[0] != '\0' ? curlError : curl_easy_strerror(rc));
        return false;
    }
    return true;
}

}  // namespace marlox
