#pragma once
// The requests a client sends on its keep-alive message connection, taken out of the bytes it
// sent with the shared frame reader. Pure: no sockets.
#include <string>
#include <string_view>
#include <vector>

#include "link/task/TaskFrame.h"

namespace marlox {

class TVelParcel;

enum class MessageRequestKind {
    Heartbeat,  ///< "Message_Request" with "RequestId" 9999
    Other,      ///< a parcel this server does not act on
};

/// Takes every complete frame out of `reader`'s data. False with the reason when the stream is
/// bad: a length below 1 or above the reader's cap, or a frame that is no parcel with goods;
/// the connection is then not to be read further. Frames read before a bad one stay in `out`.
bool ReadMessageRequests(TAnswerFrameReader& reader, std::string_view transferKey,
                         std::vector<MessageRequestKind>& out, std::string& error);

/// The frame of a pushed parcel: Int32 L and the image. Empty when the parcel yields no image.
std::string PushFrame(TVelParcel& parcel);

}  // namespace marlox
