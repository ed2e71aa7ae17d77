/*
 * Takes the requests out of the bytes a client sent on its message connection and sorts each one
 * as a keep-alive heartbeat or something else. It also turns a parcel that is pushed to a client
 * into the bytes of one frame.
 */
#include "appserver/message/MessageRequests.h"

#include <exception>

#include "link/parcel/VelParcel.h"
#include "link/task/MessageFrame.h"

namespace marlox {

bool ReadMessageRequests(TAnswerFrameReader& reader, std::string_view transferKey,
                         std::vector<MessageRequestKind>& out, std::string& error)
{
    // Runs until the reader holds no whole frame. NeedMore returns true with what was read so far,
    // so a frame that is only partly received waits for more bytes.
    for (;;) {
        const TFrameStatus status = reader.Check(error);
        if (status == TFrameStatus::NeedMore)
            return true;
        if (status == TFrameStatus::Invalid)
            return false;
        const std::string frame = reader.TakeFrame();
        TVelParcel request(transferKey);
        if (!request.LoadFromMemory(frame.data(), frame.size()) || request.GoodsCount() == 0) {
            error = "the frame is no parcel with goods";
            return false;
        }
        bool heartbeat = false;
        // A goods that is missing or of another type throws. Such a parcel is still a valid
        // request; it is only not a heartbeat.
        try {
            heartbeat = request.GetEncryptStringGoods("SystemFlag") == kMessageRequestFlag &&
                        request.GetIntegerGoods("RequestId") == kKeepAliveHeartbeatId;
        } catch (const std::exception&) {
            heartbeat = false;
        }
        out.push_back(heartbeat ? MessageRequestKind::Heartbeat : MessageRequestKind::Other);
    }
}

std::string PushFrame(TVelParcel& parcel)
{
    const std::uint8_t* frame = parcel.GetDataAddress2();
    if (frame == nullptr)
        return {};
    return {reinterpret_cast<const char*>(frame), static_cast<std::size_t>(parcel.DataLength())};
}

}  // namespace marlox
