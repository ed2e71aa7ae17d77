// The blob tasks: one blob column of the rows a condition selects, moved between the database
// and a file beneath the file root or a stream goods, emptied, or digested.
//   57 file to blob   58 blob to file   81 clear blob   105 blob to stream   106 stream to blob
//   131 MD5 of a blob  132 SHA-1 of a blob
//   59 a query result to a file   60 a dataset file into a table
// Table and column names are used only when the catalogue has them (in its spelling); the
// condition ("LocateCondition") is SQL text by contract and runs inside one prepared statement.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "appserver/data/DataPackets.h"
#include "appserver/data/FileRoot.h"
#include "appserver/data/SqlRunner.h"
#include "appserver/files/FileTasks.h"
#include "appserver/records/Catalogue.h"
#include "appserver/records/RecordWrites.h"
#include "appserver/records/RequestGoods.h"
#include "link/core/FileBlocks.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/DataPacket.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

/// The blob a request names: the table and column in the catalogue's spelling, the condition.
struct BlobPlace {
    std::string table;
    std::string column;
    std::string where;  ///< " WHERE (condition)" or "" for every row
};

BlobPlace RequireBlob(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    const std::string columnName(TrimControls(RequireString(call.request, "BlobFieldName")));
    const ColumnInfo* column = table.Find(columnName);
    if (!column)
        throw DataError(DataStep::NotFound, "Unknown column: " + table.name + "." + columnName);
    return {QuoteName(table.name), QuoteName(column->name),
            ConditionClause(OptionalString(call.request, "LocateCondition"))};
}

/// The blob of the first row the condition selects (empty for NULL). Throws NotFound without a row.
std::string ReadBlob(DataCall& call, const BlobPlace& place, const char* expression = "%s")
{
    std::string selected = expression;
    selected.replace(selected.find("%s"), 2, place.column);
    const SqlOutcome out = RunBound(
        call.Conn(), "SELECT " + selected + " FROM " + place.table + place.where + " LIMIT 1", {});
    if (out.results.empty() || out.results[0].rows.empty())
        throw DataError(DataStep::NotFound, "No row matches the condition.");
    const TFieldValue& value = out.results[0].rows[0].at(0);
    if (const auto* bytes = std::get_if<TBytes>(&value))
        return {bytes->begin(), bytes->end()};
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return {};
}

/// Writes `value` (NULL when absent) into the blob of every row the condition selects. Throws
/// NotFound when it selects none.
void WriteBlob(DataCall& call, const BlobPlace& place, std::optional<std::string> value)
{
    SqlParam param;
    if (value) {
        param.kind = SqlParam::Kind::Bytes;
        param.s = std::move(*value);
    }
    const SqlOutcome out =
        RunBound(call.Conn(),
                 "UPDATE " + place.table + " SET " + place.column + " = ?" + place.where, {param});
    if (out.affectedRows == 0)
        throw DataError(DataStep::NotFound, "No row matches the condition.");
}

