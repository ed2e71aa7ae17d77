/*
 * Connects the device-platform interface to Linux: camera listing and frame sources go through the
 * V4L2 capture functions, extension-unit access goes through the UVC transport, and waiting uses a
 * clock that blocks the calling thread. MakeLinuxPlatform is the only way to get the platform, so
 * its classes stay private to this file.
 */
#include "scanner/device/Platform.h"

#include "scanner/capture/V4l2Devices.h"
#include "scanner/xu/UvcXuTransport.h"

#include <thread>

namespace marlox::kestrin {
namespace {

class SteadyClock final : public Clock {
public:
    // Blocks only the calling thread, and for at least the given duration.
    void sleepFor(std::chrono::milliseconds duration) override
    {
        std::this_thread::sleep_for(duration);
    }
};

// Has no state of its own apart from the clock, so each open call returns a new object that the
// caller owns.
class LinuxPlatform final : public DevicePlatform {
public:
    std::optional<std::vector<CameraInfo>> listCameras() override { return ListV4l2Cameras(); }

    std::unique_ptr<FrameSource> openFrameSource(const CameraInfo& camera,
                                                 std::string& error) override
    {
        return OpenV4l2FrameSource(camera, error);
    }

    // The outcome of opening the unit comes back in `result` next to the pointer, and the caller
    // checks it.
    std::unique_ptr<XuTransport> openExtensionUnit(const CameraInfo& camera,
                                                   int32_t& result) override
    {
        return OpenUvcExtensionUnit(camera, result);
    }

    // Returns the platform's own member, so the reference stays valid as long as this platform
    // exists.
    Clock& clock() override { return clock_; }

private:
    SteadyClock clock_;
};

}  // namespace

std::unique_ptr<DevicePlatform> MakeLinuxPlatform()
{
    return std::make_unique<LinuxPlatform>();
}

}  // namespace marlox::kestrin
