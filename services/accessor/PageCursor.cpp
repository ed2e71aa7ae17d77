// The server-side paged query of the large-dataset reads: open (task 70), fetch a page
// (task 71), close (task 73). Kept apart from the rest of the accessor because only this part
// loads datasets.
#include "services/accessor/DBAccessor.h"
#include "services/common/PackedDataset.h"

#include "link/connection/UserConnection.h"
#include "link/dataset/ClientDataSet.h"
#include "link/task/TaskEnvelope.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"

#include "link/task/TaskNumbers.h"

#include <exception>

namespace marlox {

// Opens a server-side paged query and returns its ids and total row count. Success sets
// fInPageQuery, which FetchQueryPage and ClosePageQuery both require, so those calls only work
// after a successful open.
bool TDBAccessor::OpenPageQuery(std::string_view SqlCommand, int PageSize, std::string& NodeId,
                                int& QueryId, std::int64_t& QuerySessionId, int& AllRecords)
{
    constexpr int task = tasks::kOpenPageQuery;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    const auto sent = SendRequest(
        {.Task = task,
         .TaskIdFirst = true,
         .InvalidStep = 5,
         .Statement = SqlCommand,
         .ParametersStep = 4},
        [&](TGoodsWriter& goods) {
            goods.String("SQLCommand", SqlCommand);
            PutColumnOptions(goods);
            goods.Integer("PageSize", PageSize).Integer("CommandTimeout", TaskTimeout());
        });
    if (sent.Sent)
        fInPageQuery = false;  // whatever the commit did, an earlier query counts as closed now
    // NodeId is replaced only when the send named a node, and this happens even when no reply
    // follows; otherwise the caller's value is kept.
    if (!sent.Node.empty())
        NodeId = sent.Node;
    if (!sent.Reply)
        return false;

    const TVelParcel& reply = *sent.Reply;
    // The page-query mark is set again only after a reply, so an open that went out but got no
    // answer leaves the accessor outside any page query.
    fInPageQuery = true;
    QueryId = reply.GetIntegerGoods("QueryId");
    QuerySessionId = reply.GetInt64Goods("QuerySessionId");
    fPageQueryId = QueryId;
    // Only the low 32 bits of the session id are kept, read as a signed int. For example,
    // 0x100000005 is kept as 5 and 0xFFFFFFFF as -1. The caller's QuerySessionId keeps the full
    // 64-bit value.
    fPageQuerySessionId =
        static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(QuerySessionId)));
    AllRecords = reply.GetIntegerGoods("AllRecords");
    return true;
}

bool TDBAccessor::FetchQueryPage(std::string_view NodeId, int QueryId, std::int64_t QuerySessionId,
                                 int& PageNumber, TClientDataSet& Cds)
{
    return fetchPage(NodeId, QueryId, QuerySessionId, PageNumber, Cds, false);
}

bool TDBAccessor::FetchQueryPage(std::string_view NodeId, int QueryId, std::int64_t QuerySessionId,
                                 int& PageNumber, TFDMemTable& Cds)
{
    return fetchPage(NodeId, QueryId, QuerySessionId, PageNumber, Cds, true);
}

// Serves both FetchQueryPage overloads. The request goes to the node named by nodeId, normally the
// one OpenPageQuery reported, and memTable adds UseFDMem so the page is packed for a memory table.
bool TDBAccessor::fetchPage(std::string_view nodeId, int queryId, std::int64_t querySessionId,
                            int& pageNumber, TDataSetCore& dataset, bool memTable)
{
    constexpr int task = tasks::kFetchQueryPage;
    // Both the node and the page-query mark must be ready; a fetch without an open fails at step 4
    // without sending.
    if (!NodeReady(nodeId) || !fInPageQuery) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }

    const auto sent = SendRequest(
        {.Task = task, .Target = TRequestTarget::Node, .Node = nodeId, .InvalidStep = 5},
        [&](TGoodsWriter& goods) {
            goods.Integer("QueryId", queryId).Int64("QuerySessionId", querySessionId);
            PutColumnOptions(goods);
            if (memTable)
                goods.Boolean("UseFDMem", true);
            goods.Integer("CommandTimeout", TaskTimeout());
        });
    if (!sent.Reply)
        return false;

    // pageNumber is written before the page data is loaded, so it holds the reply's value even
    // when loading then fails at step 7.
    pageNumber = sent.Reply->GetIntegerGoods("PageNumber");
    const bool loaded = TryLoadPackedGoods(*sent.Reply, "PageData", dataset);
    if (!loaded)
        SetError(TaskErrorCode(task, 7), kDecompressDatasetText);
    return loaded;
}

bool TDBAccessor::ClosePageQuery(std::string_view NodeId, int QueryId, std::int64_t QuerySessionId)
{
    constexpr int task = tasks::kClosePageQuery;
    if (!NodeReady(NodeId) || !fInPageQuery) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }

    const auto sent = SendRequest(
        {.Task = task, .Target = TRequestTarget::Node, .Node = NodeId, .InvalidStep = 5},
        [&](TGoodsWriter& goods) {
            goods.Integer("QueryId", QueryId)
                .Int64("QuerySessionId", QuerySessionId)
                .Integer("CommandTimeout", TaskTimeout());
        });
    if (!sent.Reply)
        return false;
    // The mark is cleared only after a reply; a close that gets no answer leaves it set, so later
    // fetches and closes still pass the check.
    fInPageQuery = false;
    return true;
}

}  // namespace marlox
