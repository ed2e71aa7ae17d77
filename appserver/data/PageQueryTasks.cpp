// Tasks 70, 71 and 73: a query run once on the server and handed out page by page.
#include <algorithm>
#include <optional>

#include "appserver/data/CursorStore.h"
#include "appserver/data/DataPackets.h"
#include "appserver/data/DataTasks.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

std::string Owner(const DataCall& call)
{
    return call.context.principal ? call.context.principal->userId : std::string();
}

void OpenPageQuery(DataCall& call)
{
    const std::string sql = RequireString(call.request, "SQLCommand");
    const int pageSize = call.request.GetIntegerGoods("PageSize");
    if (pageSize < 1)
        throw DataError(DataStep::BadRequest, "PageSize must be at least 1.");
    // The rows go straight into page packets; only the first result set counts. Pages past
    // what the store may keep of one query are refused as such while they are built, whatever
    // else is kept or held.
    std::optional<PagePacker> packer;
    const std::size_t most =
        std::min(call.core.Settings().maxResultBytes, call.core.Cursors().MostBytes());
    // The pages count against the request's memory as they are built, ahead of their growth.
    ResultCharge charge(call.context);
    int resultSets = 0;
    ReadQuery(call, sql, [&] {
        RunSqlStreaming(
            call.Conn(), sql, call.goods.parameters.get(), call.goods.columns,
            [&](const TFieldDefs& fields) {
                if (resultSets++ == 0)
                    packer.emplace(fields, pageSize, most);
            },
            [&](std::vector<TFieldValue>&& row) {
                if (resultSets != 1)
                    return;
                StopWhenClientGone(call.context);
                packer->Add(row);
                charge.Cover(packer->Bytes());
            });
    });
    if (!packer)
        throw DataError(DataStep::BadRequest, "The statement returns no result set.");
    const std::int32_t rows = packer->Rows();
    const CursorStore::Opened opened =
        call.core.Cursors().Open(Owner(call), packer->Finish(), rows, call.context.memory.get());
    call.reply.PutIntegerGoods("QueryId", opened.queryId);
    call.reply.PutInt64Goods("QuerySessionId", opened.sessionId);
    call.reply.PutIntegerGoods("AllRecords", opened.allRecords);
}

void FetchQueryPage(DataCall& call)
{
    const CursorStore::Page page = call.core.Cursors().Fetch(
        call.request.GetIntegerGoods("QueryId"), call.request.GetInt64Goods("QuerySessionId"),
        Owner(call), PacketKindOf(call.goods), call.context.memory.get());
    call.reply.PutIntegerGoods("PageNumber", page.pageNumber);
    PutCompressedGoods(call.context, call.reply, "PageData", page.packet);
}

void ClosePageQuery(DataCall& call)
{
    call.core.Cursors().Close(call.request.GetIntegerGoods("QueryId"),
                              call.request.GetInt64Goods("QuerySessionId"), Owner(call));
}

}  // namespace

void RegisterPageQueryTasks(TaskDispatcher& dispatcher, DataCore& core)
{
    core.Register(dispatcher, tasks::kOpenPageQuery, {}, OpenPageQuery);
    core.Register(dispatcher, tasks::kFetchQueryPage, {.needsDatabase = false}, FetchQueryPage);
    core.Register(dispatcher, tasks::kClosePageQuery, {.needsDatabase = false}, ClosePageQuery);
}

}  // namespace marlox
