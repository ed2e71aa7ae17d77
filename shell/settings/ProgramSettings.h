#pragma once
// The program-wide settings: one object holding every value of the settings file's sections
// "Sms", "Print" and "Sys", and the few program-wide values that are not in the file. The
// application object owns the one instance; windows receive it by reference.
//
// Reading (ReadSysSetIni) follows the profile rules of each key: texts are cut to their length
// limit (counted in characters), integers take the number the value starts with, a flag of kind
// "not false" is true unless its text is exactly "false", a flag of kind "only true" is true only
// when its text is exactly "true". When the file does not exist nothing is read: every value keeps
// its initial state (false, 0, empty), not the key's default.
//
// Writing (WriteSysSetIni) stores every value under its section and key: flags as "true" or
// "false", integers in decimal, texts as they are (the notice text with each line break as
// "<#10>"). Every key written is read back at the next start.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/core/IniFile.h"

namespace marlox {

/// Name of the settings file.
inline constexpr std::string_view kSettingsFileName = "marlox.ini";

/// The program's name as the window caption, the exit question and the update question show it.
inline constexpr std::string_view kSoftName = "Marlox会议签到管理软件(正式版)";

/// Stand-in for a line break in the stored notice text.
inline constexpr std::string_view kNoticeLineBreak = "<#10>";

struct TProgramSettings;

/// How a key's text becomes its value.
enum class TSettingKind : std::uint8_t {
    Text,          ///< the text, cut to MaxChars characters
    Integer,       ///< the number the text starts with; 0 when it starts with none
    FlagNotFalse,  ///< true unless the text is exactly "false"
    FlagOnlyTrue,  ///< true only when the text is exactly "true"
};

/// One key of the settings file and the member that holds its value.
struct TSettingKey {
    std::string_view Section;
    std::string_view Key;
    TSettingKind Kind;
    /// Default when the key is missing: the text (texts and flags) or the decimal number.
    std::string_view Default;
    /// Longest text kept, in characters (texts only).
    int MaxChars;
    std::variant<std::string TProgramSettings::*, std::int32_t TProgramSettings::*,
                 bool TProgramSettings::*>
        Member;
    /// Another spelling of the key read when the key itself is missing (empty: none).
    std::string_view OldKey = {};
};

struct TProgramSettings {
    // ---- Section "Sms" ----
    std::string gSmsSerialNumber;  ///< SMS gateway account name
    std::string gSmsPassword;      ///< SMS gateway account password
    bool gIsMarketingSms = false;  ///< the SMS account sends marketing SMS
    std::string gSmsTemplate;      ///< text of the SMS sent after sign-in

    // ---- Section "Print" ----
    bool gAutoPrint = false;        ///< print the ticket automatically
    std::int32_t gPrintType = 0;    ///< ticket printer (index)
    std::int32_t gCardPrinter = 0;  ///< badge printer (index)
    std::string gPrintTitle;        ///< ticket title line
    std::string gPrintFootNote;     ///< ticket footer line
    std::int32_t gPrintNumber = 0;  ///< ticket copies
    std::string gPrintContact;      ///< ticket contact line
    std::int32_t gPaperWidth = 0;   ///< badge and ticket paper width (mm)
    std::int32_t gPaperHeight = 0;  ///< badge and ticket paper height (mm)
    bool gAutoPrintCard = false;    ///< print the badge without a dialog
    std::string gPdfFolder;         ///< the PDF printer's folder (relative: in the data folder)
    bool gPdfOneFile = false;       ///< the PDF printer writes a batch as one file, not one a badge

