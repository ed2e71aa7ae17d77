/*
 * Finds where the next request in a receive buffer begins and ends, without copying its bytes.
 * ReadTaskRequest looks at the first bytes through DetectForm, then hands the buffer either to the
 * socket frame reader or to the HTTP head reader. Either way, a complete request is returned as
 * offsets into the buffer, in TaskPortRequest. A refusal fills RequestRejection: status 0 means
 * close at once, while 400, 405 or 415 means answer over HTTP first. AnnouncedRequestLength reads
 * only the length field, so that the caller can reserve room for a whole frame before it has all
 * arrived.
 */
#include "appserver/task/RequestReader.h"

#include "link/task/HttpTaskFrame.h"
#include "link/task/TaskFrame.h"

namespace marlox {
namespace {

enum class RequestForm {
    Unknown,
    Socket,
    Http
};

// An HTTP request opens with an upper-case method and a blank; a socket frame's length field
// never does below the frame cap. Undecided while only upper-case letters have come.
RequestForm DetectForm(std::span<const std::uint8_t> bytes)
{
    // Checks at most nine bytes. The first byte that is not an upper-case letter decides the form.
    // If all nine are upper-case letters, the buffer counts as a socket frame.
    for (std::size_t i = 0; i < bytes.size() && i < 9; ++i) {
        if (bytes[i] >= 'A' && bytes[i] <= 'Z')
            continue;
        return LooksLikeHttpRequest(bytes) ? RequestForm::Http : RequestForm::Socket;
    }
    return bytes.size() >= 9 ? RequestForm::Socket : RequestForm::Unknown;
}

// Stores the refusal and returns Invalid, so that each caller can refuse in one statement.
RequestReadStatus Reject(RequestRejection& rejection, int status, const char* reason,
                         std::string text)
{
    rejection = {status, reason, std::move(text)};
    return RequestReadStatus::Invalid;
}

RequestReadStatus ReadSocketFrame(std::span<const std::uint8_t> buffer, std::size_t maxBytes,
                                  TaskPortRequest& request, RequestRejection& rejection)
{
    TTaskFrame frame;
    std::string error;
    switch (ReadTaskFrame(buffer, frame, error, maxBytes)) {
    case TFrameStatus::NeedMore:
        return RequestReadStatus::NeedMore;
    case TFrameStatus::Invalid:
        // Status 0 with an empty phrase: a bad socket frame gets no answer, and its connection
        // closes.
        return Reject(rejection, 0, "", error);
    case TFrameStatus::Complete:
        break;
    }
    request.transport = TaskTransport::Socket;
    request.enciphered = frame.Enciphered;
    request.timeoutSeconds = frame.Timeout;
    // The body's offset is the distance from the buffer's start to frame.Body's first byte.
    request.bodyOffset = static_cast<std::size_t>(frame.Body.data() - buffer.data());
    request.bodyLength = frame.Body.size();
    request.consumed = frame.FrameLength;
    return RequestReadStatus::Complete;
}

RequestReadStatus ReadHttpPost(std::span<const std::uint8_t> buffer, std::size_t maxBytes,
                               TaskPortRequest& request, RequestRejection& rejection)
{
    THttpTaskRequest head;
    std::string error;
    switch (ReadHttpTaskRequestHead(buffer, head, error, maxBytes)) {
    case TFrameStatus::NeedMore:
        return RequestReadStatus::NeedMore;
    case TFrameStatus::Invalid:
        return Reject(rejection, 400, "Bad Request", error);
    case TFrameStatus::Complete:
        break;
    }
    if (head.Method != "POST")
        return Reject(rejection, 405, "Method Not Allowed", "method " + head.Method);
    if (!head.TamberContent)
        return Reject(rejection, 415, "Unsupported Media Type", "not a task post");
    // The head is complete, but the body may still be arriving. For example, with HeadLength 120,
    // ContentLength 500 and 400 bytes buffered, only 280 body bytes are here, so the result is
    // NeedMore.
    const std::size_t length = static_cast<std::size_t>(head.ContentLength);
    if (buffer.size() - head.HeadLength < length)
        return RequestReadStatus::NeedMore;
    request.transport = TaskTransport::Http;
    request.enciphered = head.Packeting;
    // Without an X_Timeout header the time-out is 0, as the socket form gives when none is set.
    request.timeoutSeconds = head.HasTimeout ? head.Timeout : 0;
    request.bodyOffset = head.HeadLength;
    request.bodyLength = length;
    request.consumed = head.HeadLength + length;
    return RequestReadStatus::Complete;
}

}  // namespace

std::size_t AnnouncedRequestLength(std::span<const std::uint8_t> buffer,
                                   std::size_t maxBytes) noexcept
{
    // A head shorter than kTaskFrameHeadSize - 1 bytes, or an upper-case first byte (an HTTP
    // post), gives 0.
    if (buffer.size() < kTaskFrameHeadSize - 1 || (buffer[0] >= 'A' && buffer[0] <= 'Z'))
        return 0;
    // A little-endian 32-bit length. For example, bytes 10 27 00 00 (hex) give 10000.
    const std::size_t length =
        static_cast<std::size_t>(buffer[0]) | static_cast<std::size_t>(buffer[1]) << 8 |
        static_cast<std::size_t>(buffer[2]) << 16 | static_cast<std::size_t>(buffer[3]) << 24;
    // A length of 0, or one above maxBytes, gives 0, so the caller reserves nothing for a frame
    // that will be refused.
    return length >= 1 && length <= maxBytes ? kTaskFrameHeadSize - 1 + length : 0;
}

RequestReadStatus ReadTaskRequest(std::span<const std::uint8_t> buffer, std::size_t maxBytes,
                                  TaskPortRequest& request, RequestRejection& rejection)
{
    switch (DetectForm(buffer)) {
    case RequestForm::Unknown:
        return RequestReadStatus::NeedMore;
    case RequestForm::Socket:
        return ReadSocketFrame(buffer, maxBytes, request, rejection);
    case RequestForm::Http:
        return ReadHttpPost(buffer, maxBytes, request, rejection);
    }
    // Reached only with a value outside the three enumerators; that value is treated as
    // incomplete.
    return RequestReadStatus::NeedMore;
}

}  // namespace marlox
