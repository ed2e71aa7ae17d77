#include "appserver/task/NodeForwarder.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "appserver/task/RequestMemory.h"
#include "link/core/LittleEndian.h"
#include "link/net/SocketIo.h"
#include "link/task/TaskFrame.h"

namespace marlox {
namespace {

/// The first room for an answer's body; each further growth doubles the room, up to the length
/// the peer announced, so a peer that announces much and sends little holds little.
constexpr std::size_t kFirstRoom = 64 * 1024;

// An answer's buffer, counted in the request's memory as it grows: each growth is counted before
// it is made, and the old buffer until the bytes have moved out of it. Freed with its count when
// the answer is not kept.
class CountedBuffer {
public:
    CountedBuffer(std::string& bytes, RequestMemory* memory) : bytes_(bytes), memory_(memory)
    {
        bytes_ = std::string();
    }
    ~CountedBuffer()
    {
        if (!kept_)
            Drop();
    }
    CountedBuffer(const CountedBuffer&) = delete;
    CountedBuffer& operator=(const CountedBuffer&) = delete;

    /// Room for `room` bytes in all; with nothing changed, the request memory's refusal when it
    /// does not fit (None when it does).
    RequestMemory::Refusal Grow(std::size_t room)
    {
        if (memory_)
            if (const auto why = memory_->Hold(room); why != RequestMemory::Refusal::None)
                return why;
        {
            std::string bigger;
            bigger.reserve(room);
            bigger.append(bytes_);
            bytes_.swap(bigger);
        }
        GiveBack(std::exchange(counted_, room));
        return RequestMemory::Refusal::None;
    }
    /// The request holds the answer, and what it counts, from now on.
    void Keep() noexcept { kept_ = true; }
    void Drop() noexcept
    {
        bytes_ = std::string();
        GiveBack(std::exchange(counted_, 0));
    }

private:
    void GiveBack(std::size_t bytes) noexcept
    {
        if (memory_ && bytes != 0)
            memory_->Give(bytes);
    }

    std::string& bytes_;
    RequestMemory* memory_;
    std::size_t counted_ = 0;
    bool kept_ = false;
};

}  // namespace

NodeForwarder::NodeForwarder() = default;

NodeForwarder::Outcome NodeForwarder::Forward(const NodeEntry& node,
                                              std::span<const std::uint8_t> image,
                                              int timeoutSeconds, RequestMemory* memory,
                                              std::string& answer, std::string& error)
{
    CountedBuffer buffer(answer, memory);
    if (timeoutSeconds <= 0)
        timeoutSeconds = kDefaultForwardTimeoutSeconds;
    const std::string where =
        node.id + " (" + node.address + ":" + std::to_string(node.taskPort) + ")";
    TSocketHandle socket = pool_.AllocSocket(node.address, node.taskPort, timeoutSeconds);
    if (socket == kNoSocket) {
        error = "cannot connect to node " + where;
        return Outcome::Failed;
    }
    const Deadline deadline = Deadline::After(std::chrono::seconds(timeoutSeconds));
    const std::string frame = BuildPlainTaskFrame(image, timeoutSeconds);
    if (IoResult sent = SendAll(socket, frame, deadline); !sent) {
        pool_.FreeAndCloseSocket(socket);
        error = "sending to node " + where + " failed: " + std::string(IoStatusName(sent.status));
        return Outcome::Failed;
    }
    // The frame is read exactly: its length field, then as many bytes as it announces, into room
    // that grows ahead of them. Nothing beyond the frame is read.
    std::size_t whole = 0;  // the frame's bytes, once its length field has come
    for (;;) {
        if (whole == 0 && answer.size() == kAnswerFrameHeadSize) {
            const std::int32_t length =
                ReadLE<std::int32_t>(reinterpret_cast<const std::uint8_t*>(answer.data()));
            if (length < 1 || static_cast<std::size_t>(length) > kMaxTaskAnswerLength) {
                pool_.FreeAndCloseSocket(socket);
                error = "node " + where + " answered no valid frame: Invalid response data " +
                        "length: " + std::to_string(length);
                return Outcome::Failed;
            }
            whole = kAnswerFrameHeadSize + static_cast<std::size_t>(length);
        }
        const std::size_t wanted = whole == 0 ? kAnswerFrameHeadSize : whole;
        if (answer.size() == wanted)
            break;
        if (answer.size() == answer.capacity()) {
            const auto why = buffer.Grow(std::min(
                wanted, std::max(kAnswerFrameHeadSize + kFirstRoom, 2 * answer.capacity())));
            if (why != RequestMemory::Refusal::None) {
                pool_.FreeAndCloseMe(socket);
                error = "the answer of node " + where + " passes the in-flight budget after " +
                        std::to_string(answer.size()) + " of " + std::to_string(whole) + " bytes";
                return why == RequestMemory::Refusal::NeverFits ? Outcome::NeverFits
                                                                : Outcome::OverBudget;
            }
        }
        const std::size_t room = std::min(wanted, answer.capacity()) - answer.size();
        if (IoResult got = ReceiveAvailable(socket, answer, deadline, {}, room); !got) {
            pool_.FreeAndCloseSocket(socket);
            error = "no answer from node " + where + ": " + std::string(IoStatusName(got.status));
            return Outcome::Failed;
        }
    }
    // Bytes beyond the announced length would corrupt the next exchange on this socket.
    char next = 0;
    const ssize_t peeked = ::recv(socket, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        pool_.FreeSocket(socket);
    else
        pool_.FreeAndCloseMe(socket);
    buffer.Keep();
    return Outcome::Answered;
}

void NodeForwarder::CloseAll()
{
    pool_.FreeAndCloseAll();
}

}  // namespace marlox
