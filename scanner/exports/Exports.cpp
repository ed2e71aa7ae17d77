// The library's C exports; everything else in libkestrin.so is hidden.
#define KESTRIN_BUILDING 1
#include "scanner/kestrin.h"

#include "scanner/core/Library.h"

using marlox::kestrin::detail::Library;

namespace {

// Keeps bits 0 to 7 only, so 0x1FF gives 0xFF, 256 gives 0 (off) and -1 gives 255 (on).
int32_t LowByte(int32_t value)
{
    return value & 0xFF;
}

}  // namespace

extern "C" {

void* GetAppHandle(void* window)
{
    return Library::Instance().GetAppHandle(window);
}

int32_t GetDevice(void)
{
    return Library::Instance().GetDevice();
}

bool StartDevice(void)
{
    return Library::Instance().StartDevice();
}

// The false argument lets the release talk to the camera; ReleaseLostDevice passes true to skip
// that.
void ReleaseDevice(void)
{
    Library::Instance().ReleaseDevice(false);
}

void ReleaseLostDevice(void)
{
    Library::Instance().ReleaseDevice(true);
}

// The assignment expression yields the stored low byte, which is what the caller gets back, so
// setBarcode(256) stores and returns 0.
int32_t setBarcode(int32_t on)
{
    return Library::Instance().State().barcodeEnable = LowByte(on);
}

int32_t setQRable(int32_t on)
{
    return Library::Instance().State().qrEnable = LowByte(on);
}

int32_t setHXable(int32_t on)
{
    return Library::Instance().State().hanXinEnable = LowByte(on);
}

int32_t setDMable(int32_t on)
{
    return Library::Instance().State().dataMatrixEnable = LowByte(on);
}

int32_t SetLed(int32_t on)
{
    return Library::Instance().SetLed(on);
}

int32_t SetBeep(int32_t on)
{
    return Library::Instance().SetBeep(on);
}

int32_t SoundLong(void)
{
    return Library::Instance().SoundLong();
}

// The milliseconds are stored and returned exactly as given, negatives included; nothing here
// clamps them.
int32_t SetBeepTime(int32_t milliseconds)
{
    return Library::Instance().State().beepTime = milliseconds;
}

int32_t SetDeodeTime(int32_t milliseconds)
{
    return Library::Instance().State().decodeTime = milliseconds;
}

void GetDecodeString(char* buffer)
{
    Library::Instance().GetDecodeString(buffer);
}

// A null procedure is handed on unchanged to the message queue.
void KestrinSetHostProc(KestrinHostProc proc)
{
    Library::Instance().State().messages.setProc(proc);
}

void KestrinSetNoticeProc(KestrinNoticeProc proc)
{
    Library::Instance().State().noticeProc = proc;
}

// Returns whatever the message queue reports, -1 included.
int KestrinMessageFd(void)
{
    return Library::Instance().State().messages.eventFd();
}

int KestrinDispatchMessages(void)
{
    return Library::Instance().State().messages.dispatch();
}

}  // extern "C"
