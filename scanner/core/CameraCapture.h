// The capture object: everything the library holds for one started device.
//
// It binds the scanner camera among the video devices, opens its extension unit, streams YUYV
// frames and runs the frame path on the source's streaming thread for every frame: luma
// extraction, the enabled decoders in the order 1-D, QR, Han Xin, DataMatrix, beeper feedback,
// the result store and the 0x7B message to the host.
#pragma once

#include "scanner/device/CameraInfo.h"
#include "scanner/device/FrameSource.h"
#include "scanner/core/LibraryState.h"
#include "scanner/xu/CameraXuControl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marlox::kestrin {

// USB ids of the scanner camera as they appear in its display name.
inline constexpr const char* kScannerUsbIds = "vid_0ac8&pid_ca01";
// Frame size the library asks for, and the largest it accepts.
inline constexpr int32_t kFrameWidth = 640;
inline constexpr int32_t kFrameHeight = 480;
inline constexpr size_t kGreyBufferSize = 1'440'000;
// Pause at the end of every frame.
inline constexpr int32_t kFramePauseMs = 50;

inline constexpr uint32_t kWmScanResult = 0x7B;
inline constexpr uint32_t kWmScanDeviceError = 0x7C;

// Result codes of the build and the frame callback.
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003u);

// True when `displayName` names the scanner camera: it holds kScannerUsbIds after its first character.
bool IsScannerCamera(const std::string& displayName);

class CCameraCapture {
public:
    explicit CCameraCapture(detail::LibraryState& state);
    CCameraCapture(const CCameraCapture&) = delete;
    CCameraCapture& operator=(const CCameraCapture&) = delete;
    ~CCameraCapture();

    // Binds the scanner camera, sets up streaming and starts it. Returns 0 when frames flow, else a
    // failure code with an English text in `errorText`; a failed binding queues 0x7C in hostCalls. What a failed build made stays for the
    // releases; a later build starts from scratch.
    int32_t BuildCaptureGraph(std::string& errorText);
    // Finds the scanner camera among the video devices, sets the found flag and opens its
    // extension unit. Queues the notice "没有找到TQ814识读设备!" when there is none. Returns 0 or kEFail.
    int32_t BindCaptureDevice(std::string& errorText);
    // Asks the camera for YUYV frames of width x height; true when the request was taken.
    bool SetCaptureFormat(int32_t width, int32_t height);
    // Stops the frames; when it returns the frame path no longer runs. Returns 1.
    int32_t StopCaptureGraph();
    // Stops and drops the frame source.
    void ReleaseCaptureGraph();

    // The frame path for one frame; 1 when the frame was handled, kEPointer when it was skipped.
    int32_t BufferCB(double sampleTime, const uint8_t* bytes, size_t length);
    // Copies the luma bytes (even positions) of a YUYV frame into the grey buffer. False when the
    // size is outside 1..640 x 1..480. Pixels the frame does not cover become 0.
    bool ExtractLuma(const uint8_t* bytes, int32_t width, int32_t height, size_t length);

    CCameraXuControl& Xu() { return xu_; }
    const std::vector<uint8_t>& Grey() const { return grey_; }

    // Notices and the 0x7C message of the last build, for the caller to make once it holds no lock.
    std::vector<detail::HostCall> hostCalls;

    // Found flag: the binding found the scanner camera.
    std::atomic<bool> found{false};
    // Values the beeper and LED register writes send (0 off, non-zero on).
    std::atomic<int32_t> beeperValue{0};
    std::atomic<int32_t> ledValue{0};

private:
    // Beeper feedback, result store and 0x7B for one decoded text; `linear` applies the 1-D
    // prefix rule. Takes ownership of `text` (malloc'ed, zero-terminated).
    void Report(char* text, bool linear);
    void Wait(int32_t milliseconds);

    detail::LibraryState& state_;
    CCameraXuControl xu_;
    CameraInfo camera_;
    std::unique_ptr<FrameSource> source_;
    int32_t frameWidth_ = 0;
    int32_t frameHeight_ = 0;
    std::vector<uint8_t> grey_;
};

}  // namespace marlox::kestrin
