// Fakes of the camera, its extension unit and the clock, and symbol images made with zint.
#pragma once

#include "scanner/device/Platform.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct zint_symbol;

namespace marlox::kestrin::testing {

// A grey picture, one byte per pixel, stride = width.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// How zint makes a DataMatrix symbol.
struct DataMatrixSpec {
    bool gs1 = false;  // `data` in GS1 form ("[01]..."): FNC1 first, separators between fields
    int eci = 0;       // ECI designator before the data; 0 for none
    int size = 0;      // zint's size choice: 0 automatic, 25..30 rectangular, 31..48 DMRE
};

// The modules of a DataMatrix symbol of `data` (bytes as given): one pixel per module, 0 dark,
// 255 light, no quiet zone.
/// Encodes data into a zint symbol set up by the caller and frees it: the bitmap as black (0) and
/// white (255) pixels, and the symbol's human-readable text if asked; throws on a zint error.
GreyPicture EncodeZint(zint_symbol* symbol, const std::string& data,
                       std::string* readable = nullptr);

GreyPicture DataMatrixModules(const std::string& data, const DataMatrixSpec& shape = {});
// A DataMatrix symbol of `data` (bytes as given) with `moduleSize` pixels per module, no quiet zone.
GreyPicture RenderDataMatrix(const std::string& data, int moduleSize);
// Half the width and half the height of the box around `modules` drawn turned by `degrees`.
std::pair<double, double> TurnedHalfExtents(const GreyPicture& modules, double modulePixels,
                                            double degrees);
// Draws `modules` into `frame` with its centre at (centreX, centreY), `modulePixels` pixels a
// module, turned clockwise by `degrees`; edge pixels come out grey, as a camera sees them.
void DrawSymbol(GreyPicture& frame, const GreyPicture& modules, double centreX, double centreY,
                double modulePixels, double degrees);
// A white width x height picture with `symbol` placed with its top left corner at (x, y).
GreyPicture Frame(int width, int height, const GreyPicture* symbol = nullptr, int x = 0, int y = 0);
// The picture as packed YUYV: each grey byte as Y, chroma 0x80.
std::vector<uint8_t> ToYuyv(const GreyPicture& picture);

// Everything the fakes saw, in order: "xu.set 20 2a b0 22", "xu.get", "source.stop", "xu.close", "sleep 300" ...
class EventLog {
public:
    void add(std::string event);
    std::vector<std::string> events() const;
    // Events that start with `prefix`, in order.
    std::vector<std::string> matching(const std::string& prefix) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

// The camera's controller chip as seen through the extension unit: 8-bit registers at 16-bit
// addresses, 4-byte commands (0x20 write, 0x00 read, address low, address high, value).
class RegisterModel {
public:
    explicit RegisterModel(EventLog& log) : log_(log) {}
    int32_t set(uint8_t selector, const std::array<uint8_t, 4>& data);
    int32_t get(uint8_t selector, std::array<uint8_t, 4>& data);
    void setRegister(uint16_t address, uint8_t value);
    uint8_t reg(uint16_t address) const;
    // The extension unit was closed.
    void closed();
    // Every call fails with `code` from now on (0: calls succeed again).
    void failWith(int32_t code);

private:
    EventLog& log_;
    mutable std::mutex lock_;
    std::map<uint16_t, uint8_t> registers_;
    uint16_t latched_ = 0;
    int32_t failure_ = 0;
};

// Frames fed by the test, delivered on the source's own streaming thread.
class FakeCamera {
public:
    FakeCamera() = default;
    ~FakeCamera();
    // Delivers one frame through the running source and waits until the frame path has finished it.
    // False when no source streams or the frame was not finished within a generous safety limit.
    bool feed(std::vector<uint8_t> frame);

    // Size the source reports as connected.
    int width = 640;
    int height = 480;
    // prepare() fails with this code when not 0.
    int32_t prepareFailure = 0;

    // Used by the fake source.
    void startStreaming(FrameSink sink);
    void stopStreaming();

private:
    void run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> frames_;
    uint64_t fed_ = 0;
    uint64_t finished_ = 0;
    bool streaming_ = false;
    bool stopping_ = false;
    FrameSink sink_;
    std::thread thread_;
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(EventLog& log) : log_(log) {}
    void sleepFor(std::chrono::milliseconds duration) override;

private:
    EventLog& log_;
};

// A platform with one list of cameras; the scanner's frame source and extension unit are fakes.
class FakePlatform final : public DevicePlatform {
public:
    FakePlatform(EventLog& log, FakeCamera& camera, RegisterModel& registers);
    std::optional<std::vector<CameraInfo>> listCameras() override;
    std::unique_ptr<FrameSource> openFrameSource(const CameraInfo& camera,
                                                 std::string& error) override;
    std::unique_ptr<XuTransport> openExtensionUnit(const CameraInfo& camera,
                                                   int32_t& result) override;
    Clock& clock() override { return clock_; }

    // What listCameras() reports; nullopt: enumeration fails.
    std::optional<std::vector<CameraInfo>> cameras;

private:
    EventLog& log_;
    FakeCamera& camera_;
    RegisterModel& registers_;
    FakeClock clock_;
};

// Camera entries as the Linux platform names them.
CameraInfo ScannerCamera();
CameraInfo OtherCamera();

}  // namespace marlox::kestrin::testing
