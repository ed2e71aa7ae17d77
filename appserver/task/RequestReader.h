#pragma once
// Finds the next request in a connection's receive buffer: a socket frame (plain, enciphered or
// through the user node) or an HTTP task post, told apart by the first bytes. Pure: no sockets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "appserver/task/TaskDispatcher.h"

namespace marlox {

enum class RequestReadStatus {
    NeedMore,  ///< not complete yet
    Complete,  ///< a whole request starts the buffer
    Invalid,   ///< the bytes never form a request: answer `Rejection` (HTTP) and close
};

/// Where a complete request lies in the buffer and how it came.
struct TaskPortRequest {
    TaskTransport transport =
        TaskTransport::Socket;   ///< Socket or Http (proxy is seen in the body)
    bool enciphered = false;     ///< flag bit 7, or "X_Packeting: Yes"
    int timeoutSeconds = 0;      ///< flag bits 0-6, or "X_Timeout"; 0 when not given
    std::size_t bodyOffset = 0;  ///< the body's first byte
    std::size_t bodyLength = 0;  ///< the body's length
    std::size_t consumed = 0;    ///< bytes of the whole request; the next one follows
};

/// Why a buffer was refused.
struct RequestRejection {
    int httpStatus = 0;  ///< HTTP status to answer before closing; 0: close at once
    std::string reason;  ///< its reason phrase
    std::string text;    ///< what was wrong, for the log
};

/// The whole length of the socket frame that starts `buffer`, once its length field has come and
/// is at most `maxBytes`; 0 otherwise (HTTP posts, a head still missing, a length refused).
std::size_t AnnouncedRequestLength(std::span<const std::uint8_t> buffer,
                                   std::size_t maxBytes) noexcept;

/// Reads the request at the start of `buffer`. A socket frame's length above `maxBytes` or below
/// 1 is Invalid; an HTTP post must be "POST" with a Content-Length of at most `maxBytes` and a
/// task content type ("application/tamber" or "application/tamber_nr"), else Invalid with the
/// status to answer (400, 405 or 415).
RequestReadStatus ReadTaskRequest(std::span<const std::uint8_t> buffer, std::size_t maxBytes,
                                  TaskPortRequest& request, RequestRejection& rejection);

}  // namespace marlox
