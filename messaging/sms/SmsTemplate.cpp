/*
 * Fills SMS templates with a person's values and builds the address of the personal QR page,
 * choosing by run mode between the hosted site and the organisation's web site.
 */
#include "messaging/sms/SmsTemplate.h"

#include "link/core/VelStrUtils.h"
#include "link/formhost/UrlCoding.h"

namespace marlox {
namespace {

std::string trimmed(std::string_view text)
{
    // Only spaces are trimmed; an empty or all-space value gives an empty string.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::string FillSmsTemplate(std::string_view text, const TSmsPerson& p)
{
    std::string out = ReplacePlaceholder(text, "{CardID}", p.EmpNo);
    out = ReplacePlaceholder(out, "{Name}", p.Name);
    out = ReplacePlaceholder(out, "{SeatNo}", p.GroupNo);
    out = ReplacePlaceholder(out, "{c1}", p.c1);
    out = ReplacePlaceholder(out, "{c2}", p.c2);
    out = ReplacePlaceholder(out, "{c3}", p.c3);
    return ReplacePlaceholder(out, "{c4}", p.c4);
}

std::string FillUrl(std::string_view text, std::string_view link)
{
    return ReplacePlaceholder(text, "{url}", link);
}

std::string SmsPageAddress(const TPageAddressing& a, int meetingId, TQrPageKey key,
                           const TSmsPerson& person)
{
    // Mode 0 keys the hosted page on the trimmed employee number alone; the meeting, the database
    // and the page key are not used.
    if (a.ManageMode == 0)
        return a.HostedPageHost + "/showerweima.asq?cardid=" + UrlEncode(trimmed(person.EmpNo));
    if (a.ManageMode != 1)
        return {};
    std::string url = "http://" + a.WebHost;
    if (a.WebPort != 80)
        url.append(":").append(std::to_string(a.WebPort));
    url += "/qua/" + a.PageFile + "?data=" + UrlEncode(a.DatabaseId) +
           "&mid=" + std::to_string(meetingId);
    // Key Mobile puts the trimmed mobile in the query, any other key the trimmed employee number.
    if (key == TQrPageKey::Mobile)
        url += "&mobile=" + UrlEncode(trimmed(person.Mobile));
    else
        url += "&empno=" + UrlEncode(trimmed(person.EmpNo));
    return url;
}

}  // namespace marlox
