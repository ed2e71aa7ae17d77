/*
 * Builds the dataset packets that carry query results to the client and LZ-compresses them into
 * reply goods, counting each buffer against the request's memory as it grows. PutQueryPacket runs
 * the build inside ReadQuery, which decides whether the query may run again and explains a
 * read-only refusal. BuildQueryPacket streams rows into a TPacketWriter, checks per row that the
 * client is still there and the result cap holds, and feeds a PacketCompressor as the packet
 * grows. It finishes into one block for the reply. ResultCharge charges the writer's and
 * compressor's growth and gives the writer's room back once the block holds everything.
 */
#include "appserver/data/DataPackets.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "appserver/data/SqlText.h"
#include "link/lz/LZ.h"

namespace marlox {

std::vector<std::uint8_t> PacketOf(const ResultTable& table, TPacketKind kind, std::size_t first,
                                   std::size_t count)
{
    TPacketWriter writer(kind, table.fields);
    // begin is clamped to the row count, so a first past the end gives an empty packet, and count
    // is cut to the rows left, so the default count of SIZE_MAX cannot overflow begin + count;
    // with 10 rows, first 8 and count 5 the packet holds rows 8 and 9.
    const std::size_t begin = std::min(first, table.rows.size());
    const std::size_t end = begin + std::min(count, table.rows.size() - begin);
    for (std::size_t i = begin; i < end; ++i)
        writer.AddRow(table.rows[i]);
    return writer.Finish();
}

namespace {

void PutBlockGoods(TVelParcel& reply, std::string_view name, std::span<const std::uint8_t> block)
{
    // The size check comes first so an oversized block gets the hint to page; a put that still
    // fails is refused with its own text.
    if (block.size() > kMaxReplyGoodsBytes)
        throw DataError(DataStep::TooLarge,
                        "The result is too large for one reply; read it in pages.");
    if (!reply.PutByteArrayGoods(name, block))
        throw DataError(DataStep::TooLarge, "The result does not fit into the reply.");
}

/// Runs a step of a streaming compressor, its failure a DataError.
template <typename Step>
auto Compressing(Step&& step)
{
    try {
        // Only LZError is translated; anything else, such as a DataError thrown by a growth
        // charge, passes through unchanged.
        return step();
    } catch (const LZError& e) {
        throw DataError(DataStep::Internal,
                        std::string("Compressing the result failed: ") + e.what());
    }
}

}  // namespace

void PacketCompressor::Offer(const TPacketWriter& writer)
{
    // Compression waits until the packet has grown a full step past what was last handed over:
    // with 10 KiB fed and 24 KiB written, the 14 KiB gain is under the 16 KiB step, so nothing is
    // fed yet.
    if (writer.Size() - fed_ < kPacketCompressStep)
        return;
    compressor_.Feed(writer.Bytes());
    fed_ = writer.Size();
}

std::span<const std::uint8_t> PacketCompressor::Finish(TPacketWriter& writer)
{
    // FinishInPlace completes the packet, record count included, in the writer's own buffer, and
    // the compressor ends its stream over those bytes.
    return compressor_.Finish(writer.FinishInPlace());
}

void PutCompressedGoods(const TaskRequestContext& context, TVelParcel& reply, std::string_view name,
                        std::span<const std::uint8_t> packet)
{
    // Checked before anything is charged, since the codec takes no larger input.
    if (packet.size() > kLZMaxInputSize)
        throw DataError(DataStep::TooLarge, "The result is too large for one reply.");
    // The worst-case compressed size is charged before compressing; the actual block is charged
    // again for its copy in the reply.
    ChargeBuilt(context, LZCompressBound(packet.size()));
    std::vector<std::uint8_t> block;
    std::string why;
    if (!LZCompressMemory(packet.data(), packet.size(), block, &why))
        throw DataError(DataStep::Internal, "Compressing the result failed: " + why);
    ChargeBuilt(context, block.size());
    PutBlockGoods(reply, name, block);
}

void ResultCharge::Cover(std::size_t bytes)
{
    constexpr std::size_t kFirstStep = std::size_t{1} << 20;
    // A packet of n bytes needs n and a half counted; when more is needed, a quarter more, at
    // least 1 MiB, becomes the new total, and only the difference is charged. Starting from 0, 100
    // KiB needs 150 KiB and gets 1 MiB, and 1 MiB needs 1.5 MiB and gets 1.875 MiB.
    const std::size_t needed = bytes + bytes / 2;
    if (needed <= counted_)
        return;
    const std::size_t wanted = std::max(needed + needed / 4, kFirstStep);
    ChargeGrowth(context_, wanted - counted_);
    counted_ = wanted;
}

bool MayRunAgain(DataCall& call, std::string_view sql)
{
    const SqlDialect dialect = DialectOf(call.Conn());
    // A rerun is allowed only outside a merged batch, with no goods added to the reply since the
    // task began, and for SQL that, by its text, leaves the session unchanged and takes no write
    // locks.
    return !call.InBatch() && call.reply.GoodsCount() == call.replyGoodsAtStart &&
           LeavesSessionUnchanged(sql, dialect) && !LocksRowsForWrite(sql, dialect);
}

void ReadQuery(DataCall& call, std::string_view sql, const std::function<void()>& read)
{
    const bool again = MayRunAgain(call, sql);
    // The flag stays set when the read fails: the task's runner reads it to tell whether a row
    // longer than the session reads may be read by running the query again.
    call.session->SetReadMayRunAgain(again);
    try {
        read();
    } catch (MemoryGiveWay& giving) {
        // The give-way is rethrown, marked with whether the answer may be built again from the
        // start.
        giving.rerun = again;
        throw;
    } catch (const DbError& e) {
        // A read-only refusal is turned into an explanation only when the query actually ran
        // read-only; any other database error propagates unchanged.
        if (!again || e.Code() != kReadOnlyRefusedError)
            throw;
        throw DataError(DataStep::SqlFailed,
                        "SQL error " + std::to_string(e.Code()) + ": " + e.what() +
                            ". The query writes to a table (through a stored function, perhaps "
                            "one that a view it reads calls); the server reads a query "
                            "read-only, since it may run it again, and nothing was written. Send "
                            "a statement that writes as a command, not as a query.");
    }
    // Reached only when the read succeeds.
    call.session->SetReadMayRunAgain(false);
}

void ResultCharge::Watch(TPacketWriter& writer)
{
    writer.OnGrowth([this](std::size_t grown, std::size_t freed) {
        Grow(grown, freed);
        // packetRoom_ keeps the writer's net counted buffer so Drop can give back exactly that;
        // the compressor's growth is charged but not kept here.
        packetRoom_ = packetRoom_ + grown - freed;
    });
}

void ResultCharge::Watch(PacketCompressor& compressor)
{
    compressor.OnGrowth([this](std::size_t grown, std::size_t freed) { Grow(grown, freed); });
}

void ResultCharge::Grow(std::size_t grown, std::size_t freed)
{
    if (grown > 0)
        ChargeGrowth(context_, grown);
    if (freed > 0 && context_.memory)
        context_.memory->Give(freed);
}

void ResultCharge::Drop(std::optional<TPacketWriter>& writer)
{
    // The writer is reset first, so its buffer is freed before its room is given back.
    writer.reset();
    if (context_.memory && packetRoom_ > 0)
        context_.memory->Give(packetRoom_);
    packetRoom_ = 0;
}

std::vector<std::uint8_t> DecompressedGoods(const TVelParcel& parcel, std::string_view name)
{
    const std::uint8_t* body = nullptr;
    int size = 0;
    // The parcel reports the size as an int; zero or a negative size counts as missing.
    if (!parcel.GetGoodsAddress(name, body, size) || size <= 0)
        throw DataError(DataStep::BadRequest, "The goods " + std::string(name) + " is missing.");
    std::vector<std::uint8_t> out;
    std::string error;
    if (!LZDecompressMemory(body, static_cast<std::size_t>(size), out, &error))
        throw DataError(DataStep::BadRequest,
                        "The goods " + std::string(name) + " does not decompress: " + error);
    return out;
}

detail::TPacketContents ReadDatasetPacket(std::span<const std::uint8_t> bytes,
                                          std::string_view name)
{
    try {
        return detail::ReadPacket(bytes);
    } catch (const EDataSetError& e) {
        throw DataError(DataStep::BadRequest,
                        "The goods " + std::string(name) + " holds no valid dataset: " + e.what());
    }
}

void CheckResultSize(const DataCall& call, std::size_t bytes)
{
    const std::size_t cap = call.core.Settings().maxResultBytes;
    if (bytes > cap)
        throw DataError(DataStep::TooLarge, "The result is larger than the server's limit of " +
                                                std::to_string(cap) +
                                                " bytes; read it in pages or narrow the query.");
}

namespace {

/// The bytes a value's text takes beyond a short number's.
std::size_t ValueBytes(const TFieldValue& value)
{
    // Only text and byte values add their length; every other kind counts as 0.
    if (const auto* text = std::get_if<std::string>(&value))
        return text->size();
    if (const auto* bytes = std::get_if<TBytes>(&value))
        return bytes->size();
    return 0;
}

}  // namespace

FirstValue RunForFirstValue(DataCall& call, std::string_view sql, bool withText)
{
    FirstValue first;
    int resultSets = 0;
    TFieldDefs fields;
    RunSqlStreaming(
        call.Conn(), sql, call.goods.parameters.get(), call.goods.columns,
        [&](const TFieldDefs& defs) {
            // Only the first result set's fields are kept, but every set is counted, so the test
            // below skips the rows of later sets.
            if (resultSets++ == 0)
                fields = defs;
        },
        [&](std::vector<TFieldValue>&& row) {
            // Only the first row of the first result set is looked at; every later row is read and
            // dropped.
            if (resultSets != 1 || first.hasRow)
                return;
            first.hasRow = true;
            if (!withText || row.empty() || fields.Count() == 0)
                return;
            // The value just read, its text, and that text's copies in the reply and the answer
            // frame: the row goes before the reply is built, so three copies at most at once.
            ChargeBuilt(call.context, 3 * ValueBytes(row.front()));
            first.text = FieldValueText(fields[0], row.front());
        },
        &first.affectedRows);
    // A statement that returned no result set leaves hasResult false, while affectedRows is still
    // filled in.
    first.hasResult = resultSets > 0;
    return first;
}

namespace {
std::uint32_t BuildQueryPacket(DataCall& call, std::string_view sql, std::string_view name);
}  // namespace

std::uint32_t PutQueryPacket(DataCall& call, std::string_view sql, std::string_view name)
{
    std::uint32_t records = 0;
    // Building inside ReadQuery makes the query read-only when it may run again, and marks a
    // give-way accordingly.
    ReadQuery(call, sql, [&] { records = BuildQueryPacket(call, sql, name); });
    return records;
}

namespace {

std::uint32_t BuildQueryPacket(DataCall& call, std::string_view sql, std::string_view name)
{
    // Declared before the writer and the compressor, so it is destroyed after both and neither can
    // grow once it is gone.
    ResultCharge charge(call.context);
    std::optional<TPacketWriter> writer;
    // The packet is compressed while its rows arrive; its header, whose record count is written
    // last, stays out of the match window until then.
    PacketCompressor compressor;
    charge.Watch(compressor);
    int resultSets = 0;
    const TPacketKind kind = PacketKindOf(call.goods);
    RunSqlIntoPackets(
        call.Conn(), sql, call.goods.parameters.get(), call.goods.columns,
        [&](const TFieldDefs& fields) -> TPacketWriter* {
            // The first result set is the dataset; rows of later ones (a procedure's) have no
            // place in it.
            if (resultSets++ != 0)
                return nullptr;
            writer.emplace(kind, fields);
            charge.Watch(*writer);
            return &*writer;
        },
        [&] {
            // For each row: stop if the client has left, refuse once the packet passes the result
            // cap, then let the compressor catch up.
            StopWhenClientGone(call.context);
            CheckResultSize(call, writer->Size());
            Compressing([&] { compressor.Offer(*writer); });
        });
    // The writer stays empty only when no result set arrived at all.
    if (!writer)
        throw DataError(DataStep::BadRequest, "The statement returns no result set.");
    const std::uint32_t rows = writer->RowCount();
    // The codec's input limit is checked on the finished packet before its tail is compressed.
    if (writer->Size() > kLZMaxInputSize)
        throw DataError(DataStep::TooLarge, "The result is too large for one reply.");
    const std::span<const std::uint8_t> block =
        Compressing([&] { return compressor.Finish(*writer); });
    charge.Drop(writer);  // the block holds it all now
    // Its copy in the reply; the answer frame's copy comes once the block is gone.
    ChargeGrowth(call.context, block.size());
    PutBlockGoods(call.reply, name, block);
    // The row count is read before Drop frees the writer.
    return rows;
}

}  // namespace

}  // namespace marlox
