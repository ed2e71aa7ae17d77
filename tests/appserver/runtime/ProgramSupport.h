#pragma once
// Requests to marlox-appserver run as a child process (tests/support/AppServerRun.h): the
// administrator's credentials in every request's header, plain socket frames.
#include <optional>
#include <string>
#include <string_view>

#include "link/core/LinkSettings.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskFrame.h"
#include "link/task/TaskNumbers.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/AppServerRun.h"

namespace marlox::test {

/// A request of `taskId` under the administrator of `run`, on its database.
inline TVelParcel AdminRequest(const AppServerRun& run, std::int32_t taskId)
{
    TVelParcel p(kDefaultTransferKey);
    PutRequestHeaderGoods(p, kDefaultTransferKey, run.Options().adminId,
                          run.Options().adminPassword, 0, false);
    p.PutIntegerGoods("TaskId", taskId);
    p.PutEncryptStringGoods("DatabaseId", run.Options().databaseId);
    return p;
}

/// Task 54 with a result: the statement's first value.
inline TVelParcel ExecuteSqlRequest(const AppServerRun& run, std::string_view sql)
{
    TVelParcel p = AdminRequest(run, tasks::kExecuteSql);
    p.PutStringGoods("SqlCommand", sql);
    p.PutBooleanGoods("HasResult", true);
    return p;
}

/// The plain socket frame of a request.
inline std::string FrameOf(TVelParcel& request, int timeoutSeconds = 60)
{
    const auto image = request.Image();
    return BuildPlainTaskFrame(image, timeoutSeconds);
}

/// Sends a request on `client` and reads its reply; nothing when the server closed instead.
inline std::optional<TReplyEnvelope> Ask(Client& client, TVelParcel& request)
{
    if (!client.Send(FrameOf(request)))
        return std::nullopt;
    const auto body = client.ReadAnswer();
    if (!body)
        return std::nullopt;
    TVelParcel reply(kDefaultTransferKey);
    if (!reply.LoadFromString(*body))
        return std::nullopt;
    TReplyEnvelope envelope;
    ReadReplyEnvelope(reply, envelope);
    return envelope;
}

}  // namespace marlox::test
