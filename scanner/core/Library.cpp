/*
 * Implements the library itself: a single Library, made on first use, owns the shared state, the
 * device lock and at most one capture object. StartDevice builds the capture under the exclusive
 * lock, collects notices and the 0x7C message as HostCalls, and makes them only after the lock is
 * released. ReleaseDevice stops the frames, switches the hardware off unless the device was lost,
 * closes the extension unit, and drops the capture together with its stored result.
 * GetDecodeString uses only the result lock.
 */
#include "scanner/core/Library.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace marlox::kestrin::detail {
namespace {

constexpr char kAlreadyStartedNotice[] = "设备已启动!";
constexpr char kStartFailedNotice[] = "设备初始化失败!";
constexpr int32_t kLedSettleMs = 1000;
constexpr int32_t kStartBeepMs = 300;
constexpr int32_t kSoundLongMs = 1000;

}  // namespace

void LibraryState::notice(void* owner, const char* text)
{
    // Without a host procedure the notice goes to standard error.
    if (NoticeProc proc = noticeProc.load())
        proc(owner, text);
    else
        std::fprintf(stderr, "kestrin: %s\n", text);
}

void LibraryState::run(const std::vector<HostCall>& calls)
{
    for (const HostCall& call : calls) {
        // A HostCall with text is a notice; one without text is sent synchronously with zero
        // parameters.
        if (call.text != nullptr)
            notice(call.window, call.text);
        else
            messages.send(call.window, call.message, 0, 0);
    }
}

Library& Library::Instance()
{
    // Built on the first call and destroyed at exit, when its destructor releases any device.
    static Library library;
    return library;
}

Library::~Library()
{
    ReleaseDevice(false);
}

void* Library::GetAppHandle(void* window)
{
    state_.hostWindow = window;
    return window;
}

int32_t Library::GetDevice()
{
    // GetDevice only lists cameras, so a shared lock is enough. It returns 1 when a name matches,
    // else -1, including when the list cannot be read.
    std::shared_lock guard(deviceLock_);
    auto cameras = state_.platform->listCameras();
    if (!cameras)
        return -1;
    for (const CameraInfo& camera : *cameras) {
        if (IsScannerCamera(camera.displayName))
            return 1;
    }
    return -1;
}

bool Library::StartDevice()
{
    // Notices and the 0x7C message reach the host after the device lock is released, still
    // before StartDevice returns, so the host may call back into the library from them.
    std::vector<HostCall> hostCalls;
    bool started = StartDeviceLocked(hostCalls);
    state_.run(hostCalls);
    return started;
}

bool Library::StartDeviceLocked(std::vector<HostCall>& hostCalls)
{
    std::unique_lock guard(deviceLock_);
    // A second start reports success and only queues the notice, without rebuilding.
    if (deviceState_ == kDeviceStarted) {
        hostCalls.push_back({nullptr, kAlreadyStartedNotice, 0});
        return true;
    }
    if (!capture_) {
        capture_ = std::make_unique<CCameraCapture>(state_);
        // captureExists changes under the result lock, because GetDecodeString reads it from other
        // threads.
        std::lock_guard result(state_.resultLock);
        state_.captureExists = true;
    }
    std::string errorText;
    // A successful build returns 0, which equals kDeviceStarted, so its code becomes the state
    // directly.
    deviceState_ = capture_->BuildCaptureGraph(errorText);
    hostCalls = std::move(capture_->hostCalls);
    capture_->hostCalls.clear();
    // With no scanner found, only the build's own notices reach the host; the start-failed notice
    // is added only for a found scanner whose build failed.
    if (!capture_->found)
        return false;
    if (deviceState_ != kDeviceStarted) {
        hostCalls.push_back({state_.hostWindow.load(), kStartFailedNotice, 0});
        return false;
    }

    // Start feedback: LED off, streaming on, LED on after a second, a short beep.
    CCameraCapture& capture = *capture_;
    // Each register write takes a pointer, so the atomic is assigned and its value copied into a
    // local first.
    int32_t value = capture.ledValue = 0;
    capture.Xu().Led(1, &value);
    capture.Xu().SetStreaming(1);
    capture.ledValue = 1;
    // These waits hold the device lock exclusively, so other exports block for the roughly 1.3
    // seconds of start feedback.
    Wait(kLedSettleMs);
    value = capture.ledValue;
    capture.Xu().Led(1, &value);
    value = capture.beeperValue = 1;
    capture.Xu().Beeper(1, &value);
    Wait(kStartBeepMs);
    value = capture.beeperValue = 0;
    capture.Xu().Beeper(1, &value);
    return true;
}

