// Finding the camera's extension unit in its USB descriptors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace marlox::kestrin {

using UsbGuid = std::array<uint8_t, 16>;

// The scanner's extension unit {A917C75D-4119-11DA-AE0E-000D56AC7B4C} as USB stores a GUID:
// the first three groups little-endian, the last eight bytes as written.
inline constexpr UsbGuid kScannerExtensionUnitGuid{0x5D, 0xC7, 0x17, 0xA9, 0x19, 0x41, 0xDA, 0x11,
                                                   0xAE, 0x0E, 0x00, 0x0D, 0x56, 0xAC, 0x7B, 0x4C};

// Walks the raw descriptors of a USB device (device, configuration, interface and class-specific
// descriptors one after another, as sysfs "descriptors" holds them) and returns the unit id of
// the first video-control extension unit whose GUID is `guid`. Returns nullopt when there is none
// or when the descriptors break off; never reads outside `descriptors`.
//
// Extension unit descriptor (inside a video-control interface, class 0x0E subclass 0x01):
//   0 bLength  1 bDescriptorType 0x24  2 bDescriptorSubtype 0x06  3 bUnitID  4..19 guidExtensionCode
//   20 bNumControls  21 bNrInPins (p)  22.. baSourceID[p]  bControlSize (n)  bmControls[n]  iExtension
std::optional<uint8_t> FindExtensionUnit(std::span<const uint8_t> descriptors, const UsbGuid& guid);

}  // namespace marlox::kestrin
