// One video input device as the device list reports it.
#pragma once

#include <string>

namespace marlox::kestrin {

struct CameraInfo {
    // Name that identifies the device, "v4l2:<device path>#usb#vid_xxxx&pid_xxxx" for USB cameras.
    std::string displayName;
    // Device node to capture from, e.g. "/dev/video0".
    std::string devicePath;
    // sysfs folder of the USB device that carries the camera (holds "descriptors"); empty if none.
    std::string usbDevicePath;
};

}  // namespace marlox::kestrin
