// Small steps shared by the accessor's request builders (internal to services/accessor).
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "link/connection/UserConnection.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "services/common/RemoteRequest.h"

namespace marlox::detail {

/// Throws when a put fails, so that one guard covers the whole build of a request.
inline void Require(bool put)
{
    if (!put)
        throw std::runtime_error("put failed");
}

/// "<class name>-<message>" of an exception, as the dataset reads report it.
inline std::string ExceptionDetail(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return std::string(status == 0 && name ? name.get() : mangled) + "-" + e.what();
}

/// The head every accessor request starts with: the sender and target header, the task number
/// and the database id. Throws when a put fails.
inline void PutTaskHead(TVelParcel& request, const TUserConnection& connection,
                        std::string_view node, int task, std::string_view databaseId)
{
    PutRequestHeader(request, connection, node);
    Require(request.PutIntegerGoods("TaskId", task));
    Require(request.PutEncryptStringGoods("DatabaseId", databaseId));
}

/// The reply codes of an operation whose failures after the commit are two steps in a row:
/// `invalidStep` for a reply without goods, the next one for a failed commit. Owns the texts
/// that Codes() points at, so keep it alive for the call.
struct TaskReplyCodes {
    TaskReplyCodes(int task, int invalidStep)
        : invalid(TaskErrorCode(task, invalidStep)),
          communication(TaskErrorCode(task, invalidStep + 1))
    {}
    TReplyCodes Codes() const
    {
        return {.InvalidReplyCode = invalid, .CommunicationCode = communication};
    }

    std::string invalid;
    std::string communication;
};

}  // namespace marlox::detail
