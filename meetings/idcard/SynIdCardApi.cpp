/*
 * Loads the card-reader library with dlopen, binds its entry points into a TSynIDCardAPI, and
 * turns the library's fixed-size GBK fields into decoded strings. LoadSynIDCardAPI first counts
 * which of the listed entry points the library exports, then binds the eleven the program calls
 * and rejects the library when any of them is absent. The returned object owns the handle and
 * closes it in its destructor. CardFromRecord and ClearCardAfterLookup work on the same
 * TIDCardData record the reader fills.
 */
#include "meetings/idcard/SynIdCardApi.h"

#include <dlfcn.h>

#include <cstring>
#include <string_view>

#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"

namespace marlox {

namespace {

template <std::size_t N>
std::optional<std::string> Field(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its end with no zero byte is read as all N bytes
    // and never past the array.
    const std::string_view bytes(field, ::strnlen(field, N));
    auto text = TryFromCodePage(bytes, kCodePageGbk);
    if (!text)
        return std::nullopt;
    return std::string(TrimControls(*text));
}

}  // namespace

TSynIDCardAPI::~TSynIDCardAPI()
{
    if (handle_)
        ::dlclose(handle_);
}

std::unique_ptr<TSynIDCardAPI> LoadSynIDCardAPI(const std::string& fileName, std::string* why)
{
    // RTLD_NODELETE: a vendor's library may run threads of its own, so its code stays mapped
    // after the last handle closes.
    void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        if (why)
            *why = ::dlerror();
        return nullptr;
    }
    // From here the object owns the handle, so each early return below closes it through the
    // destructor.
    std::unique_ptr<TSynIDCardAPI> api(new TSynIDCardAPI(handle));
    // The count covers all listed names, including those never called, and decides nothing about
    // loading.
    for (const char* name : kSynEntryPoints)
        api->bound_ += ::dlsym(handle, name) != nullptr;

    std::string missing;
    const auto bind = [&](auto& fn, const char* name) {
        // decltype gives the member's own pointer type, so each entry point is cast to the
        // signature declared for it.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
        // The absent names are joined, as in "Syn_OpenPort, Syn_ReadMsg", so the reason lists them
        // all at once.
        if (!fn)
            missing += missing.empty() ? name : std::string(", ") + name;
    };
    bind(api->Syn_FindUSBReader, "Syn_FindUSBReader");
    bind(api->Syn_OpenPort, "Syn_OpenPort");
    bind(api->Syn_ClosePort, "Syn_ClosePort");
    bind(api->Syn_SetMaxRFByte, "Syn_SetMaxRFByte");
    bind(api->Syn_SetSexType, "Syn_SetSexType");
    bind(api->Syn_SetNationType, "Syn_SetNationType");
    bind(api->Syn_SetPhotoPath, "Syn_SetPhotoPath");
    bind(api->Syn_SetPhotoType, "Syn_SetPhotoType");
    bind(api->Syn_StartFindIDCard, "Syn_StartFindIDCard");
    bind(api->Syn_SelectIDCard, "Syn_SelectIDCard");
    bind(api->Syn_ReadMsg, "Syn_ReadMsg");
    if (!missing.empty()) {
        if (why)
            *why = fileName + " lacks " + missing;
        return nullptr;
    }
    return api;
}

std::optional<TCardRecord> CardFromRecord(const TIDCardData& card)
{
    auto name = Field(card.name);
    auto sex = Field(card.sex);
    auto idNo = Field(card.IDcardno);
    auto address = Field(card.address);
    auto photo = Field(card.PhotoFileName);
    // One field that fails to decode rejects the whole card, even when only the address or photo
    // name is bad.
    if (!name || !sex || !idNo || !address || !photo)
        return std::nullopt;
    return TCardRecord{std::move(*name), std::move(*sex), std::move(*idNo), std::move(*address),
                       std::move(*photo)};
}

void ClearCardAfterLookup(TIDCardData& card) noexcept
{
    std::memset(card.address, 0, sizeof card.address);
    std::memset(card.PhotoFileName, 0, sizeof card.PhotoFileName);
}

}  // namespace marlox
