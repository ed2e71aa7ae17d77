/*
 * Opens the scanner's extension unit on Linux. It reads the sysfs descriptors file of the USB
 * device, finds the unit id whose GUID matches the scanner's, and opens the video device node. The
 * transport then sends each 4-byte set or get request as one uvcvideo control-query ioctl on that
 * descriptor, addressed by the stored unit id and the caller's selector.
 */
#include "scanner/xu/UvcXuTransport.h"

#include "scanner/device/UniqueFd.h"
#include "scanner/xu/UvcDescriptors.h"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

namespace marlox::kestrin {
namespace {

// Largest descriptor set read from sysfs; real cameras have a few kilobytes.
constexpr size_t kMaxDescriptorBytes = 1 << 16;

class UvcXuTransport final : public XuTransport {
public:
    UvcXuTransport(detail::UniqueFd fd, uint8_t unit) : fd_(std::move(fd)), unit_(unit) {}

    int32_t setCurrent(uint8_t selector, std::span<const uint8_t, 4> data) override
    {
        std::array<uint8_t, 4> bytes;
        // The query struct takes a non-const data pointer, so the outgoing bytes are copied into a
        // local buffer first.
        std::copy(data.begin(), data.end(), bytes.begin());
        return query(selector, UVC_SET_CUR, bytes.data());
    }

    int32_t getCurrent(uint8_t selector, std::span<uint8_t, 4> data) override
    {
        return query(selector, UVC_GET_CUR, data.data());
    }

private:
    int32_t query(uint8_t selector, uint8_t request, uint8_t* data)
    {
        uvc_xu_control_query q{};
        q.unit = unit_;
        q.selector = selector;
        q.query = request;
        q.size = 4;
        q.data = data;
        int rc;
        do {
            // A call interrupted by a signal is retried rather than reported as a failure.
            rc = ::ioctl(fd_.get(), UVCIOC_CTRL_QUERY, &q);
        } while (rc < 0 && errno == EINTR);
        // Failures come back as negative errno and success as 0, as XuTransport expects.
        return rc < 0 ? -errno : 0;
    }

    detail::UniqueFd fd_;
    uint8_t unit_;
};

}  // namespace

std::unique_ptr<XuTransport> OpenUvcExtensionUnit(const CameraInfo& camera, int32_t& result)
{
    // Without a USB device folder there are no descriptors to search.
    if (camera.usbDevicePath.empty()) {
        result = -ENODEV;
        return nullptr;
    }
    std::ifstream in(camera.usbDevicePath + "/descriptors", std::ios::binary);
    if (!in) {
        result = -ENOENT;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(4096);
    // Reading stops at 64 KiB. A longer file is cut, and a unit beyond the cut is then not found.
    for (std::istreambuf_iterator<char> it(in), end;
         it != end && bytes.size() < kMaxDescriptorBytes; ++it)
        bytes.push_back(static_cast<uint8_t>(*it));
    auto unit = FindExtensionUnit(bytes, kScannerExtensionUnitGuid);
    if (!unit) {
        result = -ENOENT;
        return nullptr;
    }
    // O_CLOEXEC keeps the descriptor from being inherited across exec. A failed open leaves errno
    // for the result below.
    detail::UniqueFd fd(::open(camera.devicePath.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        result = -errno;
        return nullptr;
    }
    result = 0;
    return std::make_unique<UvcXuTransport>(std::move(fd), *unit);
}

}  // namespace marlox::kestrin
