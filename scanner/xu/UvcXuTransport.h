// The extension unit of a UVC camera through the uvcvideo driver's control-query ioctl.
#pragma once

#include "scanner/device/CameraInfo.h"
#include "scanner/device/XuTransport.h"

#include <memory>

namespace marlox::kestrin {

// Finds the scanner's extension unit in the USB descriptors of `camera` and opens its device node.
// Returns null with a negative errno in `result` (-ENOENT when the camera carries no such unit).
std::unique_ptr<XuTransport> OpenUvcExtensionUnit(const CameraInfo& camera, int32_t& result);

}  // namespace marlox::kestrin
