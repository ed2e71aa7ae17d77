/*
 * Drives one scanner camera from binding to per-frame decoding. BuildCaptureGraph clears the
 * earlier attempt, picks the camera through BindCaptureDevice, opens a frame source from the
 * platform, asks for 640x480, prepares the source and starts it with BufferCB as the sink.
 * BufferCB then runs on the source's streaming thread. ExtractLuma turns each YUYV frame into grey
 * pixels, every enabled decoder runs on them, and Report beeps, stores the text under the result
 * lock and posts 0x7B to the host. Notices found during a build are only queued in hostCalls, for
 * the caller to make later.
 */
#include "scanner/core/CameraCapture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace marlox::kestrin {
namespace {

constexpr char kNoScannerNotice[] = "没有找到TQ814识读设备!";

// 1-D texts that start with one of these symbology identifiers are reported without them.
bool HasLinearPrefix(const char* text, size_t length)
{
    // Texts shorter than three bytes never match. For example, "]C0123" is reported as "123".
    return length >= 3 && text[0] == ']' && text[1] == 'C' && (text[2] == '0' || text[2] == '1');
}

}  // namespace

bool IsScannerCamera(const std::string& displayName)
{
    // A match at position 0 is rejected, so the ids must follow at least one other character.
    size_t at = displayName.find(kScannerUsbIds);
    return at != std::string::npos && at > 0;
}

CCameraCapture::CCameraCapture(detail::LibraryState& state) : state_(state) {}

CCameraCapture::~CCameraCapture()
{
    // The frame source is stopped and dropped before the extension unit closes, because the frame
    // path writes to xu_.
    ReleaseCaptureGraph();
    xu_.Close();
}

int32_t CCameraCapture::BuildCaptureGraph(std::string& errorText)
{
    // A build after a failed one starts from scratch.
    ReleaseCaptureGraph();
    xu_.Close();
    // found and hostCalls are reset, so after the build they describe only this attempt;
    // StartDeviceLocked reads both.
    found = false;
    hostCalls.clear();

    try {
        // The grey buffer is sized before any device work. A failed allocation ends the build with
        // kEFail and leaves errorText untouched.
        grey_.assign(kGreyBufferSize, 0);
    } catch (const std::bad_alloc&) {
        return kEFail;
    }
    if (BindCaptureDevice(errorText) != 0) {
        // A HostCall with null text is later sent as a message, here 0x7C, by LibraryState::run.
        hostCalls.push_back({state_.hostWindow.load(), nullptr, kWmScanDeviceError});
        return kEFail;
    }
    if (!found) {
        errorText = "No video capture device was detected on your system.";
        return kEFail;
    }
    source_ = state_.platform->openFrameSource(camera_, errorText);
    if (!source_) {
        // The platform's own text is replaced by a fixed message when no source comes back.
        errorText = "Could not put capture device in graph";
        return kEFail;
    }
    // The result of the request is not checked; the size actually used comes from `connected`
    // after prepare.
    SetCaptureFormat(kFrameWidth, kFrameHeight);
    FrameFormat connected;
    if (int32_t code = source_->prepare(connected, errorText); code != 0)
        return code;
    // The frame path reads these dimensions on every frame, so they are set before start lets
    // frames flow.
    frameWidth_ = connected.width;
    frameHeight_ = connected.height;
    auto sink = [this](double time, const uint8_t* bytes, size_t length) {
        BufferCB(time, bytes, length);
    };
    if (int32_t code = source_->start(sink, errorText); code != 0)
        return code;
    return 0;
}

int32_t CCameraCapture::BindCaptureDevice(std::string& errorText)
{
    // nullopt (the list could not be read) and an empty list are told apart: only the empty case
    // queues the host notice.
    auto cameras = state_.platform->listCameras();
    if (!cameras) {
        errorText = "Couldn't create class enumerator!";
        return kEFail;
    }
    if (cameras->empty()) {
        errorText = "No video capture device was detected.";
        hostCalls.push_back({state_.hostWindow.load(), kNoScannerNotice, 0});
        return kEFail;
    }
    // The first matching camera wins; later matches are ignored.
    for (const CameraInfo& camera : *cameras) {
        if (!IsScannerCamera(camera.displayName))
            continue;
        found = true;
        camera_ = camera;
        xu_.Open(*state_.platform, camera_);
        return 0;
    }
    // Cameras exist but none matches. The notice is queued and errorText keeps whatever it held.
    hostCalls.push_back({state_.hostWindow.load(), kNoScannerNotice, 0});
    return kEFail;
}

bool CCameraCapture::SetCaptureFormat(int32_t width, int32_t height)
{
    return source_ && source_->requestFormat(width, height);
}

int32_t CCameraCapture::StopCaptureGraph()
{
    // With no source this does nothing and still returns 1.
    if (source_)
        source_->stop();
    return 1;
}

