/*
 * Drives the scanner camera's controller registers through an extension-unit transport. Open
 * installs a new transport and reads the chip id, and that id later picks the beeper register.
 * Every register access runs through writeLocked or readLocked while lock_ is held, so the
 * set-then-get pair of a read never interleaves with another access. Switch registers treat 0x22
 * as on and every other content as off.
 */
#include "scanner/xu/CameraXuControl.h"

#include "scanner/device/Platform.h"

#include <array>

namespace marlox::kestrin {

int32_t CCameraXuControl::Open(DevicePlatform& platform, const CameraInfo& camera)
{
    int32_t result = 0;
    // The unit is opened before the lock is taken, so a slow open does not block register calls.
    // Assigning under the lock then destroys any transport held before.
    auto control = platform.openExtensionUnit(camera, result);
    std::lock_guard guard(lock_);
    control_ = std::move(control);
    // Resetting the id first means a failed open cannot leave a stale id steering the beeper
    // register.
    chipId_ = 0;
    if (!control_)
        return result < 0 ? result : -19;

    uint16_t chip = 0;
    uint16_t part = 0;
    // If the high-byte read fails, the high byte stays 0 and the low byte is still tried. For
    // example, 0x34 and 0x50 give chip id 0x3450.
    if (readLocked(kChipIdHighRegister, &part) >= 0)
        chip = static_cast<uint16_t>(part << 8);
    result = readLocked(kChipIdLowRegister, &part);
    if (result >= 0)
        chip = static_cast<uint16_t>(chip | part);
    // If the low read fails, only the high byte is kept and that failure is returned.
    chipId_ = chip;
    return result;
}

int32_t CCameraXuControl::Close()
{
    std::lock_guard guard(lock_);
    control_.reset();
    return 0;
}

bool CCameraXuControl::IsOpen() const
{
    std::lock_guard guard(lock_);
    return control_ != nullptr;
}

uint16_t CCameraXuControl::BeeperRegister() const
{
    // Every bit of 0x3450 must be set: 0x3457 selects 0xB03F, while 0x3050 falls back to 0xB08F.
    return (ChipId() & kNewChipIdBits) == kNewChipIdBits ? kBeeperRegisterNewChip : kBeeperRegister;
}

int32_t CCameraXuControl::Led(int32_t direction, int32_t* value)
{
    return switchRegister(kLedRegister, direction, value);
}

int32_t CCameraXuControl::Beeper(int32_t direction, int32_t* value)
{
    return switchRegister(BeeperRegister(), direction, value);
}

void CCameraXuControl::SetStreaming(int32_t on)
{
    WriteRegister(kStreamingRegister, on != 0 ? kStreamingActive : kStreamingIdle);
}

int32_t CCameraXuControl::WriteRegister(uint16_t address, uint8_t value)
{
    std::lock_guard guard(lock_);
    return writeLocked(address, value);
}

int32_t CCameraXuControl::ReadRegister(uint16_t address, uint16_t* value)
{
    std::lock_guard guard(lock_);
    return readLocked(address, value);
}

int32_t CCameraXuControl::switchRegister(uint16_t address, int32_t direction, int32_t* value)
{
    // Null is checked before the direction, so even a write with a null value fails without
    // touching the device.
    if (value == nullptr)
        return kXuNullValue;
    if (direction != 0)
        return WriteRegister(address, *value != 0 ? kSwitchOn : kSwitchOff);
    uint16_t content = 0;
    int32_t result = ReadRegister(address, &content);
    // Only 0x22 counts as on; 0x20 and any other content read as off. *value changes only on
    // success.
    if (result >= 0)
        *value = content == kSwitchOn ? 1 : 0;
    return result;
}

int32_t CCameraXuControl::writeLocked(uint16_t address, uint8_t value)
{
    if (!control_)
        return kXuNotOpen;
    // The address goes out low byte first: 0xB02A becomes 0x2A, 0xB0.
    const std::array<uint8_t, 4> command{kXuWriteCommand, static_cast<uint8_t>(address & 0xFF),
                                         static_cast<uint8_t>(address >> 8), value};
    return control_->setCurrent(kXuPropertyId, command);
}

int32_t CCameraXuControl::readLocked(uint16_t address, uint16_t* value)
{
    if (value == nullptr)
        return kXuNullValue;
    if (!control_)
        return kXuNotOpen;
    std::array<uint8_t, 4> command{kXuReadCommand, static_cast<uint8_t>(address & 0xFF),
                                   static_cast<uint8_t>(address >> 8), 0};
    int32_t result = control_->setCurrent(kXuPropertyId, command);
    // If the read command cannot be sent, the get call is skipped and *value is left untouched.
    if (result != 0)
        return result;
    result = control_->getCurrent(kXuPropertyId, command);
    *value = command[3];
    return result;
}

}  // namespace marlox::kestrin
