// A stream of camera frames, delivered to a sink on the source's own streaming thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace marlox::kestrin {

// Frame layout the sink receives: packed YUYV (Y0 U Y1 V), two bytes per pixel.
struct FrameFormat {
    int32_t width = 0;
    int32_t height = 0;
};

// Called once per frame with the frame's time stamp in seconds, its bytes and their number.
using FrameSink = std::function<void(double sampleTime, const uint8_t* bytes, size_t length)>;

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Asks for packed YUYV frames of the given size; the device may connect with another size.
    // Returns true when the request was taken.
    virtual bool requestFormat(int32_t width, int32_t height) = 0;
    // Prepares streaming in YUYV and reports the connected size. Returns 0, or a negative errno with
    // an English text in `error`.
    virtual int32_t prepare(FrameFormat& connected, std::string& error) = 0;
    // Starts the streaming thread, which calls `sink` for every frame until stop().
    // Returns 0, or a negative errno with an English text in `error`.
    virtual int32_t start(FrameSink sink, std::string& error) = 0;
    // Stops streaming; once it returns no sink call is running or will run. Safe to call twice.
    virtual void stop() = 0;
};

}  // namespace marlox::kestrin
