// The body the decode-image fuzz targets share: a grey frame through one decoder's decode-image
// entry, the first text read to its end, the results freed.
#pragma once

#include "scanner/decode/DecoderApi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace marlox::kestrin::fuzzing {

// A width x height frame whose rows start with `size` bytes of `data`; the pixels the input does
// not reach are light.
inline std::vector<uint8_t> FramePixels(int32_t width, int32_t height, const uint8_t* data,
                                        size_t size)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 255);
    std::memcpy(pixels.data(), data, std::min(pixels.size(), size));
    return pixels;
}

// A grey frame read from the input. Byte 0 -> width 16..271, byte 1 -> height 16..271, the rest
// the pixels row by row (missing pixels are light).
struct GreyFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

inline std::optional<GreyFrame> ReadGreyFrame(const uint8_t* data, size_t size)
{
    if (size < 2)
        return std::nullopt;
    GreyFrame frame{16 + data[0], 16 + data[1], {}};
    frame.pixels = FramePixels(frame.width, frame.height, data + 2, size - 2);
    return frame;
}

// Runs the decoder on the frame with `options` (null for its defaults).
inline void DecodeFrame(const DecoderDescriptor& decoder, void* options, int32_t width,
                        int32_t height, std::vector<uint8_t>& pixels)
{
    void* handle = decoder.create(0);
    GrayImage image{kGrayImageTag, kPixelFormatGray8, 0, width, width, height, pixels.data()};
    DecodeResult* results = nullptr;
    int32_t count = 1;  // a decoder that gives one result at most leaves it as it is
    if (decoder.decodeImage(handle, options, &image, &results, &count) >= 0 && results != nullptr) {
        volatile size_t length = std::strlen(reinterpret_cast<const char*>(results[0].text));
        (void)length;
        decoder.freeResults(results, count);
    }
    decoder.destroy(handle);
}

}  // namespace marlox::kestrin::fuzzing
