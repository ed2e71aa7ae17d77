/*
 * Helpers for the scanner tests: zint symbols turned into 0/255 grey module pictures, drawing and
 * placing them in frames, and converting frames to YUYV. It also holds fakes of the device layer
 * that record what they see in a shared EventLog. FakePlatform hands out a FakeSource over one
 * FakeCamera and a FakeXu over one RegisterModel. FakeCamera::feed queues a frame and blocks until
 * the camera's own thread has passed it to the sink and counted it finished, which gives tests a
 * point where each frame has been handled.
 */
#include "TestSupport.h"

#include <zint.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace marlox::kestrin::testing {
namespace {

std::string Hex(const std::array<uint8_t, 4>& bytes)
{
    // "xx xx xx xx" is 11 characters plus the terminator, so 16 bytes is enough.
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

class FakeXu final : public XuTransport {
public:
    explicit FakeXu(RegisterModel& registers) : registers_(registers) {}
    // Destroying the transport is what logs "xu.close".
    ~FakeXu() override { registers_.closed(); }
    int32_t setCurrent(uint8_t selector, std::span<const uint8_t, 4> data) override
    {
        return registers_.set(selector, {data[0], data[1], data[2], data[3]});
    }
    int32_t getCurrent(uint8_t selector, std::span<uint8_t, 4> data) override
    {
        // The caller's bytes are copied in and back out, because RegisterModel::get writes only
        // byte 3 and leaves the others as passed.
        std::array<uint8_t, 4> bytes{data[0], data[1], data[2], data[3]};
        int32_t result = registers_.get(selector, bytes);
        std::copy(bytes.begin(), bytes.end(), data.begin());
        return result;
    }

private:
    RegisterModel& registers_;
};

class FakeSource final : public FrameSource {
public:
    FakeSource(EventLog& log, FakeCamera& camera) : log_(log), camera_(camera) {}
    ~FakeSource() override { stop(); }
    bool requestFormat(int32_t width, int32_t height) override
    {
        log_.add("source.format " + std::to_string(width) + "x" + std::to_string(height));
        return true;
    }
    int32_t prepare(FrameFormat& connected, std::string& error) override
    {
        // A nonzero prepareFailure is returned as the failure code along with the error text,
        // before any size is reported.
        if (camera_.prepareFailure != 0) {
            error = "Can't build the graph";
            return camera_.prepareFailure;
        }
        connected = {camera_.width, camera_.height};
        return 0;
    }
    int32_t start(FrameSink sink, std::string&) override
    {
        log_.add("source.start");
        camera_.startStreaming(std::move(sink));
        started_ = true;
        return 0;
    }
    // Stopping twice is harmless: started_ makes later calls, including the one in the destructor,
    // do nothing.
    void stop() override
    {
        if (!started_)
            return;
        started_ = false;
        camera_.stopStreaming();
        log_.add("source.stop");
    }

private:
    EventLog& log_;
    FakeCamera& camera_;
    bool started_ = false;
};

}  // namespace

GreyPicture EncodeZint(zint_symbol* symbol, const std::string& data, std::string* readable)
{
    const int rc =
        ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()), 0);
    if (rc >= ZINT_ERROR) {
        // errtxt lives inside the symbol, so it is copied before the symbol is freed.
        std::string error = symbol->errtxt;
        // EncodeZint owns the symbol: it is deleted on the error path as well as on success.
        ZBarcode_Delete(symbol);
        throw std::runtime_error("zint: " + error);
    }
    GreyPicture picture{symbol->bitmap_width, symbol->bitmap_height, {}};
    picture.pixels.resize(size_t(picture.width) * picture.height);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = symbol->bitmap[i * 3] < 128 ? 0 : 255;
    if (readable != nullptr)
        *readable = reinterpret_cast<const char*>(symbol->text);
    ZBarcode_Delete(symbol);
    return picture;
}

GreyPicture DataMatrixModules(const std::string& data, const DataMatrixSpec& shape)
{
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = BARCODE_DATAMATRIX;
    symbol->input_mode = shape.gs1 ? GS1_MODE : DATA_MODE;
    symbol->eci = shape.eci;
    // option_2 carries the size choice; 0 leaves the choice to zint.
    symbol->option_2 = shape.size;
    symbol->scale = 0.5f;  // one pixel per module
    return EncodeZint(symbol, data);
}

