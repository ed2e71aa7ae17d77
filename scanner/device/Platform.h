// What the library needs of the machine: the list of cameras, frames, the extension unit and
// waits. The library runs on the Linux platform (V4L2, UVC); tests install their own.
#pragma once

#include "scanner/device/CameraInfo.h"
#include "scanner/device/FrameSource.h"
#include "scanner/device/XuTransport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace marlox::kestrin {

// Blocking waits of the library (start feedback, beeper, pauses of the frame path).
class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

class DevicePlatform {
public:
    virtual ~DevicePlatform() = default;
    // The video capture devices in enumeration order; nullopt when they cannot be enumerated.
    virtual std::optional<std::vector<CameraInfo>> listCameras() = 0;
    // A frame source on the camera; null with an English text in `error` when it cannot be opened.
    virtual std::unique_ptr<FrameSource> openFrameSource(const CameraInfo& camera,
                                                         std::string& error) = 0;
    // The camera's scanner extension unit; null with a negative errno in `result` when it has none
    // or it cannot be opened.
    virtual std::unique_ptr<XuTransport> openExtensionUnit(const CameraInfo& camera,
                                                           int32_t& result) = 0;
    virtual Clock& clock() = 0;
};

// The platform of a Linux machine: V4L2 capture devices, UVC extension-unit ioctls, real sleeps.
std::unique_ptr<DevicePlatform> MakeLinuxPlatform();

}  // namespace marlox::kestrin
