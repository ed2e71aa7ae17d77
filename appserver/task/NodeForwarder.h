#pragma once
// Hands a request that came through this node (a proxy frame) on to the peer node it names and
// brings the peer's answer back. Connections to peers are pooled and reused. The answer's memory
// counts against the request's (RequestMemory.h) as its bytes arrive, each growth of its buffer
// before it is made, so that answers still arriving from peers stay within the in-flight budget.
#include <span>
#include <string>

#include "appserver/config/TaskPortSettings.h"
#include "link/net/SocketPool.h"

namespace marlox {

class RequestMemory;

class NodeForwarder {
public:
    /// Time-out used when the client sent none (flag byte 0).
    static constexpr int kDefaultForwardTimeoutSeconds = 60;

    enum class Outcome {
        Answered,
        Failed,      ///< the peer cannot be reached, stalls or answers no valid frame
        OverBudget,  ///< the answer, as it arrived, would pass the in-flight budget
        NeverFits,   ///< ... and alone it would pass the whole budget
    };

    NodeForwarder();
    NodeForwarder(const NodeForwarder&) = delete;
    NodeForwarder& operator=(const NodeForwarder&) = delete;

    /// Sends `image` as a plain socket frame to the node's task port and waits up to
    /// `timeoutSeconds` for the answer. Answered with the peer's whole answer frame in `answer`
    /// (its length field first, then the body as the peer sent it), its buffer counted in
    /// `memory` (when given; the request holds it from then on). Otherwise `answer` is empty, what
    /// it held is given back, and `error` tells why in English.
    Outcome Forward(const NodeEntry& node, std::span<const std::uint8_t> image, int timeoutSeconds,
                    RequestMemory* memory, std::string& answer, std::string& error);

    /// Closes the pooled connections (before the server stops).
    void CloseAll();

private:
    TSocketPool pool_;
};

}  // namespace marlox