GreyPicture RenderDataMatrix(const std::string& data, int moduleSize)
{
    GreyPicture modules = DataMatrixModules(data);
    GreyPicture picture{modules.width * moduleSize, modules.height * moduleSize, {}};
    picture.pixels.resize(size_t(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels[size_t(y) * picture.width + x] =
                modules.pixels[size_t(y / moduleSize) * modules.width + x / moduleSize];
    return picture;
}

std::pair<double, double> TurnedHalfExtents(const GreyPicture& modules, double modulePixels,
                                            double degrees)
{
    const double angle = degrees * std::numbers::pi / 180;
    const double c = std::abs(std::cos(angle)), s = std::abs(std::sin(angle));
    const double halfW = modules.width * modulePixels / 2,
                 halfH = modules.height * modulePixels / 2;
    // For a 10 x 10 symbol at 2 pixels a module turned by 30 degrees, halfW = halfH = 10, and each
    // result is 0.866 * 10 + 0.5 * 10 = 13.66.
    return {c * halfW + s * halfH, s * halfW + c * halfH};
}

void DrawSymbol(GreyPicture& frame, const GreyPicture& modules, double centreX, double centreY,
                double modulePixels, double degrees)
{
    constexpr int kSamples = 4;  // per pixel and axis
    const double angle = degrees * std::numbers::pi / 180;
    const double c = std::cos(angle), s = std::sin(angle);
    const double halfW = modules.width * modulePixels / 2,
                 halfH = modules.height * modulePixels / 2;
    // Half the diagonal plus one pixel bounds the symbol at any angle; x1 and y1 are exclusive.
    const double reach = std::hypot(halfW, halfH) + 1;
    const int x0 = std::max(0, int(centreX - reach)),
              x1 = std::min(frame.width, int(centreX + reach) + 1);
    const int y0 = std::max(0, int(centreY - reach)),
              y1 = std::min(frame.height, int(centreY + reach) + 1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t& pixel = frame.pixels[size_t(y) * frame.width + x];
            int sum = 0, inside = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    double px = x + (sx + 0.5) / kSamples - centreX;
                    double py = y + (sy + 0.5) / kSamples - centreY;
                    // Turn the sample back into the symbol's own, unturned frame.
                    double u = (c * px + s * py + halfW) / modulePixels;
                    double v = (-s * px + c * py + halfH) / modulePixels;
                    if (u >= 0 && v >= 0 && u < modules.width && v < modules.height) {
                        sum += modules.pixels[size_t(v) * modules.width + size_t(u)];
                        ++inside;
                    } else {
                        // Samples that miss the symbol take the frame's current value, so edge
                        // pixels blend symbol and background.
                        sum += pixel;
                    }
                }
            // Pixels with no sample on the symbol are left as they were. The sum is always divided
            // by 16 with integer division, so the result is truncated.
            if (inside > 0)
                pixel = static_cast<uint8_t>(sum / (kSamples * kSamples));
        }
}

GreyPicture Frame(int width, int height, const GreyPicture* symbol, int x, int y)
{
    GreyPicture frame{width, height, std::vector<uint8_t>(size_t(width) * height, 255)};
    if (symbol != nullptr) {
        // The symbol is clipped at the right and bottom edges of the frame.
        for (int row = 0; row < symbol->height && y + row < height; ++row)
            for (int col = 0; col < symbol->width && x + col < width; ++col)
                frame.pixels[size_t(y + row) * width + x + col] =
                    symbol->pixels[size_t(row) * symbol->width + col];
    }
    return frame;
}

std::vector<uint8_t> ToYuyv(const GreyPicture& picture)
{
    // Two bytes per pixel: Y at each even index, and 0x80 (neutral chroma) at each odd index.
    std::vector<uint8_t> yuyv(picture.pixels.size() * 2, 0x80);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        yuyv[2 * i] = picture.pixels[i];
    return yuyv;
}

void EventLog::add(std::string event)
{
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
}

std::vector<std::string> EventLog::events() const
{
    std::lock_guard guard(lock_);
    return events_;
}

std::vector<std::string> EventLog::matching(const std::string& prefix) const
{
    std::vector<std::string> found;
    // events() returns a copy taken under the lock, so the filtering runs without holding it;
    // rfind at position 0 tests whether the event starts with the prefix.
    for (auto& e : events())
        if (e.rfind(prefix, 0) == 0)
            found.push_back(e);
    return found;
}

void EventLog::clear()
{
    std::lock_guard guard(lock_);
    events_.clear();
}

int32_t RegisterModel::set(uint8_t selector, const std::array<uint8_t, 4>& data)
{
    // The command is logged before the failure check, so failed calls appear in the log too.
    log_.add("xu.set " + Hex(data));
    std::lock_guard guard(lock_);
    if (failure_ != 0)
        return failure_;
    if (selector != 4)
        return -22;
    // The address is little endian: "20 2a b0 22" writes 0x22 to register 0xb02a, while a command
    // starting 0x00 only latches the address for the next get.
    uint16_t address = static_cast<uint16_t>(data[1] | data[2] << 8);
    if (data[0] == 0x20)
        registers_[address] = data[3];
    else if (data[0] == 0x00)
        latched_ = address;
    else
        return -22;
    return 0;
}

int32_t RegisterModel::get(uint8_t selector, std::array<uint8_t, 4>& data)
{
    log_.add("xu.get");
    std::lock_guard guard(lock_);
    if (failure_ != 0)
        return failure_;
    if (selector != 4)
        return -22;
    // A register that was never written reads as 0.
    data[3] = registers_.count(latched_) ? registers_.at(latched_) : 0;
    return 0;
}

void RegisterModel::setRegister(uint16_t address, uint8_t value)
{
    std::lock_guard guard(lock_);
    registers_[address] = value;
}

uint8_t RegisterModel::reg(uint16_t address) const
{
    std::lock_guard guard(lock_);
    return registers_.count(address) ? registers_.at(address) : 0;
}

void RegisterModel::closed()
{
    log_.add("xu.close");
}

void RegisterModel::failWith(int32_t code)
{
    std::lock_guard guard(lock_);
    failure_ = code;
}

FakeCamera::~FakeCamera()
{
    stopStreaming();
}

bool FakeCamera::feed(std::vector<uint8_t> frame)
{
    std::unique_lock guard(lock_);
    if (!streaming_)
        return false;
    frames_.push_back(std::move(frame));
    // Each frame gets the next sequence number, and feed waits until that many frames have been
    // finished.
    uint64_t mine = ++fed_;
    changed_.notify_all();
    // A safety limit so a frame path that hangs fails the test instead of stalling the suite.
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return finished_ >= mine; });
}

