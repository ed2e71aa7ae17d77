// The server-side paged query of the large-dataset reads: open (task 70), fetch a page
// (task 71), close (task 73). Kept apart from the rest of the accessor because only this part
// loads datasets.
#include "services/accessor/CallSupport.h"
#include "services/accessor/DBAccessor.h"

#include "link/connection/UserConnection.h"
#include "link/dataset/ClientDataSet.h"
#include "link/task/TaskEnvelope.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"

#include <exception>
#include <stdexcept>

namespace marlox {

using detail::Require;
using detail::TaskReplyCodes;

bool TDBAccessor::OpenPageQuery(std::string_view SqlCommand, int PageSize, std::string& NodeId,
                                int& QueryId, std::int64_t& QuerySessionId, int& AllRecords)
{
    constexpr int task = kTaskOpenPageQuery;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    TUserConnection& conn = *UserConnection();

    TVelParcel request;
    std::string node;
    std::string database;
    try {
        Require(request.PutIntegerGoods("TaskId", task));
        GetTargetId(node, database, false);
        PutRequestHeader(request, conn, node);
        NodeId = node;
        Require(request.PutEncryptStringGoods("DatabaseId", database));
        Require(request.PutStringGoods("SQLCommand", SqlCommand));
        Require(request.PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request.PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(request.PutIntegerGoods("PageSize", PageSize));
        Require(request.PutIntegerGoods("CommandTimeout", TaskTimeout()));
    } catch (const std::exception&) {
        return false;  // the error pair stays as it was
    }

    bool parametersPut = false;
    try {
        parametersPut = PutStatementParameters(request, SqlCommand);
    } catch (const std::exception&) {
    }
    if (!parametersPut) {
        ParamParcel().Clear2();
        SetError(TaskErrorCode(task, 4), kZipParametersText);
        return false;
    }

    const bool processed = CommitAndCheck(request, node, TaskReplyCodes(task, 5).Codes());
    // Whatever the commit did, an earlier query counts as closed now.
    fInPageQuery = false;
    EmptyParamParcel();
    if (!processed)
        return false;

    fInPageQuery = true;
    QueryId = request.GetIntegerGoods("QueryId");
    QuerySessionId = request.GetInt64Goods("QuerySessionId");
    fPageQueryId = QueryId;
    fPageQuerySessionId =
        static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(QuerySessionId)));
    AllRecords = request.GetIntegerGoods("AllRecords");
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

bool TDBAccessor::fetchPage(std::string_view nodeId, int queryId, std::int64_t querySessionId,
                            int& pageNumber, TDataSetCore& dataset, bool memTable)
{
    constexpr int task = kTaskFetchQueryPage;
    if (!NodeReady(nodeId) || !fInPageQuery) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }

    TVelParcel request;
    try {
        PutRequestHeader(request, *UserConnection(), nodeId);
        Require(request.PutIntegerGoods("TaskId", task));
        Require(request.PutIntegerGoods("QueryId", queryId));
        Require(request.PutInt64Goods("QuerySessionId", querySessionId));
        Require(request.PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request.PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        if (memTable)
            Require(request.PutBooleanGoods("UseFDMem", true));
        Require(request.PutIntegerGoods("CommandTimeout", TaskTimeout()));
    } catch (const std::exception&) {
        return false;
    }

    if (!CommitAndCheck(request, nodeId, TaskReplyCodes(task, 5).Codes()))
        return false;

    pageNumber = request.GetIntegerGoods("PageNumber");
    bool loaded = false;
    try {
        TMemoryStream page;
        if (DecompressGoods(request, "PageData", page)) {
            page.SetPosition(0);
            dataset.LoadFromStream(page);
            loaded = dataset.Active();
        }
    } catch (const std::exception&) {
        loaded = false;
    }
    if (!loaded)
        SetError(TaskErrorCode(task, 7), kDecompressDatasetText);
    return loaded;
}

bool TDBAccessor::ClosePageQuery(std::string_view NodeId, int QueryId, std::int64_t QuerySessionId)
{
    constexpr int task = kTaskClosePageQuery;
    if (!NodeReady(NodeId) || !fInPageQuery) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }

    TVelParcel request;
    try {
        PutRequestHeader(request, *UserConnection(), NodeId);
        Require(request.PutIntegerGoods("TaskId", task));
        Require(request.PutIntegerGoods("QueryId", QueryId));
        Require(request.PutInt64Goods("QuerySessionId", QuerySessionId));
        Require(request.PutIntegerGoods("CommandTimeout", TaskTimeout()));
    } catch (const std::exception&) {
        return false;
    }

    if (!CommitAndCheck(request, NodeId, TaskReplyCodes(task, 5).Codes()))
        return false;
    fInPageQuery = false;
    return true;
}

}  // namespace marlox
