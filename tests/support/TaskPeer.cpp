/*
 * Test-side task-port helpers over loopback. The frame readers append incoming bytes to a buffer
 * owned by the caller and return one whole frame, leaving any following bytes there for the next
 * call. LoopbackPeer calls Serve on its own threads, once per connection. TaskPortPeer records
 * each request image under mutex_ and answers it through the test's handler. SilentTaskPort reads
 * only the first frame of each connection, records its TaskId by acceptance index, and then never
 * answers. The test thread reads both peers' records under the same mutex.
 */
#include "tests/support/TaskPeer.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>

#include "link/core/LinkSettings.h"
#include "link/net/SocketIo.h"
#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskFrame.h"

namespace marlox::test {

std::optional<std::string> ReadRequestFrame(int fd, std::string& pending)
{
    // One deadline covers the whole frame, not each read: 5 s in total.
    const Deadline deadline = Deadline::After(std::chrono::seconds(5));
    for (;;) {
        TTaskFrame frame;
        std::string error;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
        // Neither Complete nor Invalid means the buffer holds only part of a frame, so more bytes
        // are received.
        const TFrameStatus status = ReadTaskFrame(bytes, frame, error);
        if (status == TFrameStatus::Complete) {
            // FrameLength covers both head and body; bytes past it, such as a pipelined next
            // request, stay in pending.
            std::string whole = pending.substr(0, frame.FrameLength);
            pending.erase(0, frame.FrameLength);
            return whole;
        }
        if (status == TFrameStatus::Invalid || !ReceiveAvailable(fd, pending, deadline))
            return std::nullopt;
    }
}

std::optional<std::string> ReadHttpRequest(int fd, std::string& pending)
{
    const Deadline deadline = Deadline::After(std::chrono::seconds(5));
    for (;;) {
        THttpTaskRequest head;
        std::string error;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
        const TFrameStatus status = ReadHttpTaskRequestHead(bytes, head, error);
        // A complete head is not enough: the loop waits for the whole body too. For example,
        // HeadLength 120 and ContentLength 30 need 150 buffered bytes.
        if (status == TFrameStatus::Complete &&
            pending.size() >= head.HeadLength + head.ContentLength) {
            std::string whole = pending.substr(0, head.HeadLength + head.ContentLength);
            pending.erase(0, whole.size());
            return whole;
        }
        if (status == TFrameStatus::Invalid || !ReceiveAvailable(fd, pending, deadline))
            return std::nullopt;
    }
}

void SendBytes(int fd, std::string_view bytes)
{
    SendAll(fd, bytes, Deadline::After(std::chrono::seconds(5)));
}

void WaitForClose(int fd)
{
    std::string sink;
    const Deadline deadline = Deadline::After(std::chrono::seconds(30));
    while (!deadline.Expired()) {
        // Received data is thrown away; any status other than Ok (closed, timed out, failed) ends
        // the wait.
        const IoResult r = ReceiveAvailable(fd, sink, deadline);
        if (r.status != IoStatus::Ok)
            return;
    }
}

TaskPortPeer::TaskPortPeer(Handler handler)
    : handler_(std::move(handler)), peer_([this](int fd) { Serve(fd); })
{}

int TaskPortPeer::RequestCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(images_.size());
}

TVelParcel TaskPortPeer::Request(int index) const
{
    std::lock_guard lock(mutex_);
    TVelParcel parcel{std::string_view(kDefaultTransferKey)};
    // at() throws std::out_of_range for an index not yet read; a negative index converts to a huge
    // size_t and throws too.
    const std::string& image = images_.at(static_cast<std::size_t>(index));
    if (!parcel.LoadFromMemory(image.data(), image.size()))
        throw std::runtime_error("peer kept an unreadable request");
    return parcel;
}

void TaskPortPeer::Serve(int fd)
{
    std::string pending;
    // A pooled client connection may stay idle between requests: wait for the next frame until
    // the client closes or the peer stops.
    while (!peer_.Stopping()) {
        TTaskFrame frame;
        std::string error;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
        const TFrameStatus status = ReadTaskFrame(bytes, frame, error);
        if (status == TFrameStatus::Invalid)
            return;
        if (status != TFrameStatus::Complete) {
            // Short 100 ms slices make the loop check Stopping() at least that often while the
            // connection is idle; a timeout just loops again.
            const IoResult r =
                ReceiveAvailable(fd, pending, Deadline::After(std::chrono::milliseconds(100)));
            if (r.status != IoStatus::Ok && r.status != IoStatus::TimedOut)
                return;
            continue;
        }
        TTaskBody body;
        if (!SplitTaskBody(frame.Body, body, error))
            return;
        const std::string image(reinterpret_cast<const char*>(body.Image.data()),
                                body.Image.size());
        // The frame is erased only after its body splits; a body that does not split ends the
        // connection without being recorded.
        pending.erase(0, frame.FrameLength);
        {
            std::lock_guard lock(mutex_);
            // The image is recorded before the handler runs, so RequestCount also counts requests
            // answered with Close or Stall.
            images_.push_back(image);
        }
        TVelParcel request{std::string_view(kDefaultTransferKey)};
        request.LoadFromMemory(image.data(), image.size());
        const PeerAnswer answer = handler_(request);
        // Reply and Raw are sent the same way, as answer.bytes unchanged. Close returns at once,
        // while Stall first waits for the client to close.
        switch (answer.kind) {
        case PeerAnswer::Reply:
        case PeerAnswer::Raw:
            SendBytes(fd, answer.bytes);
            break;
        case PeerAnswer::Close:
            return;
        case PeerAnswer::Stall:
            WaitForClose(fd);
            return;
        }
    }
}

SilentTaskPort::SilentTaskPort() : peer_([this](int fd, int index) { Serve(fd, index); }) {}

bool SilentTaskPort::AllRead() const
{
    std::lock_guard lock(mutex_);
    // Serve writes an entry for each connection once its first frame has been read or found
    // missing, so entries can lag behind accepted connections.
    return static_cast<int>(tasks_.size()) >= peer_.Connections();
}

int SilentTaskPort::RequestsBesides(int task, int accepted) const
{
    // Connections with no entry yet count as "besides". For example, with count 3, tasks_ {0:7,
    // 1:9} and task 7, others is 1, so the result is 2.
    const int count = std::min(accepted, peer_.Connections());
    std::lock_guard lock(mutex_);
    int others = 0;
    for (const auto& [index, read] : tasks_)
        if (index < count && read == task)
            ++others;
    return count - others;
}

void SilentTaskPort::Serve(int fd, int index)
{
    std::string pending;
    // Stays kUnread if reading, splitting or loading the frame fails, or if the parcel has no
    // TaskId.
    int task = kUnread;
    if (const auto frame = ReadRequestFrame(fd, pending)) {
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(frame->data()), frame->size());
        TTaskFrame head;
        TTaskBody body;
        std::string error;
        TVelParcel request{std::string_view(kDefaultTransferKey)};
        // The frame returned above is parsed again from its start to reach its body.
        if (ReadTaskFrame(bytes, head, error) == TFrameStatus::Complete &&
            SplitTaskBody(head.Body, body, error) &&
            request.LoadFromMemory(body.Image.data(), body.Image.size()) &&
            request.IndexOf("TaskId") >= 0)
            task = request.GetIntegerGoods("TaskId");
    }
    {
        std::lock_guard lock(mutex_);
        tasks_[index] = task;
    }
    // The request is never answered; the connection is held until the client closes it or 30 s
    // pass.
    WaitForClose(fd);
}

}  // namespace marlox::test
