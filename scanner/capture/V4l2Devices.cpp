/*
 * Finds V4L2 cameras and streams YUYV frames from one of them. ListV4l2Cameras scans a class
 * folder for videoN nodes in numeric order, keeps those that can capture and stream, and adds the
 * USB vendor and product ids to the display name when it finds them. OpenV4l2FrameSource opens a
 * node through libv4l2 and wraps it in V4l2FrameSource. On that object, requestFormat may come
 * first, then prepare maps and queues the buffers, and start runs a thread that dequeues each
 * frame, hands it to the sink and requeues it. stop wakes the thread through an eventfd, joins it
 * and turns streaming off; the destructor then unmaps the buffers and closes the descriptor.
 */
#include "scanner/capture/V4l2Devices.h"

#include "scanner/device/UniqueFd.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace marlox::kestrin {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBufferCount = 4;
// How long the streaming thread waits for a frame before it looks at the stop signal again.
constexpr int kPollMs = 500;

// Repeats the call while a signal interrupts it, so EINTR never reaches callers.
int Xioctl(int fd, unsigned long request, void* arg)
{
    int rc;
    do {
        rc = v4l2_ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Returns an empty string when the file cannot be opened or is empty.
std::string ReadFirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Number N of "videoN", or -1.
int VideoIndex(const std::string& name)
{
    // A bare "video" or any non-digit gives -1, so "video12" gives 12 and "video1a" gives -1. The
    // limit is tested before each multiplication, so the index cannot overflow.
    if (name.rfind("video", 0) != 0 || name.size() == 5)
        return -1;
    int index = 0;
    for (char c : name.substr(5)) {
        if (c < '0' || c > '9' || index > 100000)
            return -1;
        index = index * 10 + (c - '0');
    }
    return index;
}

bool CanCaptureAndStream(const std::string& devicePath)
{
    // Uses plain open and ioctl only to query capabilities; the descriptor closes when fd leaves
    // scope.
    detail::UniqueFd fd(::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    v4l2_capability cap{};
    if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0)
        return false;
    // device_caps describes this node when the driver fills it in; otherwise capabilities is used,
    // which can cover the whole device.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

class V4l2FrameSource final : public FrameSource {
public:
    explicit V4l2FrameSource(int fd) : fd_(fd) {}
    ~V4l2FrameSource() override
    {
        stop();
        unmapBuffers();
        if (fd_ >= 0)
            v4l2_close(fd_);
    }

    bool requestFormat(int32_t width, int32_t height) override
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<uint32_t>(width);
        fmt.fmt.pix.height = static_cast<uint32_t>(height);
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // The driver may adjust the size, and prepare reads back what it chose. The result of the
        // frame-rate request is ignored.
        if (Xioctl(fd_, VIDIOC_S_FMT, &fmt) < 0)
            return false;
        // 30 frames a second when the driver lets us choose.
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = {1, 30};
        Xioctl(fd_, VIDIOC_S_PARM, &parm);
        return true;
    }

    int32_t prepare(FrameFormat& connected, std::string& error) override
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_G_FMT, &fmt) < 0)
            return fail(error, "Could not read the connected media type");
        // Only YUYV with each side between 1 and 8192 pixels is accepted.
        if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || fmt.fmt.pix.width == 0 ||
            fmt.fmt.pix.height == 0 || fmt.fmt.pix.width > 8192 || fmt.fmt.pix.height > 8192) {
            error = "Can't build the graph";
            return -EINVAL;
        }
        width_ = fmt.fmt.pix.width;
        height_ = fmt.fmt.pix.height;
        // bytesperline may be zero or padded, so it is at least two bytes per pixel; 640 wide
        // gives 1280.
        bytesPerLine_ = std::max(fmt.fmt.pix.bytesperline, width_ * 2);

        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may grant fewer buffers than kBufferCount, so the loop uses req.count.
        if (Xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count == 0)
            return fail(error, "Can't build the graph");
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (Xioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0)
                return fail(error, "Can't build the graph");
            void* start = v4l2_mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                    buf.m.offset);
            if (start == MAP_FAILED)
                return fail(error, "Can't build the graph");
            buffers_.push_back({static_cast<uint8_t*>(start), buf.length});
            // Each buffer is queued right after mapping, so all of them are with the driver when
            // streaming starts.
            if (Xioctl(fd_, VIDIOC_QBUF, &buf) < 0)
                return fail(error, "Can't build the graph");
        }
        // Space for tightly packed rows, used only when the driver pads its rows.
        packed_.resize(size_t{width_} * height_ * 2);
        connected = {static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
        return 0;
    }

    int32_t start(FrameSink sink, std::string& error) override
    {
        // A non-blocking eventfd lets stop wake poll at once instead of after up to kPollMs.
        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_)
            return fail(error, "Could not run graph");
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_STREAMON, &type) < 0)
            return fail(error, "Could not run graph");
        // Set before the thread starts, so stop turns streaming off even if the thread has already
        // returned on an error.
        streaming_ = true;
        thread_ =
            std::jthread([this, sink = std::move(sink)](std::stop_token stop) { run(stop, sink); });
        return 0;
    }

    void stop() override
    {
        if (thread_.joinable()) {
            // The wake is written after request_stop, so the woken thread sees the stop at its
            // loop test. STREAMOFF follows the join, so no dequeue runs against a stopped stream.
            thread_.request_stop();
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
            thread_.join();
        }
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Xioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
    }

