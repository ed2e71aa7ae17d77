/*
 * Performs one on-demand identity-card read. It loads the reader library, finds the USB reader's
 * port, opens it, sets it up in the order the kind asks for, reads one record and closes the port.
 * Each text field of the record is converted from GBK to trimmed UTF-8. The caller's card is
 * overwritten only when every field converts, and the returned status says how far the read got.
 */
#include "meetings/persons/CardRead.h"

#include <QApplication>

#include <cstring>
#include <optional>
#include <string_view>

#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"
#include "meetings/idcard/IdCardData.h"
#include "meetings/idcard/SynIdCardApi.h"
#include "shell/log/LogWriter.h"

namespace marlox {

namespace {

// A GBK field of the card up to its first zero byte, as trimmed UTF-8.
template <std::size_t N>
std::optional<std::string> Field(const char (&field)[N])
{
    // strnlen stops at N, so a field with no zero byte is taken as all N bytes instead of running
    // past the array.
    const std::string_view bytes(field, ::strnlen(field, N));
    auto text = TryFromCodePage(bytes, kCodePageGbk);
    if (!text)
        return std::nullopt;
    return std::string(TrimControls(*text));
}

}  // namespace

TCardReadStatus ReadCardOnce(const QString& libraryFile, TCardReadKind kind, TCardFields& card,
                             bool beep)
{
    std::string why;
    const auto api = LoadSynIDCardAPI(libraryFile.toStdString(), &why);
    if (!api) {
        Log().Error("card reader library not usable: " + why, "idcard");
        return TCardReadStatus::NoReader;
    }
    const int port = api->Syn_FindUSBReader();
    // A port of 0 means no reader was found, and no port is opened or closed.
    if (port == 0)
        return TCardReadStatus::NoReader;
    if (beep)
        QApplication::beep();
    // The status stays OpenFailed unless the open returns 0, becomes ReadFailed once the port is
    // open, and becomes Read only after all six fields convert.
    TCardReadStatus status = TCardReadStatus::OpenFailed;
    if (api->Syn_OpenPort(port) == 0) {
        api->Syn_SetMaxRFByte(port, 80, 0);
        unsigned char found[4] = {};
        unsigned char selected[8] = {};
        char photoPath[1] = {0};
        // The results of the find and select calls are not checked; only Syn_ReadMsg's result
        // decides whether a record was read.
        if (kind == TCardReadKind::Editor) {
            api->Syn_StartFindIDCard(port, found, 0);
            api->Syn_SelectIDCard(port, selected, 0);
            api->Syn_SetSexType(1);
            api->Syn_SetNationType(1);
            api->Syn_SetPhotoPath(1, photoPath);
            api->Syn_SetPhotoType(1);
        } else {
            api->Syn_SetPhotoPath(1, photoPath);
            api->Syn_StartFindIDCard(port, found, 0);
            api->Syn_SelectIDCard(port, selected, 0);
        }
        TIDCardData record{};
        status = TCardReadStatus::ReadFailed;
        if (api->Syn_ReadMsg(port, 0, &record) == 0) {
            auto name = Field(record.name);
            auto sex = Field(record.sex);
            auto born = Field(record.born);
            auto idNo = Field(record.IDcardno);
            auto address = Field(record.address);
            auto photo = Field(record.PhotoFileName);
            // All or nothing: if any one field fails to convert, the card is left unchanged and
            // the status stays ReadFailed.
            if (name && sex && born && idNo && address && photo) {
                card = TCardFields{std::move(*name), std::move(*sex),     std::move(*born),
                                   std::move(*idNo), std::move(*address), std::move(*photo)};
                status = TCardReadStatus::Read;
            } else {
                Log().Error("card record with text that is not GBK; card ignored", "idcard");
            }
        }
    }
    // Runs whether or not the open succeeded, for any port found.
    api->Syn_ClosePort(port);
    return status;
}

}  // namespace marlox
