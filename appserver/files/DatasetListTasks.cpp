// Several datasets in one request: 124 runs a list of statements and answers each result set,
// 125 writes a list of datasets (each after its own clearing statement) in one transaction.
#include "appserver/data/DataPackets.h"
#include "appserver/data/SqlRunner.h"
#include "appserver/data/SqlText.h"
#include "appserver/files/FileTasks.h"
#include "appserver/records/Catalogue.h"
#include "appserver/records/RecordWrites.h"
#include "appserver/records/RequestGoods.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/DataPacket.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

/// Most datasets one request reads or writes (a parcel holds at most 128 goods).
constexpr int kMaxDatasets = 100;

// Runs each statement of SqlCommandList in order and answers its result as a packet goods numbered
// from 1: three statements give Dataset_1 to Dataset_3 and a DatasetCount of 3. An empty list, or
// one over kMaxDatasets, is refused before any statement runs.
void ReadDatasets(DataCall& call)
{
    const std::vector<std::string> statements =
        SplitBatchLines(RequireString(call.request, "SqlCommandList"));
    if (statements.empty())
        throw DataError(DataStep::BadRequest, "Goods SqlCommandList holds no statement.");
    if (statements.size() > static_cast<std::size_t>(kMaxDatasets))
        throw DataError(DataStep::TooLarge, "Too many statements for one request.");
    for (std::size_t i = 0; i < statements.size(); ++i)
        PutQueryPacket(call, statements[i], "Dataset_" + std::to_string(i + 1));
    call.reply.PutIntegerGoods("DatasetCount", static_cast<std::int32_t>(statements.size()));
}

/// One dataset of task 125, read before anything is written.
struct WriteSet {
    TableInfo table;
    std::string clearSql;
    std::vector<std::vector<ColumnValue>> rows;
};

// Reads the parcel goods DatasetParcel_<index>, with index counted from 0. It takes the table that
// parcel names, its optional ClearSQL, and the rows of its packet, leaving out records marked
// deleted.
WriteSet ReadWriteSet(DataCall& call, int index)
{
    const std::string goods = "DatasetParcel_" + std::to_string(index);
    TMemoryStream image;
    TVelParcel parcel(call.request.EncryptKey());
    if (!call.request.GetStreamGoods(goods, image) || image.Size() == 0 ||
        !parcel.LoadFromStream(image))
        throw DataError(DataStep::BadRequest, "Goods " + goods + " is no parcel.");
    parcel.SetCodePage(call.request.CodePage());

    TableInfo table = RequireTable(call, parcel);
    // The expanded body is charged to the request's memory before DecompressedGoods expands it.
    ChargeDecompressed(call.context, parcel, "DatasetBody");
    const detail::TPacketContents contents =
        ReadDatasetPacket(DecompressedGoods(parcel, "DatasetBody"), goods);
    WriteSet set{std::move(table), OptionalString(parcel, "ClearSQL"), {}};
    for (const detail::TRecord& r : contents.records)
        if (r.status != TUpdateStatus::usDeleted)
            set.rows.push_back(
                ValuesOfRecord(set.table, contents.fields, r.values, NullFields::Skip));
    return set;
}

// Every parcel is read and checked before the transaction opens, so a malformed parcel fails the
// request before any clearing statement or insert runs.
void WriteDatasets(DataCall& call)
{
    // The count must lie between 1 and kMaxDatasets. The parcels then read are DatasetParcel_0 to
    // DatasetParcel_(count - 1).
    const int count = call.request.GetIntegerGoods("DatasetCount");
    if (count < 1 || count > kMaxDatasets)
        throw DataError(DataStep::BadRequest, "Goods DatasetCount is out of range.");
    std::vector<WriteSet> sets;
    for (int i = 0; i < count; ++i)
        sets.push_back(ReadWriteSet(call, i));
    call.Transaction([&] {
        for (const WriteSet& set : sets) {
            // A ClearSQL that TrimControls leaves empty runs nothing. Any other passes
            // RefuseImplicitCommit first and then runs, so each set's clearing comes after the
            // earlier sets' inserts and before its own.
            if (!TrimControls(set.clearSql).empty()) {
                RefuseImplicitCommit(call, set.clearSql);
                RunSqlPast(call.Conn(), set.clearSql, call.goods.parameters.get());
            }
            for (const auto& row : set.rows)
                InsertRow(call.Conn(), set.table, row);
        }
    });
}

}  // namespace

void RegisterDatasetListTasks(TaskDispatcher& dispatcher, DataCore& core)
{
    core.Register(dispatcher, tasks::kReadMultipleDatasets, {}, ReadDatasets);
    // Only the writing task is registered as mergeable; the reading task takes the default
    // options.
    core.Register(dispatcher, tasks::kWriteMultipleDatasets, {.mergeable = true}, WriteDatasets);
}

}  // namespace marlox