private:
    struct Mapped {
        uint8_t* start;
        size_t length;
    };

    int32_t fail(std::string& error, const char* text)
    {
        // errno is read before error is assigned, because the assignment may allocate and change
        // errno. A zero errno becomes -EIO.
        int32_t code = errno != 0 ? -errno : -EIO;
        error = text;
        return code;
    }

    void unmapBuffers()
    {
        for (auto& b : buffers_)
            v4l2_munmap(b.start, b.length);
        buffers_.clear();
    }

    void run(std::stop_token stop, const FrameSink& sink)
    {
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            int rc = ::poll(fds, 2, kPollMs);
            if (rc < 0 && errno != EINTR)
                return;
            // A timeout, an interrupted poll, or a wake without a frame loops back to the stop
            // test.
            if (rc <= 0 || !(fds[0].revents & POLLIN))
                continue;
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (Xioctl(fd_, VIDIOC_DQBUF, &buf) < 0) {
                // With the non-blocking descriptor, EAGAIN means no frame was ready after all; any
                // other error ends the thread.
                if (errno == EAGAIN)
                    continue;
                return;
            }
            if (buf.index < buffers_.size()) {
                const Mapped& m = buffers_[buf.index];
                // bytesused is clamped to the mapped length, so the sink never reads past the
                // mapping.
                size_t used = std::min<size_t>(buf.bytesused, m.length);
                // Seconds as a double; 12 s and 500000 us give 12.5.
                double time =
                    static_cast<double>(buf.timestamp.tv_sec) + buf.timestamp.tv_usec / 1e6;
                sink(time, framePointer(m.start, used), frameLength(used));
            }
            // Requeued even when the index is out of range, so the driver gets the buffer back.
            Xioctl(fd_, VIDIOC_QBUF, &buf);
        }
    }

    // Rows padded beyond width * 2 bytes are packed so the sink sees tight YUYV rows.
    const uint8_t* framePointer(const uint8_t* start, size_t used)
    {
        if (bytesPerLine_ == width_ * 2)
            return start;
        // Copies only the whole rows present in used. At 640 wide with 1536 bytes per line, each
        // row copies 1280 bytes; frameLength reports the same row count.
        size_t rows = std::min<size_t>(height_, used / bytesPerLine_);
        for (size_t y = 0; y < rows; ++y)
            std::memcpy(packed_.data() + y * width_ * 2, start + y * bytesPerLine_,
                        size_t{width_} * 2);
        return packed_.data();
    }

    size_t frameLength(size_t used) const
    {
        if (bytesPerLine_ == width_ * 2)
            return used;
        return std::min<size_t>(height_, used / bytesPerLine_) * width_ * 2;
    }

    int fd_;
    detail::UniqueFd wake_;
    std::vector<Mapped> buffers_;
    std::vector<uint8_t> packed_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t bytesPerLine_ = 0;
    bool streaming_ = false;
    std::jthread thread_;
};

}  // namespace

std::optional<std::vector<CameraInfo>> ListV4l2Cameras(const fs::path& classFolder)
{
    const fs::path& root = classFolder;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A missing folder means no cameras, while any other error gives nullopt.
    if (ec == std::errc::no_such_file_or_directory)
        return std::vector<CameraInfo>{};
    if (ec)
        return std::nullopt;
    std::vector<std::pair<int, std::string>> nodes;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (int index = VideoIndex(name); index >= 0)
            nodes.emplace_back(index, name);
    }
    // Pairs sort by number first, so video2 comes before video10.
    std::sort(nodes.begin(), nodes.end());

    std::vector<CameraInfo> cameras;
    for (const auto& [index, name] : nodes) {
        CameraInfo camera;
        camera.devicePath = "/dev/" + name;
        if (!CanCaptureAndStream(camera.devicePath))
            continue;
        camera.displayName = "v4l2:" + camera.devicePath;
        // device -> the USB interface; its parent is the USB device with the ids and descriptors.
        fs::path usbDevice = fs::canonical(root / name / "device", ec).parent_path();
        if (!ec && fs::exists(usbDevice / "idVendor", ec)) {
            camera.usbDevicePath = usbDevice.string();
            camera.displayName += "#usb#vid_" + ReadFirstLine(usbDevice / "idVendor") + "&pid_" +
                                  ReadFirstLine(usbDevice / "idProduct");
        }
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

std::unique_ptr<FrameSource> OpenV4l2FrameSource(const CameraInfo& camera, std::string& error)
{
    // Non-blocking, so DQBUF in the streaming thread returns EAGAIN instead of waiting. The frame
    // source takes ownership of fd.
    int fd = v4l2_open(camera.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "Could not put capture device in graph";
        return nullptr;
    }
    return std::make_unique<V4l2FrameSource>(fd);
}

}  // namespace marlox::kestrin
