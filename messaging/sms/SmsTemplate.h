#pragma once
// Filling SMS templates and the addresses of the personal QR pages.

#include <string>
#include <string_view>

namespace marlox {

/// The values of one person that a template can name.
struct TSmsPerson {
    std::string EmpNo;
    std::string Name;
    std::string Mobile;
    std::string GroupNo;
    std::string c1, c2, c3, c4;
};

/// The batch template filled: "{CardID}", "{Name}", "{SeatNo}", "{c1}" to "{c4}" in this order
/// ("{url}" is left for FillUrl).
std::string FillSmsTemplate(std::string_view text, const TSmsPerson& person);

/// The text with "{url}" replaced by the link.
std::string FillUrl(std::string_view text, std::string_view link);

/// How the personal page is keyed (box "二维码生成方式").
enum class TQrPageKey {
    Mobile,
    EmpNo
};

/// What the personal page address of the SMS page is made of.
struct TPageAddressing {
    int ManageMode = 0;          ///< 0 hosted site, 1 the organisation's web site
    std::string HostedPageHost;  ///< scheme and host of the hosted site
    std::string WebHost;         ///< s_NodeAddress
    int WebPort = 80;            ///< s_WebPort
    std::string DatabaseId;      ///< s_DatabaseId
    std::string PageFile;        ///< the profile's page file name (already defaulted)
};

/// The personal page address of a person for the SMS page; values in the query are URL-encoded.
/// Empty for a run mode other than 0 and 1.
std::string SmsPageAddress(const TPageAddressing& addressing, int meetingId, TQrPageKey key,
                           const TSmsPerson& person);

}  // namespace marlox
