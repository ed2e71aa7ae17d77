// Errors of the socket component: its exception, the Windows Sockets codes its events carry
// (so handlers written against those codes keep working) and its message texts.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace marlox {

/// The socket component's exception (message only).
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Windows Sockets codes the component reports.
namespace wsa {
inline constexpr int kWouldBlock = 10035;       ///< WSAEWOULDBLOCK: never an error
inline constexpr int kInProgress = 10036;       ///< WSAEINPROGRESS
inline constexpr int kNoAddress = 1110;         ///< no host name and no address to connect to
inline constexpr int kConnectionReset = 10054;  ///< WSAECONNRESET
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kHostNotFound = 11001;  ///< WSAHOST_NOT_FOUND
}  // namespace wsa

/// A failure as the component reports it: the Windows Sockets code and the system's text.
struct TSocketFault {
    int Code = 0;
    std::string Text;
};

/// The Windows Sockets code of an errno value (would-block and a connect in progress both
/// become 10035); values without a counterpart keep their errno number.
int WinSocketCode(int error) noexcept;
/// The fault of an errno value: its code and the system's message text of the condition that
/// code stands for (EPIPE: 10054 with the text of ECONNRESET).
TSocketFault FaultOfErrno(int error);
/// The fault of a getaddrinfo result (EAI_* value; EAI_SYSTEM takes errno).
TSocketFault FaultOfLookup(int result, int error);

/// "Windows socket error: %s (%d), on API '%s'".
std::string WinSocketErrorText(const TSocketFault& fault, std::string_view api);
/// "Asynchronous socket error %d".
std::string AsyncSocketErrorText(int code);

/// The component's fixed messages.
inline constexpr std::string_view kNoAddressSpecified = "No address specified";
inline constexpr std::string_view kCannotListenOnOpen = "Can't listen on an open socket";
inline constexpr std::string_view kCannotCreateSocket = "Can't create new socket";
inline constexpr std::string_view kSocketAlreadyOpen = "Socket already open";
inline constexpr std::string_view kCannotChangeWhileActive =
    "Can't change value while socket is active";

}  // namespace marlox