// A whole regular file under the file root, at most the request size cap.
template <typename Bytes>
Bytes ReadWholeFile(DataCall& call, const std::string& name)
{
    // O_NONBLOCK: a FIFO beneath the root is refused below instead of blocking the worker.
    const UniqueFd fd = OpenUnderRoot(call.core.Settings().fileRoot, name, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DataError(DataStep::NotFound, "File not found: " + name);
    if (static_cast<std::uint64_t>(st.st_size) > call.core.Settings().maxWholeFileBytes)
        throw DataError(DataStep::TooLarge, "The file is too large for one request: " + name);
    Bytes bytes(static_cast<std::size_t>(st.st_size), 0);
    if (!ReadFileBlockAt(fd.get(), reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0))
        throw DataError(DataStep::NotFound, "The file cannot be read: " + name);
    return bytes;
}

void FileToBlob(DataCall& call)
{
    const BlobPlace place = RequireBlob(call);
    const std::string name = RequireString(call.request, "DataFilename");
    std::string content = ReadWholeFile<std::string>(call, name);
    WriteBlob(call, place, std::move(content));
}

void BlobToFile(DataCall& call)
{
    const BlobPlace place = RequireBlob(call);
    const std::string name = RequireString(call.request, "DataFilename");
    const std::string blob = ReadBlob(call, place);
    ReplaceFileUnderRoot(call.core.Settings().fileRoot, name,
                         {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()},
                         call.core.Settings().maxFileBytes);
}

void ClearBlob(DataCall& call)
{
    WriteBlob(call, RequireBlob(call), std::nullopt);
}

void BlobToStream(DataCall& call)
{
    const std::string blob = ReadBlob(call, RequireBlob(call));
    // The blob (which the database's packet limit bounds, so it is counted once read) and its
    // copy in the reply, before that is made.
    ChargeBuilt(call.context, 2 * blob.size());
    if (!call.reply.PutBinaryGoods("StreamData", blob))
        throw DataError(DataStep::TooLarge, "The blob does not fit into the reply.");
}

void StreamToBlob(DataCall& call)
{
    const BlobPlace place = RequireBlob(call);
    if (!call.request.GoodsExists("StreamData"))
        throw DataError(DataStep::BadRequest, "Goods StreamData is missing.");
    WriteBlob(call, place, call.request.GetBinaryGoods("StreamData"));
}

// The database computes the digests: lower-case hexadecimal, "" for a NULL blob.
void BlobMd5(DataCall& call)
{
    call.reply.PutAnsiStringGoods("BlobMd5", ReadBlob(call, RequireBlob(call), "LOWER(MD5(%s))"));
}

void BlobSha1(DataCall& call)
{
    call.reply.PutAnsiStringGoods("BlobSha1", ReadBlob(call, RequireBlob(call), "LOWER(SHA1(%s))"));
}

// A query result as a dataset packet file; "DataFormat" is not used (the packet's form follows
// "UseFDMem").
void SaveToFile(DataCall& call)
{
    const std::string sql = RequireString(call.request, "SqlCommand");
    const std::string name = RequireString(call.request, "DataFilename");
    // The rows go straight into the packet, whose buffer counts in the request's memory as it
    // grows.
    ResultCharge charge(call.context);
    std::optional<TPacketWriter> writer;
    int resultSets = 0;
    const TPacketKind kind = PacketKindOf(call.goods);
    RunSqlIntoPackets(
        call.Conn(), sql, call.goods.parameters.get(), call.goods.columns,
        [&](const TFieldDefs& fields) -> TPacketWriter* {
            if (resultSets++ != 0)
                return nullptr;
            writer.emplace(kind, fields);
            charge.Watch(*writer);
            return &*writer;
        },
        [&] { StopWhenClientGone(call.context); });
    if (!writer)
        throw DataError(DataStep::BadRequest, "The statement returns no result set.");
    ReplaceFileUnderRoot(call.core.Settings().fileRoot, name, writer->FinishInPlace(),
                         call.core.Settings().maxFileBytes);
    charge.Drop(writer);
}

// The records of a dataset packet file inserted into a table, in one transaction.
void LoadFromFile(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    const std::string name = RequireString(call.request, "DataFilename");
    const auto packet = ReadWholeFile<std::vector<std::uint8_t>>(call, name);
    detail::TPacketContents contents;
    try {
        contents = detail::ReadPacket(packet);
    } catch (const EDataSetError& e) {
        throw DataError(DataStep::BadRequest, "The file holds no valid dataset: " + name);
    }
    std::vector<std::vector<ColumnValue>> rows;
    for (const detail::TRecord& r : contents.records)
        if (r.status != TUpdateStatus::usDeleted)
            rows.push_back(ValuesOfRecord(table, contents.fields, r.values, NullFields::Skip));
    call.Transaction([&] {
        for (const auto& row : rows)
            InsertRow(call.Conn(), table, row);
    });
}

}  // namespace

void RegisterBlobTasks(TaskDispatcher& dispatcher, DataCore& core)
{
    const DataTaskOptions write{.mergeable = true};
    core.Register(dispatcher, tasks::kFileToBlob, write, FileToBlob);
    core.Register(dispatcher, tasks::kBlobToFile, {}, BlobToFile);
    core.Register(dispatcher, tasks::kClearBlob, write, ClearBlob);
    core.Register(dispatcher, tasks::kSaveToFile, {}, SaveToFile);
    core.Register(dispatcher, tasks::kLoadFromFile, write, LoadFromFile);
    core.Register(dispatcher, tasks::kBlobToStream, {}, BlobToStream);
    core.Register(dispatcher, tasks::kStreamToBlob, write, StreamToBlob);
    core.Register(dispatcher, tasks::kBlobMd5, {}, BlobMd5);
    core.Register(dispatcher, tasks::kBlobSha1, {}, BlobSha1);
}

}  // namespace marlox