    // ---- Section "Sys": the desk ----
    std::int32_t gSignWay = 0;          ///< a read card gives 0 the identity number, 1 the name
    bool gPrintCard = false;            ///< print a badge at sign-in
    bool gPrintTicket = false;          ///< print a ticket at sign-in
    bool gPlaySound = false;            ///< play the voice prompt at sign-in
    bool gPrintImg = false;             ///< print the badge background picture
    bool gSmsNotice = false;            ///< send an SMS after sign-in
    bool gDepTotal = false;             ///< show the per-category counts at the desk
    bool gIsShowScreen = false;         ///< welcome window on a second monitor
    bool gIsAllInOne = false;           ///< the sign-in command opens the kiosk
    std::int32_t gVoiceWay = 0;         ///< 0 sound file, otherwise spoken greeting
    std::string gVoiceTemplate;         ///< text of the spoken greeting
    bool gIsAddInfoIdCardSign = false;  ///< add an unknown card holder as a person
    std::string gDepId;                 ///< category of persons added at the desk
    bool gEnableIdCard = false;         ///< use the identity-card reader
    bool gIsShowMobile = false;         ///< show the mobile number box at the desk
    std::int32_t gPrintNum = 0;         ///< badge copies
    std::string gC1Caption;             ///< caption of the spare person field c1
    std::string gC2Caption;             ///< caption of the spare person field c2
    std::string gC3Caption;             ///< caption of the spare person field c3
    std::string gC4Caption;             ///< caption of the spare person field c4
    std::string gColList;               ///< 0/1 mask of the person columns shown at the desk
    bool gIsShowNameGroupNo = false;    ///< the welcome window lists names with seats
    std::int32_t gQrOrBarCode = 0;      ///< QR code or bar code on printouts
    std::int32_t gPrintQrCodeOrEmpNo =
        0;  ///< a person's QR code holds 0 the number, 1 the random code

    // ---- Section "Sys": the welcome window ----
    std::string gNotice;  ///< welcome text (line breaks as CR LF)
    std::int32_t gNoticeLeft = 0;
    std::int32_t gNoticeTop = 0;
    bool gShowNoticeCenter = false;
    bool gShowEmpNo = false;
    std::int32_t gEmpNoLeft = 0;
    std::int32_t gEmpNoTop = 0;
    bool gShowName = false;
    std::int32_t gNameLeft = 0;
    std::int32_t gNameTop = 0;
    bool gShowMobile = false;
    std::int32_t gMobileLeft = 0;
    std::int32_t gMobileTop = 0;
    bool gShowCompany = false;
    std::int32_t gCompanyLeft = 0;
    std::int32_t gCompanyTop = 0;
    bool gShowJob = false;
    std::int32_t gJobLeft = 0;
    std::int32_t gJobTop = 0;
    bool gShowGroupNo = false;
    std::int32_t gGroupNoLeft = 0;
    std::int32_t gGroupNoTop = 0;
    bool gShowIdNo = false;
    std::int32_t gIdNoLeft = 0;
    std::int32_t gIdNoTop = 0;
    std::int32_t gNoticeFontSize = 0;
    std::int32_t gNoticeFontColor = 0;
    std::int32_t gEmpNoFontSize = 0;
    std::int32_t gEmpNoFontColor = 0;
    bool gShowPhoto = false;
    std::int32_t gPhotoTop = 0;
    std::int32_t gPhotoLeft = 0;
    std::int32_t gPhotoWidth = 0;
    std::int32_t gPhotoHeight = 0;
    std::int32_t gRefreshTime = 0;   ///< seconds a person stays on the welcome window
    std::int32_t gDeskTimeout = 10;  ///< seconds a sign-in point waits for the server's answer
    std::int32_t gShowNameGroupNoLeft = 0;
    std::int32_t gShowNameGroupNoTop = 0;
    std::int32_t gShowNameGroupNoNum = 0;
    std::int32_t gShowNameGroupNoSpace = 0;
    std::int32_t gShowNameGroupNoTopSpace = 0;

    // ---- Section "Sys": the prize draw ----
    std::int32_t gLotteryTop = 0;
    std::int32_t gLotteryRowSpacing = 0;
    std::int32_t gLotteryRowNum = 0;

