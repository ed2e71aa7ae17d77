#pragma once
// Turns one request body, as a port read it, into the answer body: deciphers it when it came
// enciphered, takes a proxy frame apart (handing requests for a peer node on), loads the parcel,
// reads and checks the header goods and runs the dispatch table. The answer is the reply
// parcel's image, enciphered exactly when the request was.
//
// A body that is no parcel, does not decipher or carries no valid header gets a refusal reply;
// the server never answers with anything but a reply parcel here.
#include <span>
#include <string>

#include "appserver/log/Logger.h"
#include "appserver/task/NodeDirectory.h"
#include "appserver/task/NodeForwarder.h"
#include "appserver/task/TaskDispatcher.h"

namespace marlox {

class TaskService {
public:
    /// `forwarder` may be null: requests for other nodes are then refused.
    TaskService(const TaskDispatcher& dispatcher, const NodeDirectory& nodes,
                std::string transferKey, Logger& log, NodeForwarder* forwarder = nullptr);

    /// The answer body for a request body, behind kAnswerFrameHeadSize bytes of room for the
    /// socket frame's length (see PlaceTaskAnswerFrame). `context` carries the port, peer,
    /// transport, time-out and whether the body is enciphered; the header goods and the principal
    /// are filled in here. Thread-safe: workers call it at once.
    std::string Answer(std::span<const std::uint8_t> body, TaskRequestContext& context) const;

    const std::string& TransferKey() const noexcept { return transferKey_; }

private:
    std::string Refuse(TaskRequestContext& context, std::string_view code, std::string text) const;
    std::string Encode(TVelParcel& reply, bool encipher) const;

    const TaskDispatcher& dispatcher_;
    const NodeDirectory& nodes_;
    std::string transferKey_;
    Logger& log_;
    NodeForwarder* forwarder_;
};

}  // namespace marlox
