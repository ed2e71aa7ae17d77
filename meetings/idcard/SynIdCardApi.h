#pragma once
// The identity-card reader library, loaded at run time by its entry points. The program calls
// eleven of the library's 29 entry points (port numbers, flags and results are 32-bit
// integers); a library that lacks one of them is not used at all, so no call is ever made into
// a half-bound library. The vendor's library and our simulated one (tools/idcard-sim) offer the
// same entry points.

#include <memory>
#include <optional>
#include <string>

#include "meetings/signin/SignRoad.h"
#include "meetings/idcard/IdCardData.h"

namespace marlox {

/// The entry points of the library, in the order they are bound.
inline constexpr const char* kSynEntryPoints[] = {
    "Syn_SetMaxRFByte",      "Syn_GetCOMBaud",       "Syn_SetCOMBaud",
    "Syn_OpenPort",          "Syn_ClosePort",        "Syn_ResetSAM",
    "Syn_GetSAMStatus",      "Syn_GetSAMID",         "Syn_GetSAMIDToStr",
    "Syn_StartFindIDCard",   "Syn_SelectIDCard",     "Syn_ReadBaseMsg",
    "Syn_ReadBaseMsgToFile", "Syn_ReadBaseFPMsg",    "Syn_ReadBaseFPMsgToFile",
    "Syn_ReadNewAppMsg",     "Syn_GetBmp",           "Syn_ReadMsg",
    "Syn_ReadFPMsg",         "Syn_FindReader",       "Syn_FindUSBReader",
    "Syn_SetPhotoPath",      "Syn_SetPhotoType",     "Syn_SetPhotoName",
    "Syn_SetSexType",        "Syn_SetNationType",    "Syn_SetBornType",
    "Syn_SetUserLifeBType",  "Syn_SetUserLifeEType",
};

/// A port number above this is a USB port.
inline constexpr int kUsbPortBase = 1000;

/// The bound library: a handle that closes itself and the entry points the program calls.
class TSynIDCardAPI {
public:
    using FindUSBReaderFn = int (*)();
    using PortFn = int (*)(int port);
    using SetMaxRFByteFn = int (*)(int port, int bytes, int ifOpen);
    using SetTypeFn = int (*)(int type);
    using SetPhotoPathFn = int (*)(int option, char* path);
    using FindCardFn = int (*)(int port, unsigned char* buffer, int ifOpen);
    using ReadMsgFn = int (*)(int port, int ifOpen, TIDCardData* card);

    ~TSynIDCardAPI();
    TSynIDCardAPI(const TSynIDCardAPI&) = delete;
    TSynIDCardAPI& operator=(const TSynIDCardAPI&) = delete;

    FindUSBReaderFn Syn_FindUSBReader = nullptr;
    PortFn Syn_OpenPort = nullptr;
    PortFn Syn_ClosePort = nullptr;
    SetMaxRFByteFn Syn_SetMaxRFByte = nullptr;
    SetTypeFn Syn_SetSexType = nullptr;
    SetTypeFn Syn_SetNationType = nullptr;
    SetPhotoPathFn Syn_SetPhotoPath = nullptr;
    SetTypeFn Syn_SetPhotoType = nullptr;
    FindCardFn Syn_StartFindIDCard = nullptr;
    FindCardFn Syn_SelectIDCard = nullptr;
    ReadMsgFn Syn_ReadMsg = nullptr;

    /// How many of the 29 entry points the library exports.
    int BoundCount() const noexcept { return bound_; }

private:
    friend std::unique_ptr<TSynIDCardAPI> LoadSynIDCardAPI(const std::string&, std::string*);
    explicit TSynIDCardAPI(void* handle) : handle_(handle) {}
    void* handle_;
    int bound_ = 0;
};

/// Loads the library file and binds its entry points. Null when the file cannot be loaded or
/// one of the entry points the program calls is missing (the reason goes to *why when given).
std::unique_ptr<TSynIDCardAPI> LoadSynIDCardAPI(const std::string& fileName,
                                                std::string* why = nullptr);

/// The fields of a card record the program uses, each read up to its first zero byte, decoded
/// from GBK to UTF-8 and trimmed. Nothing when a field is not valid GBK.
std::optional<TCardRecord> CardFromRecord(const TIDCardData& card);

/// Forgets the address and the photo of the card (so a later lookup typed by hand takes
/// neither); the other fields stay.
void ClearCardAfterLookup(TIDCardData& card) noexcept;

}  // namespace marlox