void CCameraCapture::ReleaseCaptureGraph()
{
    StopCaptureGraph();
    source_.reset();
}

int32_t CCameraCapture::BufferCB(double, const uint8_t* bytes, size_t length)
{
    // Streaming is switched on at every frame, before any check, so a skipped frame still makes
    // this write.
    xu_.SetStreaming(1);
    if (bytes == nullptr)
        return kEPointer;
    // Uses the size that prepare reported; a frame beyond 640x480 is skipped with kEPointer.
    if (!ExtractLuma(bytes, frameWidth_, frameHeight_, length))
        return kEPointer;

    uint8_t* pixels = grey_.data();
    const detail::FrameDecoders& decoders = state_.decoders;
    // Runs one decoder; the text of a successful decode, or null.
    auto run = [&](detail::FrameDecoder decoder) -> char* {
        char* text = nullptr;
        if (decoder(pixels, frameWidth_, frameHeight_, &text) != 1) {
            std::free(text);
            return nullptr;
        }
        return text;
    };
    // The enable words are read again on every frame, so a change takes effect at the next frame.
    // Several decoders can each report on the same frame.
    if (state_.barcodeEnable.load() != 0) {
        if (char* text = run(decoders.barcode))
            Report(text, true);
    }
    if (state_.qrEnable.load() != 0) {
        if (char* text = run(decoders.qr))
            Report(text, false);
    }
    if (state_.hanXinEnable.load() != 0) {
        if (char* text = run(decoders.hanXin)) {
            // This pause holds the streaming thread before reporting, which delays later frames.
            Wait(state_.decodeTime.load());
            Report(text, false);
        }
    }
    if (state_.dataMatrixEnable.load() != 0) {
        if (char* text = run(decoders.dataMatrix)) {
            Wait(state_.decodeTime.load());
            Report(text, false);
        }
    }
    Wait(kFramePauseMs);
    return 1;
}

bool CCameraCapture::ExtractLuma(const uint8_t* bytes, int32_t width, int32_t height, size_t length)
{
    // With 640x480, a full 614400-byte frame gives covered = min(307200, 307200). A 400000-byte
    // frame covers 200000 pixels, and the other 107200 become 0.
    if (bytes == nullptr || width < 1 || width > kFrameWidth || height < 1 || height > kFrameHeight)
        return false;
    if (grey_.size() < kGreyBufferSize)
        grey_.assign(kGreyBufferSize, 0);
    const size_t pixels = size_t(width) * size_t(height);
    const size_t covered = std::min(length / 2, pixels);
    for (size_t i = 0; i < covered; ++i)
        grey_[i] = bytes[2 * i];
    std::fill(grey_.begin() + static_cast<ptrdiff_t>(covered),
              grey_.begin() + static_cast<ptrdiff_t>(pixels), 0);
    return true;
}

void CCameraCapture::Report(char* text, bool linear)
{
    // The block owns the text from here on, so the text is freed once the host has handled the
    // message, or when the full queue drops it.
    detail::TextBlock block(text);
    size_t length = std::strlen(text);

    // beeperValue follows each write: on, held for beepTime, then off.
    beeperValue = 1;
    int32_t on = beeperValue.load();
    xu_.Beeper(1, &on);
    Wait(state_.beepTime.load());
    beeperValue = 0;
    int32_t off = beeperValue.load();
    xu_.Beeper(1, &off);

    // The prefix is cut only from 1-D results. For example, "]C1ABC" is stored and posted as "ABC"
    // with length 3.
    size_t skip = linear && HasLinearPrefix(text, length) ? 3 : 0;
    const char* reported = text + skip;
    size_t reportedLength = length - skip;
    {
        std::lock_guard guard(state_.resultLock);
        // Texts over 1999 bytes are cut in the store, but the posted message carries the full
        // length.
        size_t stored = std::min(reportedLength, detail::kResultBufferSize - 1);
        std::memcpy(state_.resultBuffer.data(), reported, stored);
        state_.resultBuffer[stored] = '\0';
        state_.resultLength = static_cast<int32_t>(stored);
        state_.resultFlag = true;
    }
    // wParam points into the block that travels with the message, so it stays valid until the
    // host's procedure has returned.
    state_.messages.post(state_.hostWindow.load(), kWmScanResult,
                         reinterpret_cast<uintptr_t>(reported),
                         static_cast<intptr_t>(reportedLength), std::move(block));
}

void CCameraCapture::Wait(int32_t milliseconds)
{
    // A negative time would be a near-endless wait on the streaming thread: it counts as 0.
    if (milliseconds > 0)
        state_.platform->clock().sleepFor(std::chrono::milliseconds(milliseconds));
}

}  // namespace marlox::kestrin
