// The V4L2 video capture devices of this machine.
#pragma once

#include "scanner/device/CameraInfo.h"
#include "scanner/device/FrameSource.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace marlox::kestrin {

// Every /dev/videoN that can capture and stream, in the order of N, as the video4linux class
// folder `classFolder` lists them. A USB camera's display name carries its ids as
// "#usb#vid_xxxx&pid_xxxx" (lower-case hex). Devices that cannot be opened or asked are skipped.
// A machine without any video device has no class folder at all: that gives an empty list.
// nullopt when the folder is there but cannot be read.
std::optional<std::vector<CameraInfo>>
ListV4l2Cameras(const std::filesystem::path& classFolder = "/sys/class/video4linux");

// A frame source over the camera's device node with memory-mapped buffers; null with an English
// text in `error` when the node cannot be opened.
std::unique_ptr<FrameSource> OpenV4l2FrameSource(const CameraInfo& camera, std::string& error);

}  // namespace marlox::kestrin
