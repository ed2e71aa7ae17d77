#include "AccessorTestSupport.h"

#include "link/core/LinkSettings.h"
#include "link/task/TaskFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

namespace marlox::test {

// ---- TestConnection ----------------------------------------------------------------------------

TestConnection::TestConnection()
{
    SetUserId("operator");
    SetUserPassword("secret");
    SetUserNodeId(kUserNode);
    SetUserNodeAddress("127.0.0.1");
}

void TestConnection::Pretend(bool connected, int taskPort)
{
    SetUserNodeIP("127.0.0.1");
    if (taskPort > 0)
        SetUserNodeTaskPort(taskPort);
    SetConnected(connected);
}

// ---- TestAccessor ------------------------------------------------------------------------------

bool TestAccessor::WriteSql(std::string_view sql)
{
    if (!Ready())
        return WriteNotReady(TaskErrorCode(54, 5));
    auto request = NewRequest();
    try {
        request->PutIntegerGoods("TaskId", 54);
        PutRequestHeader(*request, *UserConnection(), TargetNodeId());
        const bool put = request->PutEncryptStringGoods("DatabaseId", TargetDatabaseId()) &&
                         request->PutStringGoods("SQLCommand", sql) &&
                         request->PutBooleanGoods("HasResult", false) &&
                         request->PutIntegerGoods("CommandTimeout", TaskTimeout());
        if (!put)
            return WriteBuildFailed();
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }
    if (InMerging()) {
        QueueMergeTask(std::move(request));
        EmptyParamParcel();
        return true;
    }
    const std::string invalid = TaskErrorCode(54, 7);
    const std::string comm = TaskErrorCode(54, 8);
    return CommitAndCheck(*request, TargetNodeId(),
                          {.InvalidReplyCode = invalid, .CommunicationCode = comm});
}

void Bind(TDBAccessor& accessor, TUserConnection& connection)
{
    accessor.SetUserConnection(&connection);
    accessor.SetTargetNodeId(kUserNode);
    accessor.SetTargetDatabaseId("main");
}

// ---- Replies -----------------------------------------------------------------------------------

TVelParcel SuccessReply()
{
    TVelParcel reply{std::string_view(kDefaultTransferKey)};
    PutReplySuccess(reply);
    return reply;
}

PeerAnswer RefusalAnswer(std::string_view code, std::string_view text)
{
    TVelParcel reply{std::string_view(kDefaultTransferKey)};
    PutReplyFailure(reply, code, text);
    return ReplyAnswer(reply);
}

PeerAnswer EmptyReplyAnswer()
{
    TVelParcel empty{std::string_view(kDefaultTransferKey)};
    return ReplyAnswer(empty);
}

PeerAnswer ReplyAnswer(TVelParcel& reply)
{
    const auto image = reply.Image();
    return {PeerAnswer::Raw, BuildTaskAnswerFrame(image)};
}

// ---- LoopbackPeer ------------------------------------------------------------------------------

LoopbackPeer::LoopbackPeer(Handler handler) : fHandler(std::move(handler))
{
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fListen < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fListen, 16) != 0 ||
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fListen);
        throw std::runtime_error("cannot listen on loopback");
    }
    fPort = ntohs(addr.sin_port);
    fThread = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer()
{
    fStop = true;
    fThread.join();
    for (int fd : fClients)
        ::close(fd);
    ::close(fListen);
}

int LoopbackPeer::RequestCount() const
{
    std::lock_guard lock(fLock);
    return static_cast<int>(fImages.size());
}

TVelParcel LoopbackPeer::Request(int index) const
{
    std::lock_guard lock(fLock);
    TVelParcel parcel{std::string_view(kDefaultTransferKey)};
    const std::string& image = fImages.at(static_cast<std::size_t>(index));
    if (!parcel.LoadFromMemory(image.data(), image.size()))
        throw std::runtime_error("peer kept an unreadable request");
    return parcel;
}

void LoopbackPeer::run()
{
    std::map<int, std::string> buffers;
    while (!fStop) {
        std::vector<pollfd> fds{{fListen, POLLIN, 0}};
        for (int fd : fClients)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                fClients.push_back(fd);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int fd = fds[i].fd;
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            bool drop = n <= 0;
            if (!drop) {
                std::string& buffer = buffers[fd];
                buffer.append(chunk, static_cast<std::size_t>(n));
                TTaskFrame frame;
                std::string error;
                const auto bytes =
                    std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
                const TFrameStatus status = ReadTaskFrame(bytes, frame, error);
                if (status == TFrameStatus::Invalid) {
                    drop = true;
                } else if (status == TFrameStatus::Complete) {
                    TTaskBody body;
                    drop = !SplitTaskBody(frame.Body, body, error);
                    PeerAnswer answer{PeerAnswer::Close, {}};
                    if (!drop) {
                        const std::string image(reinterpret_cast<const char*>(body.Image.data()),
                                                body.Image.size());
                        {
                            std::lock_guard lock(fLock);
                            fImages.push_back(image);
                        }
                        TVelParcel request{std::string_view(kDefaultTransferKey)};
                        request.LoadFromMemory(image.data(), image.size());
                        answer = fHandler(request);
                    }
                    buffer.erase(0, frame.FrameLength);
                    if (answer.kind == PeerAnswer::Reply || answer.kind == PeerAnswer::Raw)
                        ::send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
                    else if (answer.kind == PeerAnswer::Close)
                        drop = true;
                    // Stall: keep the connection and say nothing.
                }
            }
            if (drop) {
                ::close(fd);
                buffers.erase(fd);
                std::erase(fClients, fd);
            }
        }
    }
}

}  // namespace marlox::test
