// The message port's frame reader: any bytes, fed in pieces as a connection would receive
// them, are cut into frames and requests with the shared frame reader under the unbound and the
// bound cap. Nothing may crash, read outside the input or keep more than the cap allows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "appserver/message/MessagePortServer.h"
#include "appserver/message/MessageRequests.h"
#include "link/task/TaskFrame.h"

namespace {

constexpr const char* kKey = "Fuzz-Transfer-Key-0123";

void Feed(const std::uint8_t* data, std::size_t size, std::size_t cap)
{
    marlox::TAnswerFrameReader reader(cap);
    std::vector<marlox::MessageRequestKind> requests;
    std::string error;
    // The first byte picks the piece size, so frames split anywhere.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 61;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        reader.Data().append(reinterpret_cast<const char*>(data) + at, n);
        if (!marlox::ReadMessageRequests(reader, kKey, requests, error))
            return;
        // A frame in progress never holds more than its cap and one piece.
        if (reader.Data().size() > cap + piece)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Feed(data, size, marlox::kMessageFrameBytes);
    Feed(data, size, 1u << 20);
    return 0;
}
