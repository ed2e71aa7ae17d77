// The library's process-wide state, shared by the exports (host threads) and the frame path
// (the streaming thread).
#pragma once

#include "scanner/core/HostMessages.h"
#include "scanner/device/Platform.h"
#include "scanner/decode/FrameWrappers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace marlox::kestrin::detail {

// Size of the result store: the most recent text of at most 1999 bytes and its zero byte.
inline constexpr size_t kResultBufferSize = 2000;

using NoticeProc = void (*)(void* owner, const char* text);
using FrameDecoder = int (*)(uint8_t* pixels, int32_t width, int32_t height, char** text);

// The frame path's decoders, in the order it runs them.
struct FrameDecoders {
    FrameDecoder barcode = DecodeBarcodeFrame;
    FrameDecoder qr = DecodeQrFrame;
    FrameDecoder hanXin = DecodeHanXinFrame;
    FrameDecoder dataMatrix = DecodeDataMatrixFrame;
};

// A notice or a sent message held back until the device lock is free again, so that the host may
// call the library from inside it.
struct HostCall {
    void* window;      // owner of a notice, or the window of a message
    const char* text;  // notice text (a literal), or null for a message
    uint32_t message;  // message number when text is null
};

struct LibraryState {
    // Host window given by GetAppHandle; passed back with every message and notice.
    std::atomic<void*> hostWindow{nullptr};
    // Decoder enable words (0..255, 0 off), read by the frame path at each frame.
    std::atomic<int32_t> barcodeEnable{0};
    std::atomic<int32_t> qrEnable{0};
    std::atomic<int32_t> hanXinEnable{0};
    std::atomic<int32_t> dataMatrixEnable{0};
    // Milliseconds the beeper sounds after a decode.
    std::atomic<int32_t> beepTime{0};
    // Milliseconds the frame path pauses after a Han Xin or DataMatrix decode.
    std::atomic<int32_t> decodeTime{0};

    // The result lock and everything it guards.
    std::mutex resultLock;
    bool resultFlag = false;
    int32_t resultLength = 0;
    // Whether a capture object exists; the result buffer lives and dies with it.
    bool captureExists = false;
    std::array<char, kResultBufferSize> resultBuffer{};

    HostMessages messages;
    std::atomic<NoticeProc> noticeProc{nullptr};
    // Replaced only while no capture object exists.
    FrameDecoders decoders;
    // Replaced only while no capture object exists.
    std::unique_ptr<DevicePlatform> platform = MakeLinuxPlatform();

    // Shows a notice owned by `owner` (null for none): the host's notice procedure, else stderr.
    void notice(void* owner, const char* text);
    // Makes the held-back calls in order.
    void run(const std::vector<HostCall>& calls);
};

}  // namespace marlox::kestrin::detail
