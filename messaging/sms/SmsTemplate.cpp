#include "messaging/sms/SmsTemplate.h"

#include "link/formhost/UrlCoding.h"

namespace marlox {
namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameAt(std::string_view text, std::size_t at, std::string_view pattern)
{
    if (text.size() - at < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (lower(text[at + i]) != lower(pattern[i]))
            return false;
    return true;
}

std::string trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::string ReplaceNoCase(std::string_view text, std::string_view placeholder,
                          std::string_view value)
{
    if (placeholder.empty())
        return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (sameAt(text, i, placeholder)) {
            out += value;
            i += placeholder.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string FillSmsTemplate(std::string_view text, const TSmsPerson& p)
{
    std::string out = ReplaceNoCase(text, "{CardID}", p.EmpNo);
    out = ReplaceNoCase(out, "{Name}", p.Name);
    out = ReplaceNoCase(out, "{SeatNo}", p.GroupNo);
    out = ReplaceNoCase(out, "{c1}", p.c1);
    out = ReplaceNoCase(out, "{c2}", p.c2);
    out = ReplaceNoCase(out, "{c3}", p.c3);
    return ReplaceNoCase(out, "{c4}", p.c4);
}

std::string FillUrl(std::string_view text, std::string_view link)
{
    return ReplaceNoCase(text, "{url}", link);
}

std::string FillNoticeTemplate(std::string_view text, const TSmsPerson& p)
{
    std::string out = ReplaceNoCase(text, "{Name}", p.Name);
    out = ReplaceNoCase(out, "{EmpNo}", p.EmpNo);
    return ReplaceNoCase(out, "{GroupNo}", p.GroupNo);
}

std::string SmsPageAddress(const TPageAddressing& a, int meetingId, TQrPageKey key,
                           const TSmsPerson& person)
{
    if (a.ManageMode == 0)
        return a.HostedPageHost + "/showerweima.asq?cardid=" + UrlEncode(trimmed(person.EmpNo));
    if (a.ManageMode != 1)
        return {};
    std::string url = "http://" + a.WebHost;
    if (a.WebPort != 80)
        url += ":" + std::to_string(a.WebPort);
    url += "/qua/" + a.PageFile + "?data=" + UrlEncode(a.DatabaseId) +
           "&mid=" + std::to_string(meetingId);
    if (key == TQrPageKey::Mobile)
        url += "&mobile=" + UrlEncode(trimmed(person.Mobile));
    else
        url += "&empno=" + UrlEncode(trimmed(person.EmpNo));
    return url;
}

}  // namespace marlox
