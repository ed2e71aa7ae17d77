/*
 * Walks a USB device's raw descriptor bytes as length-prefixed records. It remembers whether the
 * latest interface descriptor was a video-control interface and matches only extension units found
 * inside one, by GUID.
 */
#include "scanner/xu/UvcDescriptors.h"

#include <algorithm>

namespace marlox::kestrin {
namespace {

constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kClassSpecificInterface = 0x24;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControlSubclass = 0x01;
constexpr uint8_t kExtensionUnitSubtype = 0x06;
constexpr size_t kInterfaceMinLength = 9;
constexpr size_t kExtensionUnitMinLength = 24;
constexpr size_t kGuidOffset = 4;

}  // namespace

std::optional<uint8_t> FindExtensionUnit(std::span<const uint8_t> descriptors, const UsbGuid& guid)
{
    bool inVideoControl = false;
    size_t at = 0;
    // At least two bytes must remain for the length and type. Because at never exceeds the size,
    // the subtraction cannot wrap.
    while (descriptors.size() - at >= 2) {
        size_t length = descriptors[at];
        // A length under 2 would never advance, and one past the end means truncated data; both
        // stop the walk.
        if (length < 2 || length > descriptors.size() - at)
            return std::nullopt;
        auto d = descriptors.subspan(at, length);
        uint8_t type = d[1];
        // Each interface descriptor resets the flag, so units under other interfaces are ignored.
        if (type == kInterfaceDescriptor && length >= kInterfaceMinLength) {
            // bInterfaceClass at 5, bInterfaceSubClass at 6.
            inVideoControl = d[5] == kVideoClass && d[6] == kVideoControlSubclass;
        } else if (inVideoControl && type == kClassSpecificInterface &&
                   length >= kExtensionUnitMinLength && d[2] == kExtensionUnitSubtype &&
                   std::equal(guid.begin(), guid.end(), d.begin() + kGuidOffset)) {
            return d[3];
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace marlox::kestrin
