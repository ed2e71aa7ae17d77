#pragma once
// Query results as the client receives them: a dataset packet (link/dataset/FORMAT.md) of the
// request's form, compressed with the LZ codec and put as a stream goods; and such goods read
// back from a request.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "appserver/data/DataCore.h"
#include "link/dataset/DataPacket.h"
#include "link/lz/LZ.h"

namespace marlox {

/// Largest body of one reply goods (what a parcel can hold, less room for the other goods).
inline constexpr std::size_t kMaxReplyGoodsBytes = (std::size_t{1} << 28) - (std::size_t{1} << 20);

/// The packet form a request asks for ("UseFDMem").
inline TPacketKind PacketKindOf(const DataGoods& goods)
{
    return goods.useFDMem ? TPacketKind::FDMemTable : TPacketKind::ClientDataSet;
}

/// The packet of rows [first, first + count) of a result (count cut at the end).
std::vector<std::uint8_t> PacketOf(const ResultTable& table, TPacketKind kind,
                                   std::size_t first = 0,
                                   std::size_t count = static_cast<std::size_t>(-1));

/// LZ-compresses a packet (or any block) and puts it as the stream goods `name`. The block is
/// counted against the request's memory (ChargeBuilt) before it is made, at the most it can take,
/// and its copy in the reply before that is made; the answer frame's copy is made once the block
/// is gone. Throws DataError(TooLarge) when it does not fit into a reply or the request's memory.
void PutCompressedGoods(const TaskRequestContext& context, TVelParcel& reply, std::string_view name,
                        std::span<const std::uint8_t> packet);

class PacketCompressor;

/// Whether an answer built from the query `sql` may be built again from the start once it gave
/// its room up to an older request (MemoryGiveWay::rerun) or met a row longer than its session
/// reads: the query changes nothing as far as its text tells and locks no rows for a write, the
/// task runs outside a merged batch, and its reply holds nothing yet.
bool MayRunAgain(DataCall& call, std::string_view sql);

/// Runs `read`, which runs the query `sql` on the call's session and builds the answer from its
/// rows. When MayRunAgain says so the query may run again: it runs read-only
/// (DataSession::SetReadMayRunAgain), so that a write it reaches unseen in its text (a stored
/// function called by a view it reads) is refused before anything is written, with
/// DataError(SqlFailed) saying so, and a MemoryGiveWay from `read` is marked to run again.
void ReadQuery(DataCall& call, std::string_view sql, const std::function<void()>& read);

/// Counts a packet against the request's memory while it is built row by row, ahead of it: a
/// packet of n bytes holds n and a half in its buffer (which doubles as it grows, its pages taken
/// as they are written) and in what is compressed of it so far. Throws DataError(TooLarge) as
/// ChargeBuilt.
///
/// A packet built into a TPacketWriter (and compressed by a PacketCompressor) is counted by its
/// buffers instead (Watch): by the bytes they are about to write, a step ahead, and a buffer left
/// behind by a growth given back once it is freed.
class ResultCharge {
public:
    explicit ResultCharge(const TaskRequestContext& context) : context_(context) {}
    ResultCharge(const ResultCharge&) = delete;
    ResultCharge& operator=(const ResultCharge&) = delete;

    /// Makes sure a packet of `bytes` is counted; counts a quarter more ahead when it is not,
    /// waiting for room as ChargeGrowth does.
    void Cover(std::size_t bytes);

    /// Counts the buffer of `writer` (or `compressor`) from now on: the bytes it is about to
    /// write are counted before they are, with ChargeGrowth (which waits its turn for room when
    /// the budget is full and throws DataError(TooLarge) when none comes), and the buffer a
    /// growth leaves behind is given back once it is freed. Neither may grow once this object is
    /// gone. One writer per charge.
    void Watch(TPacketWriter& writer);
    void Watch(PacketCompressor& compressor);
    /// Frees the watched writer's packet (once it is compressed) and gives its room back.
    void Drop(std::optional<TPacketWriter>& writer);

private:
    void Grow(std::size_t grown, std::size_t freed);

    const TaskRequestContext& context_;
    std::size_t counted_ = 0;
    std::size_t packetRoom_ = 0;  // the watched writer's counted buffer
};

/// The body of the LZ-compressed stream goods `name` of a request; BadRequest when it is missing,
/// empty or does not decompress.
std::vector<std::uint8_t> DecompressedGoods(const TVelParcel& parcel, std::string_view name);

/// The dataset packet in `bytes` (the body of the goods `name`); BadRequest when it is not one.
detail::TPacketContents ReadDatasetPacket(std::span<const std::uint8_t> bytes,
                                          std::string_view name);

/// Throws DataError(TooLarge) when a result of `bytes` is above the server's result cap.
void CheckResultSize(const DataCall& call, std::size_t bytes);

/// What a statement's first value is, for the tasks that answer with one field.
struct FirstValue {
    bool hasResult = false;  ///< the statement returned a result set
    bool hasRow = false;     ///< ... with at least one row
    std::string text;        ///< its first row's first field as text (FieldValueText)
    std::uint64_t affectedRows = 0;
};

/// Runs a statement and keeps only its first value: later rows are read past, never kept, so a
/// huge result costs no memory. With `withText` the value's text and its copies in the reply
/// and the answer frame count in the request's memory before the text is built, and a value
/// they would not fit is refused (ChargeBuilt). Throws as RunSql.
FirstValue RunForFirstValue(DataCall& call, std::string_view sql, bool withText = true);

/// Bytes a packet grows by before PacketCompressor compresses on.
inline constexpr std::size_t kPacketCompressStep = 16 * 1024;

/// Compresses a query's packet while its rows are still being fetched, on the fetching thread
/// between rows: the session's socket keeps receiving meanwhile, so little is left to compress
/// after the last row. The packet's header stays out of the match window, its record count being
/// written last.
class PacketCompressor {
public:
    /// Compresses what the writer's packet has grown by, once it has grown by a step.
    void Offer(const TPacketWriter& writer);

    /// Finishes the writer's packet and returns its block, valid while the compressor lives.
    /// Throws LZError.
    std::span<const std::uint8_t> Finish(TPacketWriter& writer);

    /// See LZStreamCompressor::OnGrowth.
    void OnGrowth(std::function<void(std::size_t grown, std::size_t freed)> check)
    {
        compressor_.OnGrowth(std::move(check));
    }

private:
    LZStreamCompressor compressor_{kPacketHeaderSize};
    std::size_t fed_ = 0;  ///< packet bytes handed to the compressor so far
};

/// Runs a query and puts its first result set as the compressed packet goods `name`, the rows
/// going straight from the session into the packet, its buffers and the block's copy in the reply
/// counted as they grow (ResultCharge::Watch). Named parameters come from the request's
/// "Parameters". Returns the number of rows. Throws DataError(BadRequest) when the statement
/// returns no result set, and as RunSql.
std::uint32_t PutQueryPacket(DataCall& call, std::string_view sql, std::string_view name);

}  // namespace marlox
