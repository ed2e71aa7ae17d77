#include "link/socket/SocketErrors.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace marlox {
namespace {

struct CodePair {
    int error;
    int code;
};

// errno values and the Windows Sockets codes of the same conditions. Where several errno values
// share a code, the first one names the code's own condition (a peer that went away is a reset
// connection; a connect under way would block).
constexpr CodePair kCodes[] = {
    {EINTR, 10004},        {EBADF, 10009},       {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},      {EWOULDBLOCK, 10035},     {EINPROGRESS, 10035},
    {EALREADY, 10037},     {ENOTSOCK, 10038},    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},   {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {EPIPE, 10054},        {ENOBUFS, 10055},     {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},    {ELOOP, 10062},
    {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},   {EHOSTUNREACH, 10065},
};

}  // namespace

int WinSocketCode(int error) noexcept
{
    for (const CodePair& pair : kCodes)
        if (pair.error == error)
            return pair.code;
    return error;
}

TSocketFault FaultOfErrno(int error)
{
    // The text is the code's own, so that a code and its message always tell the same condition.
    const int code = WinSocketCode(error);
    for (const CodePair& pair : kCodes)
        if (pair.code == code)
            return {code, std::strerror(pair.error)};
    return {code, std::strerror(error)};
}

TSocketFault FaultOfLookup(int result, int error)
{
    switch (result) {
    case EAI_SYSTEM:
        return FaultOfErrno(error);
    case EAI_AGAIN:
        return {11002, ::gai_strerror(result)};
    case EAI_FAIL:
        return {11003, ::gai_strerror(result)};
    case EAI_MEMORY:
        return {10055, ::gai_strerror(result)};
    default:  // the name or service does not resolve
        return {wsa::kHostNotFound, ::gai_strerror(result)};
    }
}

std::string WinSocketErrorText(const TSocketFault& fault, std::string_view api)
{
    return "Windows socket error: " + fault.Text + " (" + std::to_string(fault.Code) +
           "), on API '" + std::string(api) + "'";
}

std::string AsyncSocketErrorText(int code)
{
    return "Asynchronous socket error " + std::to_string(code);
}

}  // namespace marlox