void Library::ReleaseDevice(bool lost)
{
    std::unique_lock guard(deviceLock_);
    if (capture_) {
        // Frames stop first, so the frame path cannot turn streaming back on behind the idle write.
        capture_->StopCaptureGraph();
        CCameraXuControl& xu = capture_->Xu();
        // A lost device gets no register writes, only the bookkeeping and the close.
        if (!lost) {
            int32_t value = capture_->beeperValue = 0;
            xu.Beeper(1, &value);
            value = capture_->ledValue = 0;
            xu.Led(1, &value);
        }
        capture_->found = false;
        if (!lost)
            xu.SetStreaming(0);
        xu.Close();
        capture_->ReleaseCaptureGraph();
        {
            // The result buffer goes with the capture object.
            std::lock_guard result(state_.resultLock);
            state_.captureExists = false;
            // With captureExists cleared, GetDecodeString returns an empty string until a new
            // capture stores a result.
            state_.resultBuffer.fill('\0');
        }
        capture_.reset();
    }
    deviceState_ = kDeviceNotStarted;
}

int32_t Library::SetLed(int32_t on)
{
    std::shared_lock guard(deviceLock_);
    if (!capture_)
        return kXuNotOpen;
    // Only the low byte is kept; for example, 0x101 becomes 1. SetBeep masks the same way but
    // leaves beeperValue as it was.
    int32_t value = capture_->ledValue = on & 0xFF;
    return capture_->Xu().Led(1, &value);
}

int32_t Library::SetBeep(int32_t on)
{
    std::shared_lock guard(deviceLock_);
    if (!capture_)
        return kXuNotOpen;
    int32_t value = on & 0xFF;
    return capture_->Xu().Beeper(1, &value);
}

int32_t Library::SoundLong()
{
    std::shared_lock guard(deviceLock_);
    if (!capture_)
        return kXuNotOpen;
    int32_t value = capture_->beeperValue = 1;
    capture_->Xu().Beeper(1, &value);
    // The long beep holds the lock shared for its 1000 ms, so a release waits for it.
    Wait(kSoundLongMs);
    value = capture_->beeperValue = 0;
    return capture_->Xu().Beeper(1, &value);
}

void Library::GetDecodeString(char* buffer)
{
    if (buffer == nullptr)
        return;
    std::lock_guard guard(state_.resultLock);
    if (!state_.captureExists) {
        buffer[0] = '\0';
        return;
    }
    // The stored length never exceeds kResultBufferSize - 1, so both branches stay inside the
    // caller's kResultBufferSize bytes.
    const auto length = static_cast<size_t>(state_.resultLength);
    // A result is handed out once. A second call before a new decode gets resultLength + 1 zero
    // bytes.
    if (state_.resultFlag) {
        std::memcpy(buffer, state_.resultBuffer.data(), length);
        buffer[length] = '\0';
        state_.resultFlag = false;
    } else {
        std::memset(buffer, 0, length + 1);
    }
}

int32_t Library::DeviceState()
{
    std::shared_lock guard(deviceLock_);
    return deviceState_;
}

void Library::ResetForTesting(std::unique_ptr<DevicePlatform> platform, FrameDecoders decoders)
{
    // The release happens before the exclusive lock is taken, so no capture object exists while
    // platform and decoders change.
    ReleaseDevice(false);
    std::unique_lock guard(deviceLock_);
    state_.platform = std::move(platform);
    state_.decoders = decoders;
    state_.hostWindow = nullptr;
    state_.barcodeEnable = 0;
    state_.qrEnable = 0;
    state_.hanXinEnable = 0;
    state_.dataMatrixEnable = 0;
    state_.beepTime = 0;
    state_.decodeTime = 0;
    state_.noticeProc = nullptr;
    state_.messages.setProc(nullptr);
    state_.messages.clear();
    std::lock_guard result(state_.resultLock);
    state_.resultFlag = false;
    state_.resultLength = 0;
}

void Library::Wait(int32_t milliseconds)
{
    // Zero and negative times skip the sleep.
    if (milliseconds > 0)
        state_.platform->clock().sleepFor(std::chrono::milliseconds(milliseconds));
}

}  // namespace marlox::kestrin::detail
