// Received task-port bytes in every reader: the server's request frame and HTTP head readers
// with the body split, and the client's answer readers fed in pieces. The first input byte
// picks the piece size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskFrame.h"

using namespace marlox;

namespace {

// Small caps keep the fuzzer from asking for huge buffers.
constexpr std::size_t kCap = 1 << 16;

template <class Reader>
void FeedInPieces(Reader& reader, std::span<const std::uint8_t> bytes, std::size_t piece)
{
    std::string error;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto n = std::min(piece, bytes.size() - at);
        reader.Data().append(reinterpret_cast<const char*>(bytes.data() + at), n);
        const TFrameStatus status = reader.Check(error);
        if (status == TFrameStatus::Invalid)
            return;
        if (status == TFrameStatus::Complete) {
            const std::string body = reader.TakeBody();
            if (body.size() > kCap)
                std::abort();
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    std::string error;

    // Server: request frames back to back, each body split.
    std::span<const std::uint8_t> rest = bytes;
    TTaskFrame frame;
    while (ReadTaskFrame(rest, frame, error, kCap) == TFrameStatus::Complete) {
        if (frame.FrameLength > rest.size() ||
            frame.Body.size() + kTaskFrameHeadSize != frame.FrameLength)
            std::abort();
        TTaskBody body;
        if (SplitTaskBody(frame.Body, body, error) && body.Image.size() > frame.Body.size())
            std::abort();
        rest = rest.subspan(frame.FrameLength);
    }

    // Server: an HTTP request head.
    THttpTaskRequest request;
    if (ReadHttpTaskRequestHead(bytes, request, error, kCap) == TFrameStatus::Complete &&
        (request.HeadLength > bytes.size() || request.ContentLength < 0 ||
         static_cast<std::size_t>(request.ContentLength) > kCap))
        std::abort();

    // Client: answers arriving in pieces.
    TAnswerFrameReader answer(kCap);
    FeedInPieces(answer, bytes, piece);
    THttpAnswerReader http(kCap);
    FeedInPieces(http, bytes, piece);
    return 0;
}
