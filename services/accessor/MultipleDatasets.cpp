// Several result sets read in one request (task 124) and several datasets written in one
// request (task 125).
#include "link/connection/UserConnection.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "services/accessor/DBAccessor.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

namespace {

/// Both report not ready under task 124's code.
constexpr std::string_view kMultipleNotReadyCode = "0212405";

}  // namespace

// Runs every statement of BatchSQL in one request and keeps the returned datasets in RDSS, in
// reply order. An empty list is treated like an accessor that is not ready: it fails under the
// shared code before anything is sent.
bool TDBAccessor::ReadMultipleDatasets(const TStringList& BatchSQL, bool UseFDMem)
{
    constexpr int task = tasks::kReadMultipleDatasets;
    if (!Ready() || BatchSQL.empty()) {
        SetError(kMultipleNotReadyCode, kNotReadyText);
        return false;
    }
    // Earlier result sets are dropped before sending, so a failed read never leaves the previous
    // request's sets in RDSS.
    ClearResultDatasets();
    const auto sent = SendRequest({.Task = task, .TaskIdFirst = true}, [&](TGoodsWriter& goods) {
        PutColumnOptions(goods);
        goods.String("SqlCommandList", ListText(BatchSQL))
            .Integer("CommandTimeout", TaskTimeout())
            .Boolean("UseFDMem", UseFDMem);
    });
    if (!sent.Reply)
        return false;

    const TVelParcel& reply = *sent.Reply;
    // The reply numbers its sets from 1, so the loop runs from 1 to DatasetCount; a count of 0
    // leaves RDSS empty and still returns true.
    const int count = reply.GetIntegerGoods("DatasetCount");
    for (int i = 1; i <= count; ++i) {
        const std::string goods = "Dataset_" + std::to_string(i);
        TMemoryStream kept;
        // A set that is missing, unreadable or empty clears the sets already kept, so RDSS holds
        // the whole reply or nothing. For example, with DatasetCount 3 and an empty Dataset_2,
        // Dataset_1 is dropped again and the call fails at step 12.
        if (!reply.GoodsExists(goods) || !reply.GetStreamGoods(goods, kept) || kept.Size() == 0) {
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
    // The accessor's SQL text, joined and split again by line, becomes the batch, one statement
    // per line.
    return ReadMultipleDatasets(SplitLines(ListText(SQL())), UseFDMem);
}

// Queues the dataset as a compressed packet for WriteMultipleDatasets; nothing is sent here. When
// packing fails, false is returned and nothing is queued.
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

// Wraps the table name, clear statement and packed body into one parcel image. The push onto WDSS
// is the last step, so a failed put, a failed save or an exception returns false and leaves the
// queue unchanged.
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

// Sends every queued parcel in one write request; an empty queue counts as not ready.
bool TDBAccessor::WriteMultipleDatasets(bool UseFDMem)
{
    constexpr int task = tasks::kWriteMultipleDatasets;
    if (!Ready() || WDSS.empty())
        return WriteNotReady(kMultipleNotReadyCode);
    const auto sent = SendRequest(
        {.Task = task, .Rule = TRequestRule::Write, .BuildFailedText = kCreateRequestText},
        [&](TGoodsWriter& goods) {
            PutColumnOptions(goods);
            goods.Integer("DatasetCount", static_cast<int>(WDSS.size()));
            // Parcel goods are numbered from 0 here (DatasetParcel_0 and up), while the read reply
            // numbers its Dataset_ goods from 1.
            for (std::size_t i = 0; i < WDSS.size(); ++i)
                goods.Stream("DatasetParcel_" + std::to_string(i), WDSS[i]);
            goods.Integer("CommandTimeout", TaskTimeout()).Boolean("UseFDMem", UseFDMem);
        });
    if (!sent.Reply)
        return sent.Ok();  // a queued request keeps the datasets queued here too
    // Only a reply clears the error and the queue. Without a reply the result is sent.Ok() and
    // WDSS keeps every parcel.
    SetError({}, {});
    ClearWriteDatasets();
    return true;
}

}  // namespace marlox
