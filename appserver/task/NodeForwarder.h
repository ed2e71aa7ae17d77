#pragma once
// Hands a request that came through this node (a proxy frame) on to the peer node it names and
// brings the peer's answer back. Connections to peers are pooled and reused.
#include <span>
#include <string>

#include "appserver/config/TaskPortSettings.h"
#include "link/net/SocketPool.h"

namespace marlox {

class NodeForwarder {
public:
    /// Time-out used when the client sent none (flag byte 0).
    static constexpr int kDefaultForwardTimeoutSeconds = 60;

    NodeForwarder();
    NodeForwarder(const NodeForwarder&) = delete;
    NodeForwarder& operator=(const NodeForwarder&) = delete;

    /// Sends `image` as a plain socket frame to the node's task port and waits up to
    /// `timeoutSeconds` for the answer. True with the answer body (as the peer sent it); false
    /// with an English text when the peer cannot be reached, stalls or answers no valid frame.
    bool Forward(const NodeEntry& node, std::span<const std::uint8_t> image, int timeoutSeconds,
                 std::string& answer, std::string& error);

    /// Closes the pooled connections (before the server stops).
    void CloseAll();

private:
    TSocketPool pool_;
};

}  // namespace marlox
