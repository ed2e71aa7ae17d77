// Register access to the scanner camera's controller chip through its extension unit.
//
// Register command, the 4 bytes of one property call on control selector 4:
//   byte 0   0x20 write, 0x00 read
//   byte 1   register address, low byte
//   byte 2   register address, high byte
//   byte 3   write: the new value; read: 0 going out, the register's value coming back
// A read is a set call with the read command followed by a get call on the same 4 bytes.
#pragma once

#include "scanner/device/XuTransport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace marlox::kestrin {

class DevicePlatform;
struct CameraInfo;

inline constexpr uint8_t kXuPropertyId = 4;
inline constexpr uint8_t kXuWriteCommand = 0x20;
inline constexpr uint8_t kXuReadCommand = 0x00;

inline constexpr uint16_t kLedRegister = 0xB02A;
inline constexpr uint16_t kBeeperRegister = 0xB08F;
inline constexpr uint16_t kBeeperRegisterNewChip = 0xB03F;
inline constexpr uint16_t kStreamingRegister = 0xB3AB;
inline constexpr uint16_t kChipIdHighRegister = 0xB00B;
inline constexpr uint16_t kChipIdLowRegister = 0xB00A;
// Chips whose id has all of these bits set keep the beeper at kBeeperRegisterNewChip.
inline constexpr uint16_t kNewChipIdBits = 0x3450;

inline constexpr uint8_t kSwitchOn = 0x22;
inline constexpr uint8_t kSwitchOff = 0x20;
inline constexpr uint8_t kStreamingActive = 0x00;
inline constexpr uint8_t kStreamingIdle = 0x18;

// Result of every register call while the extension unit is not open.
inline constexpr int32_t kXuNotOpen = 6;
// Result of a call given a null value address.
inline constexpr int32_t kXuNullValue = -14;

class CCameraXuControl {
public:
    CCameraXuControl() = default;
    CCameraXuControl(const CCameraXuControl&) = delete;
    CCameraXuControl& operator=(const CCameraXuControl&) = delete;

    // Opens the camera's extension unit and reads the chip id (high byte from 0xB00B, low byte
    // from 0xB00A, each kept only when its read succeeds). Returns a negative errno when the unit
    // cannot be opened (the control stays closed), else the result of the second chip-id read.
    int32_t Open(DevicePlatform& platform, const CameraInfo& camera);
    // Closes the unit; later register calls return kXuNotOpen. Returns 0.
    int32_t Close();
    bool IsOpen() const;

    // Direction non-zero: writes 0x22 (value non-zero) or 0x20 into the LED register. Direction 0:
    // reads it and sets *value to 1 when it holds 0x22, else 0. Returns the call's result.
    int32_t Led(int32_t direction, int32_t* value);
    // As Led on the beeper register, chosen by the chip id at the time of the call.
    int32_t Beeper(int32_t direction, int32_t* value);
    // Writes 0x00 (on) or 0x18 (off) into the streaming register; the result is dropped.
    void SetStreaming(int32_t on);

    int32_t WriteRegister(uint16_t address, uint8_t value);
    // On a result of 0 or above *value holds the register's 8-bit content.
    int32_t ReadRegister(uint16_t address, uint16_t* value);

    uint16_t ChipId() const { return chipId_.load(); }
    uint16_t BeeperRegister() const;

private:
    int32_t switchRegister(uint16_t address, int32_t direction, int32_t* value);
    int32_t writeLocked(uint16_t address, uint8_t value);
    int32_t readLocked(uint16_t address, uint16_t* value);

    // One register access at a time: a read is two calls that must not interleave with another.
    mutable std::mutex lock_;
    std::unique_ptr<XuTransport> control_;
    std::atomic<uint16_t> chipId_{0};
};

}  // namespace marlox::kestrin
