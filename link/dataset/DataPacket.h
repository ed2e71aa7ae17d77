#pragma once
// The dataset packet: the byte form in which datasets travel (layout in link/dataset/FORMAT.md).
//
// TPacketWriter writes a packet row by row without a dataset in between, for builders that
// turn a query result straight into a packet. ReadPacket is the one reader of the format; every
// dataset load goes through it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "link/dataset/DataSetCore.h"

namespace marlox {

/// Packet magics and the version this code writes and reads.
inline constexpr std::string_view kCdsPacketMagic = "MXCD";
inline constexpr std::string_view kFDMemPacketMagic = "MXFM";
inline constexpr std::uint16_t kPacketVersion = 1;
/// Bytes of the fixed header.
inline constexpr std::size_t kPacketHeaderSize = 16;
/// Header flag: the packet holds a change log (every record visible with its own status).
inline constexpr std::uint16_t kPacketFlagDelta = 0x0001;

namespace detail {

/// The bytes of a packet being written. Room grows geometrically and is not cleared, so adding
/// a value is a bounds check and a copy.
class TPacketBytes {
public:
    /// Makes room for n more bytes at the end and returns where they start; their content is
    /// unspecified.
    std::uint8_t* Append(std::size_t n)
    {
        if (counted_ - used_ < n)
            grow(n);
        std::uint8_t* at = bytes_.get() + used_;
        used_ += n;
        return at;
    }
    void Push(std::uint8_t byte) { *Append(1) = byte; }
    std::uint8_t& At(std::size_t i) noexcept { return bytes_[i]; }
    std::size_t Size() const noexcept { return used_; }
    /// The bytes written so far, valid until the next Append.
    std::span<const std::uint8_t> View() const noexcept { return {bytes_.get(), used_}; }
    /// Drops the bytes from n on.
    void Truncate(std::size_t n) noexcept { used_ = std::min(used_, n); }
    /// A copy of the bytes written; the buffer is empty afterwards.
    std::vector<std::uint8_t> Take();
    /// See TPacketWriter::OnGrowth.
    void OnGrowth(std::function<void(std::size_t, std::size_t)> check)
    {
        if (check && capacity_ > 0)
            check(capacity_, 0);
        counted_ = capacity_;
        onGrowth_ = std::move(check);
    }

private:
    void grow(std::size_t n);

    std::function<void(std::size_t, std::size_t)> onGrowth_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t counted_ = 0;  ///< bytes told to onGrowth_ (capacity_ when nobody is told)
    std::size_t used_ = 0;
};

}  // namespace detail

class TPacketWriter {
public:
    /// Starts a packet of the given fields. Throws EDataSetError for an empty or bad field list.
    TPacketWriter(TPacketKind kind, const TFieldDefs& fields, bool delta = false);

    /// Adds a record: values in field order (fewer leave the rest null), each converted to its
    /// field's type as the dataset setters do. A modified record of a data packet also needs its
    /// original values; every other record must come without. Throws EDataSetError when a
    /// value does not fit or the original values are missing or out of place; the packet is
    /// unchanged then.
    void AddRow(std::span<const TFieldValue> values,
                TUpdateStatus status = TUpdateStatus::usUnmodified,
                const std::vector<TFieldValue>* original = nullptr);

    /// Adds an unmodified record value by value, for builders that read a result field by field:
    /// BeginRow, then for each field in order PutNull, PutText or PutValue (each checked and
    /// converted as AddRow does), then EndRow, which leaves the fields not put null. A value that
    /// does not fit throws EDataSetError and drops the record begun: the packet is then as it
    /// was before BeginRow.
    void BeginRow();
    void PutNull();
    /// A value given as text, written without a copy when it is its field's stored form (text,
    /// canonical decimal text, the bytes of a bytes or blob field).
    void PutText(std::string_view text);
    void PutValue(const TFieldValue& value);
    void EndRow();

    /// Records added so far.
    std::uint32_t RowCount() const noexcept { return rows_; }
    /// Bytes of the packet so far.
    std::size_t Size() const noexcept { return out_.Size(); }
    /// The packet so far, valid until the next row is added; its record count reads 0 until the
    /// packet is finished.
    std::span<const std::uint8_t> Bytes() const noexcept { return out_.View(); }

