/*
 * Handles the server's record tasks. The reads run the client's SQL and send back dataset packets.
 * The writes turn a record dataset or parcel into bound column values and write them inside
 * call.Transaction. The change-log tasks hand a delta to ApplyDelta. The id tasks wrap
 * GenerateIds, FreeUnusedId and FreeUnusedIds. Each handler reads its goods from call.request,
 * works through call.Conn() and answers in call.reply, throwing DataError with a DataStep for
 * refused input. RegisterRecordTasks binds each handler to its task number; the id tasks share one
 * KeyCache made there, and each takes a second session on the server database for its
 * reservations.
 */
#include "appserver/records/RecordTasks.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appserver/data/DataPackets.h"
#include "appserver/records/Catalogue.h"
#include "appserver/records/IdGenerator.h"
#include "appserver/records/RecordWrites.h"
#include "appserver/records/RequestGoods.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/DataPacket.h"

namespace marlox {

namespace {

using namespace tasks;

// ---- Goods ---------------------------------------------------------------------------------

// A goods of the request decompressed, once the request's memory has room for it.
std::vector<std::uint8_t> Decompressed(DataCall& call, std::string_view name)
{
    // The charge comes first, so a goods too large for the request's memory is refused before its
    // decompressed bytes exist.
    ChargeDecompressed(call.context, call.request, name);
    return DecompressedGoods(call.request, name);
}

// The one visible record of a record dataset.
const detail::TRecord& SingleRecord(const detail::TPacketContents& packet)
{
    // Records marked usDeleted are passed over, so a dataset with one live record and any number
    // of deleted ones is accepted, while two live records are refused.
    const detail::TRecord* found = nullptr;
    for (const detail::TRecord& r : packet.records) {
        if (r.status == TUpdateStatus::usDeleted)
            continue;
        if (found)
            throw DataError(DataStep::BadRequest, "The record dataset holds more than one record.");
        found = &r;
    }
    if (!found)
        throw DataError(DataStep::BadRequest, "The record dataset holds no record.");
    return *found;
}

// A missing goods is refused with BadRequest before GetIntegerGoods is ever asked for it.
std::int32_t RequireInteger(const TVelParcel& request, std::string_view name)
{
    if (!request.GoodsExists(name))
        throw DataError(DataStep::BadRequest, "The goods " + std::string(name) + " is missing.");
    return request.GetIntegerGoods(name);
}

// ---- Reads ---------------------------------------------------------------------------------

void ReadDataset(DataCall& call)
{
    PutQueryPacket(call, RequireString(call.request, "SqlCommand"), "Dataset");
}

// Rows StartRow .. StartRow + Rows - 1 of the result, counted from 1; "AllRecords" counts all.
void ReadPartofDataset(DataCall& call)
{
    const std::string sql = RequireString(call.request, "SqlCommand");
    const std::int32_t startRow = RequireInteger(call.request, "StartRow");
    const std::int32_t rows = RequireInteger(call.request, "Rows");
    if (rows < 0)
        throw DataError(DataStep::BadRequest, "Rows must not be negative.");
    // Only the rows of the window are kept; the others are counted as they pass.
    const std::size_t first = startRow > 1 ? static_cast<std::size_t>(startRow) - 1 : 0;
    const std::size_t end = first + static_cast<std::size_t>(rows);
    ResultCharge charge(call.context);
    std::optional<TPacketWriter> writer;
    int resultSets = 0;
    std::size_t all = 0;
    RunSqlStreaming(
        call.Conn(), sql, call.goods.parameters.get(), call.goods.columns,
        [&](const TFieldDefs& fields) {
            // Only the first result set creates the writer; once a second set's fields arrive,
            // resultSets becomes 2 and the row callback drops every later row.
            if (resultSets++ == 0) {
                writer.emplace(PacketKindOf(call.goods), fields);
                charge.Watch(*writer);
            }
        },
        [&](std::vector<TFieldValue>&& row) {
            if (resultSets != 1)
                return;
            // all counts every row of the first result set, inside the window or not, so
            // AllRecords reports the full count while only the window is kept.
            if (all >= first && all < end) {
                writer->AddRow(row);
                // The size is checked after each kept row, so a window too large for a result
                // fails while the rows still stream.
                CheckResultSize(call, writer->Size());
            }
            ++all;
        });
    if (!writer)
        throw DataError(DataStep::BadRequest, "The statement returns no result set.");
    // The count is clamped to INT32_MAX because AllRecords is a 32-bit goods.
    call.reply.PutIntegerGoods("AllRecords",
                               static_cast<std::int32_t>(std::min<std::size_t>(all, INT32_MAX)));
    PutCompressedGoods(call.context, call.reply, "PartofData", writer->FinishInPlace());
}

// The first field of the first row as text; empty without a row or for NULL.
void ReadSimpleResult(DataCall& call)
{
    const FirstValue first = RunForFirstValue(call, RequireString(call.request, "SqlCommand"));
    call.reply.PutStringGoods("ReturnValue", first.text);
}

void ReadTableHead(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    // LIMIT 0 returns the field definitions without rows, so TableHead carries only the table's
    // columns; the name is the catalogue's spelling, quoted.
    PutQueryPacket(call, "SELECT * FROM " + QuoteName(table.name) + " LIMIT 0", "TableHead");
}

// ---- Record writes -------------------------------------------------------------------------

void AppendRecord(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    std::vector<ColumnValue> values;
    std::vector<std::uint8_t> data = Decompressed(call, "RecordData");
    detail::TPacketContents packet;
    TVelParcel record;
    // OldMethodFlag selects the dataset-packet form, whose single live record gives the values
    // with NULL fields left out; otherwise the data must load as a parcel with at least one goods.
    if (call.request.GetBooleanGoods("OldMethodFlag")) {
        packet = ReadDatasetPacket(data, "RecordData");
        values =
            ValuesOfRecord(table, packet.fields, SingleRecord(packet).values, NullFields::Skip);
    } else {
        if (!record.LoadFromMemory(data.data(), data.size()))
            throw DataError(DataStep::BadRequest,
                            "The record data is no parcel: " + record.LastError());
        if (record.GoodsCount() == 0)
            throw DataError(DataStep::BadRequest, "The record parcel holds no goods.");
        values = ValuesOfParcel(table, record);
    }
    const std::string readAfter(TrimControls(OptionalString(call.request, "ReadAfterAppend")));

    // Insert and read-back share one call.Transaction and one session, so the row is found through
    // the connection that wrote it.
    call.Transaction([&] {
        const std::uint64_t autoInc = InsertRow(call.Conn(), table, values);
        call.reply.PutInt64Goods("AutoIncFieldValue", static_cast<std::int64_t>(autoInc));
        if (readAfter.empty())
            return;
        // The named column of the row just written, found by its AUTO_INCREMENT value or by
        // the primary key values the record gave.
        const ColumnInfo* wanted = table.Find(readAfter);
        if (!wanted)
            throw DataError(DataStep::NotFound,
                            "Unknown column " + readAfter + " in table " + table.name + ".");
        std::vector<ColumnValue> match;
        // An autoInc of 0 means no AUTO_INCREMENT value came back; the row is then matched by the
        // primary-key values the record supplied, and a key column the record left out, or a table
        // with no primary key, makes it unfindable.
        if (const ColumnInfo* ai = table.AutoIncrement(); ai && autoInc != 0) {
            match.push_back({ai, SqlParam::Integer(static_cast<std::int64_t>(autoInc))});
        } else {
            for (const ColumnInfo* k : table.PrimaryKey()) {
                auto given = std::find_if(values.begin(), values.end(),
                                          [&](const ColumnValue& v) { return v.column == k; });
                if (given == values.end())
                    throw DataError(DataStep::BadRequest, "The appended row of " + table.name +
                                                              " cannot be found again.");
                match.push_back(*given);
            }
            if (match.empty())
                throw DataError(DataStep::BadRequest,
                                "The appended row of " + table.name + " cannot be found again.");
        }
        std::vector<SqlParam> bound;
        std::string where;
        for (const ColumnValue& m : match) {
            where += where.empty() ? " WHERE " : " AND ";
            where += QuoteName(m.column->name) + " <=> ?";
            bound.push_back(m.value);
        }
        SqlOutcome read = RunBound(call.Conn(),
                                   "SELECT " + QuoteName(wanted->name) + " FROM " +
                                       QuoteName(table.name) + where + " LIMIT 1",
                                   bound);
        std::string value;
        // With no result set or no row, AfterAppendValue is sent as an empty string.
        if (!read.results.empty() && !read.results.front().rows.empty())
            value = FieldValueText(read.results.front().fields[0],
                                   read.results.front().rows.front().front());
        call.reply.PutStringGoods("AfterAppendValue", value);
    });
}

void UpdateRecord(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    const std::string condition = OptionalString(call.request, "FilterCondition");
    std::vector<std::uint8_t> data = Decompressed(call, "RecordData");
    std::vector<ColumnValue> values;
    detail::TPacketContents packet;
    TVelParcel record;
    if (call.request.GetBooleanGoods("OldMethodFlag")) {
        packet = ReadDatasetPacket(data, "RecordData");
        // IgnoreNull only applies to the dataset form: it chooses whether NULL fields are skipped
        // or written as NULL.
        const NullFields nulls =
            call.request.GetBooleanGoods("IgnoreNull") ? NullFields::Skip : NullFields::Write;
        values = ValuesOfRecord(table, packet.fields, SingleRecord(packet).values, nulls);
    } else {
        if (!record.LoadFromMemory(data.data(), data.size()))
            throw DataError(DataStep::BadRequest,
                            "The record data is no parcel: " + record.LastError());
        values = ValuesOfParcel(table, record);
    }
    UpdateRows(call.Conn(), table, values, condition);
}

// Rows matching "Condition" are deleted first; then every record of the dataset is inserted.
void WriteDataset(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    const detail::TPacketContents packet =
        ReadDatasetPacket(Decompressed(call, "Dataset"), "Dataset");
    // An empty Condition deletes nothing, so the dataset's records are only added to the table.
    const std::string condition(TrimControls(OptionalString(call.request, "Condition")));
    std::vector<std::vector<ColumnValue>> rows;
    // All values are built before the transaction starts, so a record that does not fit the table
    // fails before any row is deleted.
    for (const detail::TRecord& r : packet.records)
        if (r.status != TUpdateStatus::usDeleted)
            rows.push_back(ValuesOfRecord(table, packet.fields, r.values, NullFields::Skip));
    call.Transaction([&] {
        if (!condition.empty())
            DeleteWhere(call.Conn(), table, condition);
        for (const auto& row : rows)
            InsertRow(call.Conn(), table, row);
    });
}

// Every record updates the rows whose key columns hold its key values (and that match the
// filter): all its other columns are written.
void UpdateDataset(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    const auto keys = KeyColumns(table, RequireString(call.request, "KeyFieldList"));
    const detail::TPacketContents packet =
        ReadDatasetPacket(Decompressed(call, "Dataset"), "Dataset");
    const std::string condition = OptionalString(call.request, "Condition");
    // Every key column must be a field of the dataset; this is checked before any record is
    // written.
    for (const ColumnInfo* k : keys)
        if (packet.fields.IndexOf(k->name) < 0)
            throw DataError(DataStep::BadRequest, "The dataset has no key field " + k->name + ".");
    call.Transaction([&] {
        for (const detail::TRecord& r : packet.records) {
            if (r.status == TUpdateStatus::usDeleted)
                continue;
            std::vector<ColumnValue> all =
                ValuesOfRecord(table, packet.fields, r.values, NullFields::Write);
            std::vector<ColumnValue> set, match;
            // Key columns go to match, which selects the rows to update, and the remaining columns
            // go to set; a record holding only key columns is skipped because it has nothing to
            // write.
            for (ColumnValue& v : all)
                (std::find(keys.begin(), keys.end(), v.column) != keys.end() ? match : set)
                    .push_back(std::move(v));
            if (!set.empty())
                UpdateRows(call.Conn(), table, set, condition, match);
        }
    });
}

// ---- Change logs ---------------------------------------------------------------------------

std::vector<const ColumnInfo*> DefaultKeys(const TableInfo& table)
{
    auto keys = table.PrimaryKey();
    if (keys.empty())
        throw DataError(DataStep::BadRequest,
                        "Table " + table.name + " has no primary key; give the key fields.");
    return keys;
}

void CommitDelta(DataCall& call)
{
    const TableInfo table = RequireTable(call, call.request);
    const std::string keyList(TrimControls(OptionalString(call.request, "KeyFieldList")));
    DeltaOptions options;
    // An empty KeyFieldList falls back to the table's primary key, and DefaultKeys refuses a table
    // that has none.
    options.keys = keyList.empty() ? DefaultKeys(table) : KeyColumns(table, keyList);
    options.strict = call.request.GetBooleanGoods("MatchStrictly");
    const detail::TPacketContents delta =
        ReadDatasetPacket(Decompressed(call, "DeltaData"), "DeltaData");
    call.Transaction([&] { ApplyDelta(call.Conn(), table, delta, options); });
}

// The delta of a dataset read by a one-table SELECT, applied to that table by its primary key.
void CommitSqlDelta(DataCall& call)
{
    const std::string sql = RequireString(call.request, "SQLCommand");
    // SingleTableOf yields a table name only for a statement reading a single table, and that
    // table is then looked up in the catalogue.
    auto tableName = SingleTableOf(sql);
    if (!tableName)
        throw DataError(
            DataStep::BadRequest,
            "The statement of a delta must read one table: SELECT ... FROM table [WHERE ...].");
    auto table = FindTable(call.Conn(), *tableName);
    if (!table)
        throw DataError(DataStep::NotFound, "Unknown table: " + *tableName);
    const std::uint8_t* body = nullptr;
    int size = 0;
    // DeltaData is read in place through GetGoodsAddress rather than through Decompressed, and a
    // size of zero or less counts as missing.
    if (!call.request.GetGoodsAddress("DeltaData", body, size) || size <= 0)
        throw DataError(DataStep::BadRequest, "The goods DeltaData is missing.");
    const detail::TPacketContents delta = ReadDatasetPacket(
        std::span<const std::uint8_t>(body, static_cast<std::size_t>(size)), "DeltaData");
    DeltaOptions options;
    options.keys = DefaultKeys(*table);
    call.Transaction([&] { ApplyDelta(call.Conn(), *table, delta, options); });
}

// ---- Ids -----------------------------------------------------------------------------------

template <typename F>
void IdTask(F&& body)
{
    // Only IdRequestError is turned into BadRequest with its message; DbError and every other
    // exception pass through unchanged.
    try {
        body();
    } catch (const IdRequestError& e) {
        throw DataError(DataStep::BadRequest, e.what());
    }
}

void GenerateIdTask(DataCall& call, KeyCache& keys)
{
    IdTask([&] {
        IdRequest req;
        req.tableName = RequireString(call.request, "TableName");
        req.keyFieldName = RequireString(call.request, "KeyFieldName");
        req.filterCondition = OptionalString(call.request, "FilterCondition");
        req.fieldMask = call.request.GetEncryptStringGoods("FieldMask");
        req.constList = call.request.GetEncryptStringGoods("ConstList");
        // Without a principal the account is empty, and the ids are handed to that empty account.
        req.account = call.context.principal ? call.context.principal->userId : std::string();
        // "IdCount" (optional, 1 when absent) asks for several ids: they come back in
        // "NewKeyFieldIds", one a line, the first also in "NewKeyFieldId".
        const int count =
            call.request.GoodsExists("IdCount") ? call.request.GetIntegerGoods("IdCount") : 1;
        // call.Conn() reads the application table, while this session on the resolved server
        // database keeps the reservations.
        auto ids = AcquireSession(call.core.Sources().ResolveServer(call.goods.databaseId));
        const std::vector<std::string> handedOut =
            GenerateIds(call.Conn(), *ids, req, count, {&keys, call.goods.databaseId});
        call.reply.PutEncryptStringGoods("NewKeyFieldId", handedOut.front());
        // The line list is sent whenever IdCount was given, even for a count of 1, and each id
        // ends with a newline.
        if (call.request.GoodsExists("IdCount")) {
            std::string lines;
            for (const std::string& id : handedOut)
                (lines += id) += '\n';
            call.reply.PutEncryptStringGoods("NewKeyFieldIds", lines);
        }
    });
}

void FreeUnusedIdTask(DataCall& call, KeyCache& keys)
{
    IdTask([&] {
        // "IdsToFree" (optional, one a line) gives back many ids at once: each is taken back as
        // alone, the others stay reserved, and "IdsTakenBack" lists those taken back.
        if (call.request.GoodsExists("IdsToFree")) {
            std::vector<std::string> list;
            const std::string lines = call.request.GetEncryptStringGoods("IdsToFree");
            // find returns npos past the last line, and min clamps it to the size. For "A\n\nB\n"
            // the ids are A and B: the blank line yields an empty id, which is skipped, and at =
            // end + 1 ends the loop.
            for (std::size_t at = 0; at < lines.size();) {
                const std::size_t end = std::min(lines.find('\n', at), lines.size());
                if (const std::string_view id =
                        TrimControls(std::string_view(lines).substr(at, end - at));
                    !id.empty())
                    list.emplace_back(id);
                at = end + 1;
            }
            // An empty list is refused before any session is acquired.
            if (list.empty())
                throw DataError(DataStep::BadRequest, "No id to free.");
            auto ids = AcquireSession(call.core.Sources().ResolveServer(call.goods.databaseId));
            std::string back;
            for (const std::string& id : FreeUnusedIds(
                     call.Conn(), *ids, RequireString(call.request, "TableName"),
                     RequireString(call.request, "KeyFieldName"), list,
                     call.context.principal ? call.context.principal->userId : std::string(),
                     {&keys, call.goods.databaseId}))
                (back += id) += '\n';
            call.reply.PutEncryptStringGoods("IdsTakenBack", back);
            return;
        }
        const std::string id = call.request.GetEncryptStringGoods("IdToFree");
        if (TrimControls(id).empty())
            throw DataError(DataStep::BadRequest, "No id to free.");
        auto ids = AcquireSession(call.core.Sources().ResolveServer(call.goods.databaseId));
        // The trimmed copy is used only in the messages; FreeUnusedId receives id as it arrived.
        const std::string shown(TrimControls(id));
        const std::string account =
            call.context.principal ? call.context.principal->userId : std::string();
        switch (FreeUnusedId(call.Conn(), *ids, RequireString(call.request, "TableName"),
                             RequireString(call.request, "KeyFieldName"), id, account,
                             {&keys, call.goods.databaseId})) {
        // TakenBack leaves the reply empty. NotHandedOut becomes NotFound, and both MayBeUsed and
        // OtherAccount become NotAllowed with their own messages.
        case IdReturn::TakenBack:
            return;
        case IdReturn::NotHandedOut:
            throw DataError(DataStep::NotFound,
                            "The id " + shown + " is not one handed out and still reserved.");
        case IdReturn::MayBeUsed:
            throw DataError(DataStep::NotAllowed,
                            "The id " + shown + " may have been used and is not taken back.");
        case IdReturn::OtherAccount:
            throw DataError(DataStep::NotAllowed, "The id " + shown +
                                                      " was handed to another account and is "
                                                      "not taken back.");
        }
    });
}

}  // namespace

void RegisterRecordTasks(TaskDispatcher& dispatcher, DataCore& core)
{
    // Read and write options differ only in mergeable, so only the write tasks may run inside a
    // merged batch.
    const DataTaskOptions read{.needsDatabase = true, .mergeable = false};
    const DataTaskOptions write{.needsDatabase = true, .mergeable = true};
    core.Register(dispatcher, kReadDataset, read, ReadDataset);
    core.Register(dispatcher, kReadPartofDataset, read, ReadPartofDataset);
    core.Register(dispatcher, kReadSimpleResult, read, ReadSimpleResult);
    core.Register(dispatcher, kReadTableHead, read, ReadTableHead);
    core.Register(dispatcher, kWriteDataset, write, WriteDataset);
    core.Register(dispatcher, kUpdateDataset, write, UpdateDataset);
    core.Register(dispatcher, kAppendRecord, write, AppendRecord);
    core.Register(dispatcher, kUpdateRecord, write, UpdateRecord);
    core.Register(dispatcher, kCommitDelta, write, CommitDelta);
    core.Register(dispatcher, kCommitSqlDelta, write, CommitSqlDelta);
    // What the id tasks learn about key columns, shared by every worker for the server's life.
    auto keys = std::make_shared<KeyCache>();
    // The id tasks are registered with the read options, so they are never merged into a batch.
    core.Register(dispatcher, kGenerateId, read,
                  [keys](DataCall& call) { GenerateIdTask(call, *keys); });
    core.Register(dispatcher, kFreeUnusedId, read,
                  [keys](DataCall& call) { FreeUnusedIdTask(call, *keys); });
}

}  // namespace marlox
