// A form module and task library for the host's tests, built in three variants:
//   FORMHOST_MODULE_FULL    every entry point, LocalProcess and TestModuleLog
//   FORMHOST_MODULE_NOINIT  everything but DllFormInit and LocalProcess
//   FORMHOST_MODULE_REFUSE  DllFormInit answers false
// Its behaviour is steered by the string goods "Mode" of the input parcel; what it received
// comes back in its reply parcels and in the text of TestModuleLog.
// (The .cc suffix keeps it out of the test program, which takes every .cpp of the folder.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "link/formhost/ModuleAbi.h"
#include "link/parcel/VelParcel.h"

using namespace marlox;

namespace {

std::int64_t gApp = 0;
std::int64_t gScreen = 0;
std::int64_t gConn = 0;
std::int32_t gNextForm = 0;
std::set<std::int32_t> gForms;
std::string gLog;

void Note(const std::string& line)
{
    gLog += line;
    gLog += '\n';
}

bool Live(std::int32_t form)
{
    return gForms.count(form) != 0;
}

// A block whose prefix claims more bytes than were allocated.
void* OversizedBlock()
{
    auto* block = static_cast<std::uint8_t*>(std::malloc(12));
    const std::uint8_t bytes[12] = {0x00, 0x01, 0x00, 0x00, 0, 0, 0xE9, 0xFD, 0, 0, 0, 0};
    std::memcpy(block, bytes, sizeof bytes);
    return block;
}

}  // namespace

#ifndef FORMHOST_MODULE_NOINIT
MARLOX_MODULE_EXPORT bool DllFormInit(std::int64_t AppPtr, std::int64_t ScreenPtr,
                                      std::int64_t ConnPtr)
{
    gApp = AppPtr;
    gScreen = ScreenPtr;
    gConn = ConnPtr;
    Note("init");
#ifdef FORMHOST_MODULE_REFUSE
    return false;
#else
    return true;
#endif
}
#endif

MARLOX_MODULE_EXPORT std::int32_t DllFormCreate()
{
    const std::int32_t form = gNextForm++;
    gForms.insert(form);
    Note("create " + std::to_string(form));
    return form;
}

MARLOX_MODULE_EXPORT bool DllFormShowModal(std::int32_t FormIndex, std::int64_t InputParcelPtr,
                                           std::int64_t* OutParcelPtr)
{
    TVelParcel& in = *FromAddress<TVelParcel>(InputParcelPtr);
    const std::string mode = in.GetStringGoods("Mode");
    Note("modal " + std::to_string(FormIndex) + " " + mode);
    if (!Live(FormIndex))
        return false;
    if (mode == "noblock")
        return true;
    if (mode == "oversized") {
        *OutParcelPtr = AddressOf(OversizedBlock());
        return true;
    }
    TVelParcel reply;
    reply.PutIntegerGoods("FormIndex", FormIndex);
    reply.PutInt64Goods("ParentFormPtr", in.GetInt64Goods("ParentFormPtr"));
    reply.PutBooleanGoods("InActiveForm", in.GetBooleanGoods("InActiveForm"));
    reply.PutInt64Goods("AppPtr", gApp);
    reply.PutInt64Goods("ScreenPtr", gScreen);
    reply.PutInt64Goods("ConnPtr", gConn);
    reply.PutStringGoods("Answer", "\xe7\xad\xbe\xe5\x88\xb0");  // 签到
    *OutParcelPtr = AddressOf(AllocModuleBlock(reply));
    // A refusal that still hands a block over: the host must release it all the same.
    return mode != "refuse";
}

MARLOX_MODULE_EXPORT bool DllFormShow(std::int32_t FormIndex, std::int64_t InputParcelPtr)
{
    const TVelParcel& in = *FromAddress<TVelParcel>(InputParcelPtr);
    Note("show " + std::to_string(FormIndex) +
         " inactive=" + std::to_string(in.GetBooleanGoods("InActiveForm")));
    return Live(FormIndex);
}

MARLOX_MODULE_EXPORT bool DllFormDock(std::int32_t FormIndex, std::int64_t InputParcelPtr)
{
    const TVelParcel& in = *FromAddress<TVelParcel>(InputParcelPtr);
    Note("dock " + std::to_string(FormIndex) +
         " panel=" + std::to_string(in.GetInt64Goods("DockPanelPtr")) +
         " inactive=" + std::to_string(in.GetBooleanGoods("InActiveForm")));
    return Live(FormIndex);
}

MARLOX_MODULE_EXPORT bool DllFormHide(std::int32_t FormIndex)
{
    Note("hide " + std::to_string(FormIndex));
    return Live(FormIndex);
}

MARLOX_MODULE_EXPORT bool DllFormFree(std::int32_t FormIndex)
{
    Note("free " + std::to_string(FormIndex));
    return gForms.erase(FormIndex) != 0;
}

#ifdef FORMHOST_MODULE_FULL
MARLOX_MODULE_EXPORT bool LocalProcess(std::int64_t InputParcelPtr, void** OutBlock)
{
    TVelParcel& in = *FromAddress<TVelParcel>(InputParcelPtr);
    const std::string mode = in.GetStringGoods("Mode");
    Note("task " + mode);
    if (mode == "noblock")
        return true;
    if (mode == "refuse")
        return false;
    TVelParcel reply;
    reply.PutInt64Goods("UserConnAddr", in.GetInt64Goods("UserConnAddr"));
    reply.PutInt64Goods("ApplicationHandle", in.GetInt64Goods("ApplicationHandle"));
    reply.PutStringGoods("Echo", in.GetStringGoods("Text"));
    *OutBlock = AllocModuleBlock(reply);
    return true;
}

// What the module was asked so far, one line per call.
MARLOX_MODULE_EXPORT const char* TestModuleLog()
{
    return gLog.c_str();
}
#endif
