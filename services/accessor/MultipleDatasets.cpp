// Several result sets read in one request (task 124) and several datasets written in one
// request (task 125).
#include "link/connection/UserConnection.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "services/accessor/CallSupport.h"
#include "services/accessor/DBAccessor.h"

namespace marlox {

using detail::Require;

namespace {

constexpr int kTaskReadMultiple = 124;
constexpr int kTaskWriteMultiple = 125;
/// Both report not ready under task 124's code.
constexpr std::string_view kMultipleNotReadyCode = "0212405";

}  // namespace

bool TDBAccessor::ReadMultipleDatasets(const TStringList& BatchSQL, bool UseFDMem)
{
    constexpr int task = kTaskReadMultiple;
    if (!Ready() || BatchSQL.empty()) {
        SetError(kMultipleNotReadyCode, kNotReadyText);
        return false;
    }
    ClearResultDatasets();
    TUserConnection& conn = *UserConnection();
    std::string node;
    std::string database;
    GetTargetId(node, database, false);

    auto request = NewRequest();
    try {
        Require(request->PutIntegerGoods("TaskId", task));
        PutRequestHeader(*request, conn, node);
        Require(request->PutEncryptStringGoods("DatabaseId", database));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(request->PutStringGoods("SqlCommandList", ListText(BatchSQL)));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutBooleanGoods("UseFDMem", UseFDMem));
    } catch (const std::exception&) {
        return false;
    }
    if (!CommitAndCheck(*request, node, detail::TaskReplyCodes(task, 7).Codes()))
        return false;

    const int count = request->GetIntegerGoods("DatasetCount");
    for (int i = 1; i <= count; ++i) {
        const std::string goods = "Dataset_" + std::to_string(i);
        TMemoryStream kept;
        if (!request->GoodsExists(goods) || !request->GetStreamGoods(goods, kept) ||
            kept.Size() == 0) {
            ClearResultDatasets();
            SetError(TaskErrorCode(task, 12), kDecompressDatasetText);
            return false;
        }
        RDSS.push_back(std::move(kept));
    }
    return true;
}

bool TDBAccessor::ReadMultipleDatasets(bool UseFDMem)
{
    return ReadMultipleDatasets(SplitLines(ListText(SQL())), UseFDMem);
}

bool TDBAccessor::AddWriteDataset(std::string_view TableName, std::string_view ClearSql,
                                  const TClientDataSet& aCds)
{
    TMemoryStream packed;
    return CdsToZipStream(aCds, packed) && addWriteDataset(TableName, ClearSql, packed);
}

bool TDBAccessor::AddWriteDataset(std::string_view TableName, std::string_view ClearSql,
                                  const TFDMemTable& aFDMem)
{
    TMemoryStream packed;
    return FDMemToZipStream(aFDMem, packed) && addWriteDataset(TableName, ClearSql, packed);
}

bool TDBAccessor::addWriteDataset(std::string_view tableName, std::string_view clearSql,
                                  const TMemoryStream& packed)
{
    try {
        TVelParcel parcel;
        if (!parcel.PutStringGoods("TableName", tableName) ||
            !parcel.PutStringGoods("ClearSQL", clearSql) ||
            !parcel.PutStreamGoods("DatasetBody", packed))
            return false;
        TMemoryStream image;
        if (!parcel.SaveToStream(image))
            return false;
        WDSS.push_back(std::move(image));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDBAccessor::WriteMultipleDatasets(bool UseFDMem)
{
    constexpr int task = kTaskWriteMultiple;
    if (!Ready() || WDSS.empty())
        return WriteNotReady(kMultipleNotReadyCode);
    TUserConnection& conn = *UserConnection();
    const std::string node = TargetNodeId();

    auto request = NewRequest();
    try {
        PutRequestHeader(*request, conn, node);
        Require(request->PutIntegerGoods("TaskId", task));
        Require(request->PutEncryptStringGoods("DatabaseId", TargetDatabaseId()));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(request->PutIntegerGoods("DatasetCount", static_cast<int>(WDSS.size())));
        for (std::size_t i = 0; i < WDSS.size(); ++i)
            Require(request->PutStreamGoods("DatasetParcel_" + std::to_string(i), WDSS[i]));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutBooleanGoods("UseFDMem", UseFDMem));
    } catch (const std::exception&) {
        return WriteBuildFailed(kCreateRequestText);
    }
    if (InMerging()) {
        QueueMergeTask(std::move(request));
        return true;
    }
    if (!CommitAndCheck(*request, node, detail::TaskReplyCodes(task, 7).Codes()))
        return false;
    SetError({}, {});
    ClearWriteDatasets();
    return true;
}

}  // namespace marlox
