// The library behind the exports: process-wide state, the device state machine, start feedback,
// the result store and the releases.
//
// Host threads may call any export at any time. Start and the releases hold the device lock
// exclusively; SetLed, SetBeep and SoundLong share it, so a release waits for them. The frame
// path never takes the device lock, so a release can stop it without deadlock.
#pragma once

#include "scanner/core/CameraCapture.h"
#include "scanner/core/LibraryState.h"

#include <memory>
#include <shared_mutex>

namespace marlox::kestrin::detail {

// Device state values.
inline constexpr int32_t kDeviceStarted = 0;
inline constexpr int32_t kDeviceNotStarted = 1;

class Library {
public:
    static Library& Instance();
    ~Library();

    void* GetAppHandle(void* window);
    int32_t GetDevice();
    bool StartDevice();
    void ReleaseDevice(bool lost);
    int32_t SetLed(int32_t on);
    int32_t SetBeep(int32_t on);
    int32_t SoundLong();
    void GetDecodeString(char* buffer);

    LibraryState& State() { return state_; }
    int32_t DeviceState();

    // Puts the library back to its state at load with `platform` and `decoders`; releases a device.
    void ResetForTesting(std::unique_ptr<DevicePlatform> platform, FrameDecoders decoders = {});

private:
    Library() = default;
    bool StartDeviceLocked(std::vector<HostCall>& hostCalls);
    void Wait(int32_t milliseconds);

    LibraryState state_;
    std::shared_mutex deviceLock_;
    std::unique_ptr<CCameraCapture> capture_;
    int32_t deviceState_ = kDeviceNotStarted;
};

}  // namespace marlox::kestrin::detail
