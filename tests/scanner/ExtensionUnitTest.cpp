// Register commands of the camera's extension unit and finding the unit in USB descriptors.
#include "TestSupport.h"

#include "scanner/xu/CameraXuControl.h"
#include "scanner/xu/UvcDescriptors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marlox::kestrin {
namespace {

using ::testing::ElementsAre;
using testing::EventLog;
using testing::FakeCamera;
using testing::FakePlatform;
using testing::RegisterModel;

// open() stores the two chip id bytes in the register model, opens the unit and clears the log, so
// each test sees only its own commands. registers and platform keep references to log, so log must
// be declared, and built, before them.
class ExtensionUnit : public ::testing::Test {
protected:
    void open(uint8_t chipHigh, uint8_t chipLow)
    {
        registers.setRegister(0xB00B, chipHigh);
        registers.setRegister(0xB00A, chipLow);
        // An ASSERT inside this void helper ends only the helper, not the calling test.
        ASSERT_EQ(xu.Open(platform, testing::ScannerCamera()), 0);
        log.clear();
    }

    EventLog log;
    RegisterModel registers{log};
    FakeCamera camera;
    FakePlatform platform{log, camera, registers};
    CCameraXuControl xu;
};

// Each register read is a set command carrying the register address, low byte first (0x0b b0 for
// 0xB00B), followed by a get. The high byte 0x34 is read first and ChipId combines the two as
// 0x3450.
TEST_F(ExtensionUnit, OpenReadsTheChipIdHighByteFirst)
{
    registers.setRegister(0xB00B, 0x34);
    registers.setRegister(0xB00A, 0x50);
    ASSERT_EQ(xu.Open(platform, testing::ScannerCamera()), 0);
    EXPECT_EQ(xu.ChipId(), 0x3450);
    EXPECT_THAT(log.matching("xu."), ElementsAre("xu.open /dev/video2", "xu.set 00 0b b0 00",
                                                 "xu.get", "xu.set 00 0a b0 00", "xu.get"));
}

// Writes start with 0x20 and end with the value. The LED register 0xB02A takes 0x22 for on and
// 0x20 for off, and the beeper register for chip id 0 is 0xB08F. Streaming register 0xB3AB gets
// 0x00 for on and 0x18 for off.
TEST_F(ExtensionUnit, WritesTheRegisterCommandBytes)
{
    open(0, 0);
    int32_t on = 1;
    int32_t off = 0;
    xu.Led(1, &on);
    xu.Led(1, &off);
    xu.Beeper(1, &on);
    xu.Beeper(1, &off);
    xu.SetStreaming(1);
    xu.SetStreaming(0);
    EXPECT_THAT(log.matching("xu."),
                ElementsAre("xu.set 20 2a b0 22", "xu.set 20 2a b0 20",    // LED
                            "xu.set 20 8f b0 22", "xu.set 20 8f b0 20",    // beeper
                            "xu.set 20 ab b3 00", "xu.set 20 ab b3 18"));  // streaming
}

// Chip ids 0x3450 and 0xFFFF give beeper register 0xB03F; 0x3400 and 0 give 0xB08F. Each open
// re-reads the chip id on the same object, and a beep then leaves 0x22 in the chosen register.
TEST_F(ExtensionUnit, ChipIdChoosesTheBeeperRegister)
{
    struct Case {
        uint8_t high, low;
        uint16_t beeper;
    };
    for (Case c : {Case{0x34, 0x50, 0xB03F}, Case{0xFF, 0xFF, 0xB03F}, Case{0x34, 0x00, 0xB08F},
                   Case{0x00, 0x00, 0xB08F}}) {
        open(c.high, c.low);
        EXPECT_EQ(xu.BeeperRegister(), c.beeper) << std::hex << int(c.high) << int(c.low);
        int32_t on = 1;
        xu.Beeper(1, &on);
        EXPECT_EQ(registers.reg(c.beeper), 0x22);
    }
}

// With every register access failing with -5, Open passes the -5 on. ChipId stays 0 and the beeper
// register stays 0xB08F, the one used for chip id 0.
TEST_F(ExtensionUnit, FailedChipIdReadsLeaveTheOldBeeperRegister)
{
    registers.failWith(-5);
    EXPECT_EQ(xu.Open(platform, testing::ScannerCamera()), -5);
    EXPECT_EQ(xu.ChipId(), 0);
    EXPECT_EQ(xu.BeeperRegister(), 0xB08F);
}

// Led with 0 as its first argument reads the switch state: register 0x21 gives 0 and 0x22 gives 1.
// The starting 7 shows the value is overwritten. The read sends a 0x00 command with a zero value
// byte.
TEST_F(ExtensionUnit, ReadsTheSwitchStateFromTheRegister)
{
    open(0, 0);
    int32_t value = 7;
    registers.setRegister(0xB02A, 0x21);
    EXPECT_EQ(xu.Led(0, &value), 0);
    EXPECT_EQ(value, 0);
    registers.setRegister(0xB02A, 0x22);
    EXPECT_EQ(xu.Led(0, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(log.matching("xu.set").back(), "xu.set 00 2a b0 00");
}

// After Close every call returns 6 and no set command reaches the device. SetStreaming's result is
// not checked here.
TEST_F(ExtensionUnit, EveryCallAfterCloseReturnsSixAndSendsNothing)
{
    open(0, 0);
    xu.Close();
    log.clear();
    int32_t value = 1;
    uint16_t content = 0;
    EXPECT_EQ(xu.Led(1, &value), 6);
    EXPECT_EQ(xu.Beeper(0, &value), 6);
    EXPECT_EQ(xu.WriteRegister(0xB3AB, 0), 6);
    EXPECT_EQ(xu.ReadRegister(0xB00A, &content), 6);
    xu.SetStreaming(1);
    EXPECT_TRUE(log.matching("xu.set").empty());
}

// Descriptors of a UVC camera, trimmed to what the search walks over: device, configuration,
// the video-control interface with its header, camera terminal and extension unit 4, then a
// video-streaming interface whose MJPEG format descriptor shares the extension unit's subtype.
const std::vector<uint8_t> kCameraDescriptors = {
    // device descriptor (18 bytes), idVendor 0x0ac8, idProduct 0xca01
    0x12,
    0x01,
    0x00,
    0x02,
    0xEF,
    0x02,
    0x01,
    0x40,
    0xC8,
    0x0A,
    0x01,
    0xCA,
    0x00,
    0x01,
    0x01,
    0x02,
    0x00,
    0x01,
    // configuration descriptor
    0x09,
    0x02,
    0xA0,
    0x00,
    0x02,
    0x01,
    0x00,
    0x80,
    0xFA,
    // interface 0: video class, video-control subclass
    0x09,
    0x04,
    0x00,
    0x00,
    0x01,
    0x0E,
    0x01,
    0x00,
    0x00,
    // VC header
    0x0D,
    0x24,
    0x01,
    0x00,
    0x01,
    0x4D,
    0x00,
    0x80,
    0xC3,
    0xC9,
    0x01,
    0x01,
    0x01,
    // camera input terminal 1
    0x12,
    0x24,
    0x02,
    0x01,
    0x01,
    0x02,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x00,
    0x03,
    0x00,
    0x00,
    0x00,
    // extension unit 4: {A917C75D-4119-11DA-AE0E-000D56AC7B4C}, 1 pin from unit 1, 2 control bytes
    0x1B,
    0x24,
    0x06,
    0x04,
    0x5D,
    0xC7,
    0x17,
    0xA9,
    0x19,
    0x41,
    0xDA,
    0x11,
    0xAE,
    0x0E,
    0x00,
    0x0D,
    0x56,
    0xAC,
    0x7B,
    0x4C,
    0x08,
    0x01,
    0x01,
    0x02,
    0xFF,
    0x00,
    0x00,
    // interface 1: video class, video-streaming subclass
    0x09,
    0x04,
    0x01,
    0x00,
    0x00,
    0x0E,
    0x02,
    0x00,
    0x00,
};

// The list yields unit id 4 for the scanner GUID. Flipping the lowest bit of the GUID's first byte
// matches no unit.
TEST(UsbDescriptors, FindTheExtensionUnitByItsGuid)
{
    EXPECT_EQ(FindExtensionUnit(kCameraDescriptors, kScannerExtensionUnitGuid), 4);

    UsbGuid other = kScannerExtensionUnitGuid;
    other[0] ^= 1;
    EXPECT_EQ(FindExtensionUnit(kCameraDescriptors, other), std::nullopt);
}

TEST(UsbDescriptors, IgnoreLookAlikesAndBrokenLists)
{
    // The same bytes inside a video-streaming interface are a format descriptor, not a unit.
    std::vector<uint8_t> streaming(kCameraDescriptors.begin(), kCameraDescriptors.begin() + 18 + 9);
    // An interface descriptor of the video-streaming subclass, put in place of the video-control
    // one.
    const std::vector<uint8_t> streamingInterface = {0x09, 0x04, 0x01, 0x00, 0x00,
                                                     0x0E, 0x02, 0x00, 0x00};
    streaming.insert(streaming.end(), streamingInterface.begin(), streamingInterface.end());
    // Offset of the extension unit: the sum of the descriptor lengths before it.
    size_t unitAt = 18 + 9 + 9 + 13 + 18;
    // Copies the unit's 27 bytes to sit after the streaming interface, where the search must not
    // count them.
    streaming.insert(streaming.end(), kCameraDescriptors.begin() + unitAt,
                     kCameraDescriptors.begin() + unitAt + 27);
    EXPECT_EQ(FindExtensionUnit(streaming, kScannerExtensionUnitGuid), std::nullopt);

    // Cut inside the unit, a zero length, a length past the end.
    std::vector<uint8_t> cut(kCameraDescriptors.begin(), kCameraDescriptors.begin() + unitAt + 10);
    EXPECT_EQ(FindExtensionUnit(cut, kScannerExtensionUnitGuid), std::nullopt);
    std::vector<uint8_t> zero = kCameraDescriptors;
    // The descriptor after the device and configuration descriptors gets length 0, which would
    // otherwise stall the walk on one spot.
    zero[18 + 9] = 0;
    EXPECT_EQ(FindExtensionUnit(zero, kScannerExtensionUnitGuid), std::nullopt);
    std::vector<uint8_t> overlong = kCameraDescriptors;
    // A unit length of 255 runs past the end of the list.
    overlong[unitAt] = 0xFF;
    EXPECT_EQ(FindExtensionUnit(overlong, kScannerExtensionUnitGuid), std::nullopt);
    EXPECT_EQ(FindExtensionUnit({}, kScannerExtensionUnitGuid), std::nullopt);
}

}  // namespace
}  // namespace marlox::kestrin