    // ---- Section "Sys": the photo-and-signature screen ----
    bool gIsWriteCamera = false;
    std::int32_t gWriteFontSize = 0;
    std::int32_t gWriteFontColor = 0;
    std::int32_t gWriteCamera = 0;
    std::int32_t gVideoWidth = 0;
    std::int32_t gVideoHeight = 0;
    std::int32_t gVideoLeft = 0;
    std::int32_t gVideoTop = 0;
    std::int32_t gButtonWidth = 0;
    std::int32_t gButtonHeight = 0;
    std::int32_t gTakeLeft = 0;
    std::int32_t gTakeTop = 0;
    std::int32_t gSaveLeft = 0;
    std::int32_t gSaveTop = 0;
    std::int32_t gReTakeLeft = 0;
    std::int32_t gReTakeTop = 0;
    std::int32_t gResignLeft = 0;
    std::int32_t gResignTop = 0;
    std::int32_t gRecWidth = 0;
    std::int32_t gRecHeight = 0;
    std::int32_t gRecLeft = 0;
    std::int32_t gRecTop = 0;

    // ---- Section "sys": choices of the settings dialog and the photo window ----
    bool gPrintNoSign = false;
    std::string gOperatorId;
    bool gIsSendMsgShow = false;
    bool gIsAutoAssignSeat = false;  ///< assign seats when participants are added
    bool gIsSignNumber = false;      ///< number the sign-ins
    bool gIsShowAreaNum = false;
    std::int32_t gUsbCapture = 0;      ///< video input of the head-photo camera
    std::int32_t gEmpPhotoWidth = 0;   ///< crop width of the head photo
    std::int32_t gEmpPhotoHeight = 0;  ///< crop height of the head photo
    /// The identity-card reader library: a file name in the program folder, or a path.
    std::string gIdCardLibrary;

    // ---- Not in the file (the program folder and the current meeting are the application
    // object's: AppContext::gAppPath, AppContext::gMeetingId) ----
    std::string gSmsUserId;       ///< SMS user id sent with every gateway call (never assigned)
    std::int32_t SmsChannel = 0;  ///< SMS gateway in use
    bool gIsReadCardNo = false;   ///< card-binding key of the person list

    /// Fills every value of the file's table from `ini`; reads nothing when the file did not
    /// exist when it was loaded.
    void ReadSysSetIni(const IniFile& ini);

    /// Stores every value of the file's table into `ini`. False, with the key and the reason in
    /// `error`, when a value cannot be stored (a text with a line break or a NUL).
    bool WriteSysSetIni(IniFile& ini, std::string* error = nullptr) const;

    /// Loads the file and reads it (a missing file reads nothing). False with a message when the
    /// file exists but cannot be read.
    bool Load(const std::filesystem::path& file, std::string* error = nullptr);

    /// Writes every value into the file, keeping its other sections and keys; creates it when
    /// missing. The file is left readable and writable by its owner only (it holds the SMS
    /// gateway password). False with a message on failure (the file is then unchanged).
    bool Save(const std::filesystem::path& file, std::string* error = nullptr) const;

    /// As Save, leaving the named keys (names as the key table spells them, any case) as the
    /// file has them.
    bool SaveExcept(const std::filesystem::path& file,
                    std::initializer_list<std::string_view> keptKeys,
                    std::string* error = nullptr) const;

    /// Writes only the named keys (names as the key table spells them, any case) into the file,
    /// as Save does. False with a message on failure (the file is then unchanged).
    bool SaveKeys(const std::filesystem::path& file, std::initializer_list<std::string_view> keys,
                  std::string* error = nullptr) const;
};

/// The keys of the file in reading order: the main table, then the dialog's own choices.
const std::vector<TSettingKey>& SettingKeys();

/// The notice text as stored: every line break (CR LF, LF or CR) as "<#10>".
std::string NoticeToFile(std::string_view notice);

/// The notice text as read: every "<#10>" as CR LF.
std::string NoticeFromFile(std::string_view stored);

/// Maker shown by the about box.
inline constexpr std::string_view gCompanyName = "Marlox软件工作室";
inline constexpr std::string_view gCompanyAddress = "杭州市西湖区文三路1号";
inline constexpr std::string_view gCompanyPhone = "0571-88880000";

}  // namespace marlox
