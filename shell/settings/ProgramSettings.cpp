/*
 * Reads and writes the program settings through a single key table. Each entry names a section, a
 * key, a kind, a default and the TProgramSettings member it fills. SettingKeys builds the table
 * once, and readKey and writeKey dispatch on the entry's kind and its member-pointer variant. Load
 * reads a file into the object. Save, SaveExcept and SaveKeys first load the existing file, so
 * sections and keys outside the table survive, then overwrite table keys and save the file with
 * owner-only permissions. Only the notice text is converted between stored and in-memory form, by
 * NoticeToFile and NoticeFromFile.
 */
#include "shell/settings/ProgramSettings.h"

#include <algorithm>

#include "link/core/VelMisc.h"
#include "link/core/VelStrUtils.h"

#include <charconv>

namespace marlox {
namespace {

using S = TProgramSettings;
using K = TSettingKind;

// Shorthands of the table below.
TSettingKey text(std::string_view section, std::string_view key, std::string_view def,
                 std::string S::*member, int maxChars = 31)
{
    // Texts are cut to 31 characters unless the table passes a longer limit.
    return {section, key, K::Text, def, maxChars, member};
}
TSettingKey integer(std::string_view section, std::string_view key, std::string_view def,
                    std::int32_t S::*member, std::string_view oldKey = {})
{
    // MaxChars is 0 here because it is used only for texts. oldKey names a second spelling read
    // when the key is missing.
    return {section, key, K::Integer, def, 0, member, oldKey};
}
TSettingKey notFalse(std::string_view section, std::string_view key, bool S::*member)
{
    // The default "false" makes a missing key read as false. Any other stored text reads as true.
    return {section, key, K::FlagNotFalse, "false", 0, member};
}
TSettingKey onlyTrue(std::string_view section, std::string_view key, bool S::*member,
                     std::string_view def = "true")
{
    // With the default "true", a missing key reads as true. Entries passing "false" make a missing
    // key read as false.
    return {section, key, K::FlagOnlyTrue, def, 0, member};
}

std::vector<TSettingKey> makeKeys()
{
    // Table order is the order of reading and writing. Each helper pairs its kind with the
    // matching member-pointer type, which the std::get calls in readKey and writeKey rely on.
    return {
        text("Sms", "SmsSerialNumber", "", &S::gSmsSerialNumber),
        text("Sms", "SmsPassword", "", &S::gSmsPassword, 35),
        notFalse("Sms", "ismarketingsms", &S::gIsMarketingSms),
        text("Sms", "SmsTemplate", "您已经签到成功！", &S::gSmsTemplate, 127),
        notFalse("Print", "AutoPrint", &S::gAutoPrint),
        integer("Print", "printType", "1", &S::gPrintType),
        integer("Print", "cardprinter", "0", &S::gCardPrinter),
        integer("Sys", "SignWay", "0", &S::gSignWay),
        text("Print", "PrintTitle", "Marlox软件", &S::gPrintTitle),
        text("Print", "printFootNOte", "欢迎再次光临！", &S::gPrintFootNote),
        integer("Print", "printNumber", "1", &S::gPrintNumber),
        text("Print", "printContact", "0571-88880000", &S::gPrintContact),
        integer("Print", "PaperWidth", "85", &S::gPaperWidth),
        integer("Print", "PaperHeight", "100", &S::gPaperHeight),
        notFalse("Sys", "PrintCard", &S::gPrintCard),
        notFalse("Sys", "PrintTicket", &S::gPrintTicket),
        onlyTrue("Sys", "PlaySound", &S::gPlaySound),
        onlyTrue("Sys", "PrintImg", &S::gPrintImg, "false"),
        onlyTrue("Sys", "SmsNotice", &S::gSmsNotice),
        onlyTrue("Sys", "deptotal", &S::gDepTotal),
        onlyTrue("Sys", "IsShowScreen", &S::gIsShowScreen),
        onlyTrue("Sys", "IsAllInOne", &S::gIsAllInOne),
        text("Sys", "Notice", "欢迎您的光临！", &S::gNotice, 127),
        integer("Sys", "NoticeLeft", "50", &S::gNoticeLeft),
        integer("Sys", "NoticeTop", "30", &S::gNoticeTop),
        integer("Sys", "top", "200", &S::gLotteryTop),
        integer("Sys", "rowspacing", "100", &S::gLotteryRowSpacing),
        integer("Sys", "rownum", "5", &S::gLotteryRowNum),
        onlyTrue("Sys", "ShowNoticeCenter", &S::gShowNoticeCenter),
        onlyTrue("Sys", "ShowEmpNo", &S::gShowEmpNo),
        integer("Sys", "EmpNoLeft", "50", &S::gEmpNoLeft),
        integer("Sys", "EmpNoTop", "50", &S::gEmpNoTop),
        onlyTrue("Sys", "ShowName", &S::gShowName),
        integer("Sys", "NameLeft", "50", &S::gNameLeft),
        integer("Sys", "NameTop", "50", &S::gNameTop),
        onlyTrue("Sys", "ShowMobile", &S::gShowMobile),
        integer("Sys", "MobileLeft", "50", &S::gMobileLeft),
        integer("Sys", "MobileTop", "50", &S::gMobileTop),
        onlyTrue("Sys", "ShowCompany", &S::gShowCompany),
        integer("Sys", "CompanyLeft", "50", &S::gCompanyLeft),
        integer("Sys", "CompanyTop", "50", &S::gCompanyTop),
        onlyTrue("Sys", "ShowJob", &S::gShowJob),
        integer("Sys", "JobLeft", "50", &S::gJobLeft),
        integer("Sys", "JobTop", "50", &S::gJobTop),
        onlyTrue("Sys", "ShowGroupNo", &S::gShowGroupNo),
        integer("Sys", "GroupNoLeft", "50", &S::gGroupNoLeft),
        integer("Sys", "GroupNoTop", "50", &S::gGroupNoTop),
        onlyTrue("Sys", "ShowIdNo", &S::gShowIdNo),
        integer("Sys", "IdNoLeft", "50", &S::gIdNoLeft),
        integer("Sys", "IdNoTop", "50", &S::gIdNoTop),
        integer("Sys", "NoticeFontSize", "20", &S::gNoticeFontSize),
        integer("Sys", "NoticeFontColor", "16777201", &S::gNoticeFontColor),
        integer("Sys", "EmpNoFontSize", "20", &S::gEmpNoFontSize),
        integer("Sys", "EmpNoFontColor", "16777201", &S::gEmpNoFontColor),
        onlyTrue("Sys", "IsWriteCamera", &S::gIsWriteCamera),
        integer("Sys", "WriteFontSize", "20", &S::gWriteFontSize),
        integer("Sys", "WriteFontColor", "16777201", &S::gWriteFontColor),
        integer("Sys", "WriteCamera", "0", &S::gWriteCamera),
        integer("Sys", "VideoWidth", "400", &S::gVideoWidth),
        integer("Sys", "VideoHeight", "300", &S::gVideoHeight),
        integer("Sys", "VideoLeft", "100", &S::gVideoLeft),
        integer("Sys", "VideoTop", "100", &S::gVideoTop),
        // Older versions saved this value under a misspelt key; it is still read from there.
        integer("Sys", "ButtonWidth", "75", &S::gButtonWidth, "ButtonWidht"),
        integer("Sys", "ButtonHeight", "55", &S::gButtonHeight),
        integer("Sys", "TakeLeft", "50", &S::gTakeLeft),
        integer("Sys", "TakeTop", "100", &S::gTakeTop),
        integer("Sys", "SaveLeft", "50", &S::gSaveLeft),
        integer("Sys", "SaveTop", "400", &S::gSaveTop),
        integer("Sys", "ReTakeLeft", "50", &S::gReTakeLeft),
        integer("Sys", "ReTakeTop", "200", &S::gReTakeTop),
        integer("Sys", "ResignLeft", "50", &S::gResignLeft),
        integer("Sys", "ResignTop", "300", &S::gResignTop),
        onlyTrue("Sys", "ShowPhoto", &S::gShowPhoto),
        integer("Sys", "PhotoTop", "300", &S::gPhotoTop),
        integer("Sys", "PhotoLeft", "300", &S::gPhotoLeft),
        integer("Sys", "PhotoWidth", "300", &S::gPhotoWidth),
        integer("Sys", "PhotoHeight", "300", &S::gPhotoHeight),
        integer("Sys", "RecWidth", "800", &S::gRecWidth),
        integer("Sys", "RecHeight", "800", &S::gRecHeight),
        integer("Sys", "RecLeft", "100", &S::gRecLeft),
        integer("Sys", "RecTop", "100", &S::gRecTop),
        integer("Sys", "QRorBarCode", "0", &S::gQrOrBarCode),
        integer("Sys", "gVoiceWay", "0", &S::gVoiceWay),
        text("Sys", "VoinceTemplate", "尊敬的{Name}您好，活动签到成功", &S::gVoiceTemplate, 127),
        onlyTrue("Sys", "IsAddInfoIdCardSign", &S::gIsAddInfoIdCardSign),
        text("sys", "DepId", "01", &S::gDepId),
        notFalse("Print", "AutoPrintCard", &S::gAutoPrintCard),
        notFalse("sys", "enableidcard", &S::gEnableIdCard),
        notFalse("sys", "IsShowMobile", &S::gIsShowMobile),
        integer("Sys", "PrintNum", "1", &S::gPrintNum),
        integer("Sys", "RefreshTime", "30", &S::gRefreshTime),
        integer("Sys", "DeskTimeout", "10", &S::gDeskTimeout),
        text("sys", "c1", "是否缴费", &S::gC1Caption),
        text("sys", "c2", "缴费方式", &S::gC2Caption),
        text("sys", "c3", "备用3", &S::gC3Caption),
        text("sys", "c4", "备用4", &S::gC4Caption),
        text("sys", "collist", "1111111111111111111111111", &S::gColList),
        notFalse("sys", "isShowNameGroupNo", &S::gIsShowNameGroupNo),
        integer("Sys", "ShowNameGroupNoLeft", "300", &S::gShowNameGroupNoLeft),
        integer("Sys", "ShowNameGroupNoTop", "200", &S::gShowNameGroupNoTop),
        integer("Sys", "ShowNameGroupNoNum", "5", &S::gShowNameGroupNoNum),
        integer("Sys", "ShowNameGroupNoSpace", "200", &S::gShowNameGroupNoSpace),
        integer("Sys", "ShowNameGroupNoTopSpace", "20", &S::gShowNameGroupNoTopSpace),
        // Choices of the settings dialog and the photo window. A missing key gives the value a
        // fresh program starts with (false, 0, empty), so a file of an older version reads as it
        // always did.
        onlyTrue("sys", "printnosign", &S::gPrintNoSign, "false"),
        text("sys", "operatorid", "", &S::gOperatorId),
        onlyTrue("sys", "issendmsgshow", &S::gIsSendMsgShow, "false"),
        integer("Sys", "printqrcodeorempno", "0", &S::gPrintQrCodeOrEmpNo),
        onlyTrue("sys", "isautoassignseat", &S::gIsAutoAssignSeat, "false"),
        onlyTrue("sys", "issignnumber", &S::gIsSignNumber, "false"),
        onlyTrue("sys", "IsShowAreaNum", &S::gIsShowAreaNum, "false"),
        integer("sys", "usbcapture", "0", &S::gUsbCapture),
        integer("sys", "empphotowidth", "0", &S::gEmpPhotoWidth),
        integer("sys", "empphotoheight", "0", &S::gEmpPhotoHeight),
        text("sys", "idcardlibrary", "libSynIDCardAPI.so", &S::gIdCardLibrary, 255),
        text("Print", "PdfFolder", "pdf", &S::gPdfFolder, 255),
        onlyTrue("Print", "PdfOneFile", &S::gPdfOneFile, "false"),
    };
}

// Parses the decimal default with std::from_chars, which leaves value untouched on failure. So
// "16777201" gives 16777201, while an empty or non-numeric text gives 0.
std::int32_t defaultNumber(std::string_view text)
{
    std::int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The key's text, or its older spelling's, or nothing.
std::optional<std::string> storedText(const IniFile& ini, const TSettingKey& key)
{
    // The current spelling wins whenever it is present, even if the old spelling is also in the
    // file.
    if (auto value = ini.Value(key.Section, key.Key))
        return value;
    // The old spelling is consulted only when the entry has one and the current key is missing.
    if (!key.OldKey.empty())
        return ini.Value(key.Section, key.OldKey);
    return std::nullopt;
}

void readKey(const IniFile& ini, const TSettingKey& key, TProgramSettings& settings)
{
    // Text and flag kinds use this lookup. The integer kind reads again through
    // IniFile::ReadInteger so that its number-parsing rules apply.
    const std::optional<std::string> stored = storedText(ini, key);
    switch (key.Kind) {
    case K::Text: {
        // The cut comes before notice decoding, so each stored "<#10>" counts as five characters
        // toward the 127 limit even though it becomes two.
        std::string value = LeftChars(stored ? *stored : std::string(key.Default), key.MaxChars);
        // Comparing the variant with one built from &S::gNotice picks out the notice entry alone;
        // no other text is decoded.
        if (key.Member == decltype(key.Member)(&S::gNotice))
            value = NoticeFromFile(value);
        // std::get throws std::bad_variant_access if an entry's member pointer does not match its
        // kind.
        settings.*std::get<std::string S::*>(key.Member) = std::move(value);
        break;
    }
    case K::Integer: {
        // The profile-integer rule lives in IniFile; an older spelling is read the same way.
        const std::string_view readFrom =
            ini.Value(key.Section, key.Key) || key.OldKey.empty() ? key.Key : key.OldKey;
        settings.*std::get<std::int32_t S::*>(key.Member) =
            ini.ReadInteger(key.Section, readFrom, defaultNumber(key.Default));
        break;
    }
    case K::FlagNotFalse:
        // The match is exact and case-sensitive: "False" or "0" reads as true, and only "false"
        // reads as false.
        settings.*std::get<bool S::*>(key.Member) = (stored ? *stored : key.Default) != "false";
        break;
    case K::FlagOnlyTrue:
        // Only the exact text "true" gives true: "TRUE" or "1" reads as false.
        settings.*std::get<bool S::*>(key.Member) = (stored ? *stored : key.Default) == "true";
        break;
    }
}

// Always writes under the current spelling, never under OldKey. Once written, the current key
// takes precedence at the next read.
bool writeKey(IniFile& ini, const TSettingKey& key, const TProgramSettings& settings,
              std::string* error)
{
    std::string why;
    bool ok = true;
    switch (key.Kind) {
    case K::Text: {
        const std::string& value = settings.*std::get<std::string S::*>(key.Member);
        ok = ini.WriteString(
            key.Section, key.Key,
            key.Member == decltype(key.Member)(&S::gNotice) ? NoticeToFile(value) : value, &why);
        break;
    }
    case K::Integer:
        ok = ini.WriteInteger(key.Section, key.Key,
                              settings.*std::get<std::int32_t S::*>(key.Member), &why);
        break;
    case K::FlagNotFalse:
    case K::FlagOnlyTrue:
        ok = ini.WriteString(key.Section, key.Key,
                             settings.*std::get<bool S::*>(key.Member) ? "true" : "false", &why);
        break;
    }
    // Prefixes IniFile's reason with the key name, so the caller can tell which entry failed.
    if (!ok && error)
        *error = std::string(key.Key) + ": " + why;
    return ok;
}

// Permissions are changed only after a successful save. They are replaced by owner read and write,
// dropping every other bit. If that step fails, the file is already written but the call still
// returns false with a message.
bool saveOwnerOnly(const IniFile& ini, const std::filesystem::path& file, std::string* error)
{
    if (!ini.SaveAs(file, error))
        return false;
    // The file holds the SMS gateway password: readable by its owner only.
    std::error_code ec;
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    if (ec && error)
        *error = "cannot restrict access to " + file.string() + ": " + ec.message();
    return !ec;
}

}  // namespace

const std::vector<TSettingKey>& SettingKeys()
{
    // A function-local static is built on first use, and C++ makes that initialization happen once
    // even across threads.
    static const std::vector<TSettingKey> keys = makeKeys();
    return keys;
}

// A CR followed by LF counts as one break. For example, "a\r\nb\nc\rd" becomes
// "a<#10>b<#10>c<#10>d".
std::string NoticeToFile(std::string_view notice)
{
    std::string out;
    for (std::size_t i = 0; i < notice.size(); ++i) {
        const char c = notice[i];
        if (c == '\r' || c == '\n') {
            out += kNoticeLineBreak;
            if (c == '\r' && i + 1 < notice.size() && notice[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// Turns every "<#10>" into CR LF, so a notice written with bare LF breaks reads back with CR LF.
std::string NoticeFromFile(std::string_view stored)
{
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = stored.find(kNoticeLineBreak, at);
        // When nothing is found, found is npos and npos - at is an oversized count that substr
        // clamps, so the rest of the text is appended. For example, "a<#10>b" becomes "a\r\nb".
        out.append(stored.substr(at, found - at));
        if (found == std::string_view::npos)
            return out;
        out += "\r\n";
        at = found + kNoticeLineBreak.size();
    }
}

void TProgramSettings::ReadSysSetIni(const IniFile& ini)
{
    // Members keep whatever they already hold. On a fresh object that is the initializer values,
    // such as 10 for gDeskTimeout, not the table defaults.
    if (!ini.Existed())
        return;
    for (const TSettingKey& key : SettingKeys())
        readKey(ini, key, *this);
}

bool TProgramSettings::WriteSysSetIni(IniFile& ini, std::string* error) const
{
    // Stops at the first key that cannot be stored, and error names that key. Earlier keys are
    // already changed in ini, but the Save methods then skip writing the file.
    for (const TSettingKey& key : SettingKeys())
        if (!writeKey(ini, key, *this, error))
            return false;
    return true;
}

bool TProgramSettings::Load(const std::filesystem::path& file, std::string* error)
{
    IniFile ini;
    if (!ini.Load(file, error))
        return false;
    ReadSysSetIni(ini);
    return true;
}

bool TProgramSettings::Save(const std::filesystem::path& file, std::string* error) const
{
    IniFile ini;
    // The existing file is loaded first so that sections the table does not cover, such as
    // "System", "Hosts" and "Link", are written back unchanged.
    if (!ini.Load(file, error))
        return false;
    if (!WriteSysSetIni(ini, error))
        return false;
    return saveOwnerOnly(ini, file, error);
}

bool TProgramSettings::SaveExcept(const std::filesystem::path& file,
                                  std::initializer_list<std::string_view> keptKeys,
                                  std::string* error) const
{
    IniFile ini;
    if (!ini.Load(file, error))
        return false;
    for (const TSettingKey& key : SettingKeys()) {
        // SameText is the case-insensitive name match, so "notice" also keeps "Notice". A kept key
        // keeps whatever value the loaded file holds.
        const bool kept =
            std::any_of(keptKeys.begin(), keptKeys.end(),
                        [&key](std::string_view name) { return SameText(key.Key, name); });
        if (!kept && !writeKey(ini, key, *this, error))
            return false;
    }
    return saveOwnerOnly(ini, file, error);
}

bool TProgramSettings::SaveKeys(const std::filesystem::path& file,
                                std::initializer_list<std::string_view> keys,
                                std::string* error) const
{
    IniFile ini;
    if (!ini.Load(file, error))
        return false;
    // Writes in table order, whatever order the names come in. A name that matches no entry writes
    // nothing and is not reported.
    for (const TSettingKey& key : SettingKeys())
        for (std::string_view name : keys)
            if (SameText(key.Key, name) && !writeKey(ini, key, *this, error))
                return false;
    return saveOwnerOnly(ini, file, error);
}

}  // namespace marlox