void FakeCamera::startStreaming(FrameSink sink)
{
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
    streaming_ = true;
    stopping_ = false;
    // The thread starts while the lock is held, so run() cannot take its first look at the queue
    // until sink_ and the flags are set.
    thread_ = std::thread([this] { run(); });
}

void FakeCamera::stopStreaming()
{
    {
        std::lock_guard guard(lock_);
        if (!streaming_)
            return;
        stopping_ = true;
        changed_.notify_all();
    }
    // The lock is released before joining, because run() needs it to see stopping_ and to finish a
    // frame it is delivering.
    thread_.join();
    std::lock_guard guard(lock_);
    streaming_ = false;
    frames_.clear();
    // Queued frames are dropped, and finished_ jumps to fed_, so any feed still waiting wakes and
    // returns true.
    finished_ = fed_;
    changed_.notify_all();
}

void FakeCamera::run()
{
    std::unique_lock guard(lock_);
    double time = 0;
    while (true) {
        changed_.wait(guard, [this] { return stopping_ || !frames_.empty(); });
        // stopping_ is checked before the queue, so frames still queued when a stop arrives are
        // never delivered.
        if (stopping_)
            return;
        std::vector<uint8_t> frame = std::move(frames_.front());
        frames_.pop_front();
        guard.unlock();
        // The sink runs without the lock, so feed and stopStreaming are not blocked while a frame
        // is handled; timestamps start at 0 and advance by 1/30 s a frame.
        sink_(time, frame.data(), frame.size());
        time += 1.0 / 30;
        guard.lock();
        ++finished_;
        changed_.notify_all();
    }
}

void FakeClock::sleepFor(std::chrono::milliseconds duration)
{
    // Nothing sleeps; the requested duration is only logged in milliseconds.
    log_.add("sleep " + std::to_string(duration.count()));
}

FakePlatform::FakePlatform(EventLog& log, FakeCamera& camera, RegisterModel& registers)
    : cameras(std::vector<CameraInfo>{OtherCamera(), ScannerCamera()}), log_(log), camera_(camera),
      registers_(registers), clock_(log)
{}

std::optional<std::vector<CameraInfo>> FakePlatform::listCameras()
{
    return cameras;
}

std::unique_ptr<FrameSource> FakePlatform::openFrameSource(const CameraInfo& camera, std::string&)
{
    log_.add("source.open " + camera.devicePath);
    // Each call makes a new FakeSource, but every source drives the same FakeCamera.
    return std::make_unique<FakeSource>(log_, camera_);
}

std::unique_ptr<XuTransport> FakePlatform::openExtensionUnit(const CameraInfo& camera,
                                                             int32_t& result)
{
    log_.add("xu.open " + camera.devicePath);
    // Opening always succeeds, and each transport shares the same RegisterModel.
    result = 0;
    return std::make_unique<FakeXu>(registers_);
}

CameraInfo ScannerCamera()
{
    return {"v4l2:/dev/video2#usb#vid_0ac8&pid_ca01", "/dev/video2", "/sys/devices/usb1/1-2"};
}

CameraInfo OtherCamera()
{
    return {"v4l2:/dev/video0#usb#vid_046d&pid_0825", "/dev/video0", "/sys/devices/usb1/1-1"};
}

}  // namespace marlox::kestrin::testing
