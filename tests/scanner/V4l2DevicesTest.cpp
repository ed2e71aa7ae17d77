// The video4linux device list as the Linux platform reads it.
#include "scanner/capture/V4l2Devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace marlox::kestrin {
namespace {

namespace fs = std::filesystem;

class V4l2Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("kestrin-v4l2-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(V4l2Devices, MachineWithoutVideoDevicesHasAnEmptyList)
{
    // Without any video device the kernel makes no class folder: no cameras, not a failure, so
    // StartDevice says that no scanner was found.
    auto cameras = ListV4l2Cameras(folder / "video4linux");
    ASSERT_TRUE(cameras.has_value());
    EXPECT_TRUE(cameras->empty());

    fs::create_directory(folder / "video4linux");
    cameras = ListV4l2Cameras(folder / "video4linux");
    ASSERT_TRUE(cameras.has_value());
    EXPECT_TRUE(cameras->empty());
}

TEST_F(V4l2Devices, UnreadableClassFolderCannotBeEnumerated)
{
    std::ofstream(folder / "video4linux") << "not a folder";
    EXPECT_FALSE(ListV4l2Cameras(folder / "video4linux").has_value());
}

}  // namespace
}  // namespace marlox::kestrin