    /// Called (for a builder that counts its memory) before the packet writes past the bytes it
    /// has told of, with how many more bytes it is about to hold (`grown`, 0 freed), and after a
    /// move to a larger buffer with the bytes told of the buffer it has freed (0 grown). A large
    /// buffer's pages are taken only as they are written, so its bytes are told a step ahead of
    /// the writing, not its whole room. The call before may throw, and the record being added is
    /// then dropped. It is called at once with the buffer the packet holds already.
    void OnGrowth(std::function<void(std::size_t grown, std::size_t freed)> check)
    {
        out_.OnGrowth(std::move(check));
    }

    /// The finished packet. The writer is spent afterwards: AddRow and Finish then throw.
    std::vector<std::uint8_t> Finish();
    /// As Finish, without a copy: the packet stays in the writer and is valid while it lives.
    std::span<const std::uint8_t> FinishInPlace();

private:
    void writeValues(std::span<const TFieldValue> values);
    /// Writes field i's value of the values block whose null bitmap starts at `bitmap`.
    void writeValue(std::size_t bitmap, std::size_t i, const TFieldValue& value);
    /// Runs `put` for the next field of the record begun; drops the record when it throws.
    template <class Put>
    void putNext(Put&& put);
    void dropRow() noexcept;

    /// How each field's values are checked and written, looked up once.
    struct FieldPlan {
        std::uint8_t encoding;
        std::optional<TFieldKind> kind;
    };

    TFieldDefs fields_;
    std::vector<FieldPlan> plans_;
    detail::TPacketBytes out_;
    std::uint32_t rows_ = 0;
    std::size_t rowStart_ = 0;   ///< where the record begun starts
    std::size_t rowBitmap_ = 0;  ///< where its null bitmap starts
    int nextField_ = -1;         ///< the field its next value goes to; -1: no record begun
    bool delta_;
    bool finished_ = false;
};

namespace detail {

/// Reads a whole packet. Throws EDataSetError naming the first fault (bad magic or version,
/// cut data, a count or length past the end of the input, an unknown type or status, a duplicate
/// field name, text that is not UTF-8, a bad decimal, trailing bytes). What it allocates is
/// bounded by a small multiple of the input's size.
TPacketContents ReadPacket(std::span<const std::uint8_t> packet);
/// As above, for a dataset: the records keep their values packed in `packet`, which becomes the
/// contents' arena, and are decoded by ValuesOf on first use. Every value is checked here all
/// the same.
TPacketContents ReadPacket(TPacketArena packet);

/// Reads a packet whose bytes become final in order (one being decompressed), record by record
/// as their bytes come, so that little is left to read once the last byte is there. The records
/// keep their values packed, as ReadPacket(TPacketArena) gives them, and the same faults throw.
class TPacketStreamReader {
public:
    /// `packet`: the room of the whole packet, whose bytes must stay where they are.
    explicit TPacketStreamReader(std::span<const std::uint8_t> packet);
    ~TPacketStreamReader();
    TPacketStreamReader(const TPacketStreamReader&) = delete;
    TPacketStreamReader& operator=(const TPacketStreamReader&) = delete;

    /// Reads the whole records that the first `ready` bytes of the packet hold. Throws
    /// EDataSetError for a fault in them.
    void Advance(std::size_t ready);
    /// Reads the rest, every byte now final, and returns the contents with `packet`, the same
    /// bytes, as their arena. Throws EDataSetError.
    TPacketContents Finish(TPacketArena packet);

    struct State;

private:
    std::unique_ptr<State> state_;
};

/// The values of a values block that ReadPacket has checked.
std::vector<TFieldValue> DecodeValues(const TFieldDefs& fields,
                                      std::span<const std::uint8_t> block);
/// The record's values, decoded from its packed block first if it still has one.
const std::vector<TFieldValue>& ValuesOf(const TRecord& record, const TFieldDefs& fields);

/// Writes one dataset's fields and records (change log included) as a packet.
std::vector<std::uint8_t> WritePacket(TPacketKind kind, bool delta, const TFieldDefs& fields,
                                      std::span<const TRecord> records);

}  // namespace detail

}  // namespace marlox
