#include "appserver/task/NodeForwarder.h"

#include <chrono>

#include "link/net/SocketIo.h"
#include "link/task/TaskFrame.h"

namespace marlox {

NodeForwarder::NodeForwarder() = default;

bool NodeForwarder::Forward(const NodeEntry& node, std::span<const std::uint8_t> image,
                            int timeoutSeconds, std::string& answer, std::string& error)
{
    if (timeoutSeconds <= 0)
        timeoutSeconds = kDefaultForwardTimeoutSeconds;
    const std::string where =
        node.id + " (" + node.address + ":" + std::to_string(node.taskPort) + ")";
    TSocketHandle socket = pool_.AllocSocket(node.address, node.taskPort, timeoutSeconds);
    if (socket == kNoSocket) {
        error = "cannot connect to node " + where;
        return false;
    }
    const Deadline deadline = Deadline::After(std::chrono::seconds(timeoutSeconds));
    const std::string frame = BuildPlainTaskFrame(image, timeoutSeconds);
    if (IoResult sent = SendAll(socket, frame, deadline); !sent) {
        pool_.FreeAndCloseSocket(socket);
        error = "sending to node " + where + " failed: " + std::string(IoStatusName(sent.status));
        return false;
    }
    TAnswerFrameReader reader;
    for (;;) {
        std::string text;
        switch (reader.Check(text)) {
        case TFrameStatus::Complete:
            // Bytes beyond the announced length would corrupt the next exchange on this socket.
            if (reader.Surplus() == 0)
                pool_.FreeSocket(socket);
            else
                pool_.FreeAndCloseMe(socket);
            answer = reader.TakeBody();
            return true;
        case TFrameStatus::Invalid:
            pool_.FreeAndCloseSocket(socket);
            error = "node " + where + " answered no valid frame: " + text;
            return false;
        case TFrameStatus::NeedMore:
            break;
        }
        if (IoResult got = ReceiveAvailable(socket, reader.Data(), deadline); !got) {
            pool_.FreeAndCloseSocket(socket);
            error = "no answer from node " + where + ": " + std::string(IoStatusName(got.status));
            return false;
        }
    }
}

void NodeForwarder::CloseAll()
{
    pool_.FreeAndCloseAll();
}

}  // namespace marlox
