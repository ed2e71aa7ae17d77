/*
 * Serializes dataset contents into the little-endian packet format and reads them back. Writing
 * goes through TPacketBytes, a growable buffer that can report its allocations to a watcher.
 * WritePacket emits whole record vectors, while TPacketWriter builds a packet row by row or field
 * by field and rolls back a failed row. A packet is a 16-byte header whose record count at offset
 * 12 is patched last, then the field definitions, then, for each record, a status byte and one
 * values block, or two for a modified record of a non-delta packet. Reading goes through
 * TPacketStreamReader::State, which validates every block with ScanValues and either decodes it or
 * keeps a span of it for ValuesOf to decode later.
 */
#include "link/dataset/DataPacket.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "link/dataset/FieldConvert.h"

namespace marlox {
namespace detail {

void TPacketBytes::grow(std::size_t n)
{
    constexpr std::size_t kFirstBlock = 64 * 1024;  // a large packet is regrown only a few times
    constexpr std::size_t kTellStep = std::size_t{1} << 20;
    // counted_ is the amount already reported to the watcher, and mark is the new amount. Example:
    // a full 4 MiB buffer needing one more byte grows to 8 MiB, but with a watcher only needed +
    // max(1 MiB, needed / 8), about 5 MiB, is reported.
    const std::size_t needed = used_ + n;
    const std::size_t size =
        capacity_ < needed ? std::max({capacity_ * 2, needed, kFirstBlock}) : capacity_;
    // Without a watcher the whole room is usable at once.
    const std::size_t mark =
        onGrowth_ ? std::min(size, needed + std::max(kTellStep, needed / 8)) : size;
    // The buffer already has room, so nothing is reallocated and only the reported amount moves
    // on, by mark - counted_.
    if (size == capacity_) {
        onGrowth_(mark - counted_, 0);
        counted_ = mark;
        return;
    }
    // Both buffers are held while the bytes are copied; the old one is told freed after.
    if (onGrowth_)
        onGrowth_(mark, 0);
    // The bytes past used_ stay uninitialised until they are written.
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (used_ > 0)
        std::memcpy(grown.get(), bytes_.get(), used_);
    bytes_ = std::move(grown);
    capacity_ = size;
    // counted_ takes the new mark, and the old figure is what is reported as freed.
    const std::size_t freed = std::exchange(counted_, mark);
    if (onGrowth_ && freed > 0)
        onGrowth_(0, freed);
}

std::vector<std::uint8_t> TPacketBytes::Take()
{
    // Copies the used bytes and leaves the buffer at zero capacity, so the next growth starts
    // again from a first block of at least 64 KiB.
    std::vector<std::uint8_t> out(bytes_.get(), bytes_.get() + used_);
    bytes_.reset();
    capacity_ = 0;
    counted_ = 0;
    used_ = 0;
    return out;
}

namespace {

// How one non-null value sits in a values block (see FORMAT.md).
enum class Enc : std::uint8_t {
    I8,
    U8,
    I16,
    U16,
    I32,
    U32,
    I64,
    Bool,
    F32,
    F64,
    Var
};

// Integer types of up to 32 bits keep their width; every floating, currency and date-time type is
// an 8-byte double; all other types become a length-prefixed block.
Enc EncodingOf(TFieldType type) noexcept
{
    using enum TFieldType;
    switch (type) {
    case ftShortint:
        return Enc::I8;
    case ftByte:
        return Enc::U8;
    case ftSmallint:
        return Enc::I16;
    case ftWord:
        return Enc::U16;
    case ftInteger:
    case ftAutoInc:
        return Enc::I32;
    case ftLongWord:
        return Enc::U32;
    case ftLargeint:
        return Enc::I64;
    case ftBoolean:
        return Enc::Bool;
    case ftSingle:
        return Enc::F32;
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Enc::F64;
    default:
        return Enc::Var;
    }
}

std::vector<Enc> EncodingsOf(const TFieldDefs& fields)
{
    std::vector<Enc> out;
    out.reserve(static_cast<std::size_t>(fields.Count()));
    for (const auto& def : fields)
        out.push_back(EncodingOf(def.DataType));
    return out;
}

// One bit per field, rounded up to whole bytes: 9 fields take 2 bytes.
std::size_t BitmapBytes(int fieldCount) noexcept
{
    return (static_cast<std::size_t>(fieldCount) + 7) / 8;
}

// ---- writing ------------------------------------------------------------------------------

void PutLE(TPacketBytes& out, std::uint64_t v, int width)
{
    // Writes the low width bytes, lowest first, so -1 at width 2 becomes FF FF; the signed and
    // unsigned encodings of one width share their bytes.
    std::uint8_t* p = out.Append(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutBlock(TPacketBytes& out, const void* data, std::size_t size)
{
    // The length prefix is 4 bytes, so a block can hold at most 0xFFFFFFFF bytes.
    if (size > 0xFFFFFFFFu)
        throw EDataSetError("A value of 4 GiB or more cannot be packed");
    std::uint8_t* p = out.Append(4 + size);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(size >> (8 * i));
    if (size > 0)
        std::memcpy(p + 4, data, size);
}

// v must hold the stored-form alternative for enc: int64 for integers, double for F32 and F64,
// bool, or string or TBytes for Var. Any other alternative makes std::get throw
// std::bad_variant_access.
void PutValue(TPacketBytes& out, Enc enc, const TFieldValue& v)
{
    switch (enc) {
    case Enc::I8:
    case Enc::U8:
        PutLE(out, static_cast<std::uint64_t>(std::get<std::int64_t>(v)), 1);
        break;
    case Enc::I16:
    case Enc::U16:
        PutLE(out, static_cast<std::uint64_t>(std::get<std::int64_t>(v)), 2);
        break;
    case Enc::I32:
    case Enc::U32:
        PutLE(out, static_cast<std::uint64_t>(std::get<std::int64_t>(v)), 4);
        break;
    case Enc::I64:
        PutLE(out, static_cast<std::uint64_t>(std::get<std::int64_t>(v)), 8);
        break;
    case Enc::Bool:
        out.Push(std::get<bool>(v) ? 1 : 0);
        break;
    case Enc::F32:
        // F32 narrows the double to float before its bits are taken.
        PutLE(out, std::bit_cast<std::uint32_t>(static_cast<float>(std::get<double>(v))), 4);
        break;
    case Enc::F64:
        PutLE(out, std::bit_cast<std::uint64_t>(std::get<double>(v)), 8);
        break;
    case Enc::Var:
        if (const auto* s = std::get_if<std::string>(&v))
            PutBlock(out, s->data(), s->size());
        else {
            const auto& b = std::get<TBytes>(v);
            PutBlock(out, b.data(), b.size());
        }
        break;
    }
}

/// Adds a record's null bitmap, all clear, and returns where it starts.
std::size_t PutBitmap(TPacketBytes& out, int fieldCount)
{
    const std::size_t at = out.Size();
    const std::size_t bytes = BitmapBytes(fieldCount);
    // The null bits are set later with OR, so the bitmap must start all clear.
    std::memset(out.Append(bytes), 0, bytes);
    return at;
}

/// Writes a values block of stored-form values (as a dataset keeps them).
void PutValues(TPacketBytes& out, std::span<const Enc> encs, std::span<const TFieldValue> values)
{
    const std::size_t at = PutBitmap(out, static_cast<int>(encs.size()));
    for (std::size_t i = 0; i < encs.size(); ++i) {
        // Values past the end of the vector are written as null, and a null adds no bytes after
        // the bitmap. Field 10's bit sits in byte 1, bit 2.
        if (i >= values.size() || IsNullValue(values[i])) {
            out.At(at + i / 8) |= static_cast<std::uint8_t>(1u << (i % 8));
            continue;
        }
        PutValue(out, encs[i], values[i]);
    }
}

void PutHeader(TPacketBytes& out, TPacketKind kind, bool delta, int fieldCount)
{
    const std::string_view magic =
        kind == TPacketKind::ClientDataSet ? kCdsPacketMagic : kFDMemPacketMagic;
    std::memcpy(out.Append(magic.size()), magic.data(), magic.size());
    // After the 4 magic bytes come the version at byte 4, the flags at 6, the field count at 8 and
    // the record count at 12; readHead's error offsets use the same layout.
    PutLE(out, kPacketVersion, 2);
    PutLE(out, delta ? kPacketFlagDelta : 0, 2);
    PutLE(out, static_cast<std::uint32_t>(fieldCount), 4);
    PutLE(out, 0, 4);  // record count, patched when known
}

void PatchRecordCount(TPacketBytes& out, std::uint32_t count)
{
    // Offset 12 is the record count field of the header written by PutHeader.
    for (int i = 0; i < 4; ++i)
        out.At(12 + i) = static_cast<std::uint8_t>(count >> (8 * i));
}

void PutFieldDefs(TPacketBytes& out, const TFieldDefs& fields)
{
    for (const auto& def : fields) {
        // Each definition holds a name-length byte, the name, a type byte, a Required byte, a
        // 4-byte size and a 4-byte precision, so it takes at least 11 bytes, the minimum that
        // readHead assumes.
        out.Push(static_cast<std::uint8_t>(def.Name.size()));
        std::memcpy(out.Append(def.Name.size()), def.Name.data(), def.Name.size());
        out.Push(static_cast<std::uint8_t>(def.DataType));
        out.Push(def.Required ? 1 : 0);
        PutLE(out, static_cast<std::uint32_t>(def.Size), 4);
        PutLE(out, static_cast<std::uint32_t>(def.Precision), 4);
    }
}

// ---- reading ------------------------------------------------------------------------------

/// Thrown by a Reader that reaches bytes of the packet that are not final yet.
struct NotFinalYet {};

// Reads little-endian values with bounds checks against final_. A read that would pass final_
// either waits (NotFinalYet) or reports a packet that is cut short.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) noexcept : data_(data), final_(data.size())
    {}
    /// Reads a packet of which only the first `final` bytes are there yet, from byte `pos` on.
    Reader(std::span<const std::uint8_t> data, std::size_t final, std::size_t pos) noexcept
        : data_(data), pos_(pos), final_(final)
    {}

    std::size_t pos() const noexcept { return pos_; }
    /// Bytes of the packet after the read position.
    std::size_t left() const noexcept { return data_.size() - pos_; }

    void need(std::size_t n, const char* what) const
    {
        if (final_ - pos_ < n) [[unlikely]]
            cutShort(n, what);
    }
    [[noreturn]] void cutShort(std::size_t n, const char* what) const
    {
        // Bytes that exist in the span but are not final yet mean the reader must wait; bytes
        // beyond the whole packet mean it is truncated.
        if (left() >= n)
            throw NotFinalYet{};
        throw EDataSetError(std::string("Dataset packet cut short in ") + what + " at byte " +
                            std::to_string(pos_));
    }
    std::uint64_t le(int width, const char* what)
    {
        need(static_cast<std::size_t>(width), what);
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<std::uint64_t>(data_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
        pos_ += static_cast<std::size_t>(width);
        return v;
    }
    void skip(std::size_t n, const char* what)
    {
        need(n, what);
        pos_ += n;
    }
    std::span<const std::uint8_t> span(std::size_t from, std::size_t n) const noexcept
    {
        // Unchecked; used only for a range that has already been read.
        return data_.subspan(from, n);
    }
    std::span<const std::uint8_t> bytes(std::size_t n, const char* what)
    {
        need(n, what);
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::size_t final_;  ///< bytes that are there to read
};

[[noreturn]] void Corrupt(const std::string& why, std::size_t at)
{
    throw EDataSetError("Dataset packet corrupt at byte " + std::to_string(at) + ": " + why);
}

// What a field's values are checked for beyond their length.
enum class Check : std::uint8_t {
    None,
    FiniteDate,
    Boolean,
    Decimal,
    Utf8
};

struct FieldScan {
    std::uint8_t width;  ///< bytes of a fixed-width value; 0 for a length and its bytes
    Check check;
};

std::uint8_t FixedWidth(Enc enc) noexcept
{
    switch (enc) {
    case Enc::I8:
    case Enc::U8:
    case Enc::Bool:
        return 1;
    case Enc::I16:
    case Enc::U16:
        return 2;
    case Enc::I32:
    case Enc::U32:
    case Enc::F32:
        return 4;
    case Enc::I64:
    case Enc::F64:
        return 8;
    case Enc::Var:
        return 0;
    }
    return 0;
}

std::vector<FieldScan> ScansOf(const TFieldDefs& fields)
{
    std::vector<FieldScan> out;
    out.reserve(static_cast<std::size_t>(fields.Count()));
    for (const auto& def : fields) {
        const Enc enc = EncodingOf(def.DataType);
        const auto kind = KindOfFieldType(def.DataType);
        Check check = Check::None;
        // Date-time doubles must be finite, booleans 0 or 1, decimal texts canonical, and every
        // other variable field except byte blobs UTF-8; other fixed-width values are not checked.
        if (enc == Enc::F64 && kind == TFieldKind::DateTime)
            check = Check::FiniteDate;
        else if (enc == Enc::Bool)
            check = Check::Boolean;
        else if (enc == Enc::Var && kind == TFieldKind::Decimal)
            check = Check::Decimal;
        else if (enc == Enc::Var && kind != TFieldKind::Bytes)
            check = Check::Utf8;
        out.push_back({FixedWidth(enc), check});
    }
    return out;
}

// Names a value that fails its check.
[[noreturn, gnu::noinline]] void BadValue(Check check, const TFieldDef& def, std::size_t at,
                                          std::uint8_t first)
{
    switch (check) {
    case Check::Boolean:
        Corrupt("boolean byte " + std::to_string(first) + " in field '" + def.Name + "'", at);
    case Check::FiniteDate:
        Corrupt("date-time that is not a finite number in field '" + def.Name + "'", at);
    case Check::Decimal:
        Corrupt("bad decimal in field '" + def.Name + "'", at);
    default:
        Corrupt("text that is not UTF-8 in field '" + def.Name + "'", at);
    }
}

// Checks one values block without decoding it (its bytes are there and, where the type
// restricts them, valid) and returns its bytes.
std::span<const std::uint8_t> ScanValues(Reader& in, std::span<const FieldScan> encs,
                                         const TFieldDefs& fields)
{
    const std::size_t at = in.pos();
    const auto bitmap = in.bytes(BitmapBytes(static_cast<int>(encs.size())), "a null bitmap");
    // With 10 fields the bitmap takes 2 bytes and leaves 6 spare bits, so the last byte shifted
    // right by 2 must be 0.
    const std::size_t spare = bitmap.size() * 8 - encs.size();
    if (spare > 0 && (bitmap.back() >> (8 - spare)) != 0)
        Corrupt("null bits set past the last field", at);
    for (std::size_t i = 0; i < encs.size(); ++i) {
        // A null field has no bytes in the block.
        if (bitmap[i / 8] & (1u << (i % 8)))
            continue;
        const FieldScan scan = encs[i];
        const std::size_t valueAt = in.pos();
        if (scan.width != 0) {
            const auto value = in.bytes(scan.width, "a value");
            if (scan.check == Check::Boolean && value[0] > 1)
                BadValue(scan.check, fields[static_cast<int>(i)], valueAt, value[0]);
            if (scan.check == Check::FiniteDate) {
                double d;
                std::memcpy(&d, value.data(), sizeof d);
                if (!std::isfinite(d))
                    BadValue(scan.check, fields[static_cast<int>(i)], valueAt, 0);
            }
            continue;
        }
        std::uint32_t size;
        // The length is copied in host order, which equals the packet order because Load asserts a
        // little-endian host.
        std::memcpy(&size, in.bytes(4, "a value length").data(), sizeof size);
        // bytes checks the claimed length against what is available, so a value cannot run past
        // the packet.
        const auto body = in.bytes(size, "a value");
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        if ((scan.check == Check::Utf8 && !IsUtf8(text)) ||
            (scan.check == Check::Decimal && !IsCanonicalDecimal(text)))
            BadValue(scan.check, fields[static_cast<int>(i)], valueAt, 0);
    }
    // Spans from the bitmap to the end of the last value, which is exactly the block that
    // DecodeValues takes.
    return in.span(at, in.pos() - at);
}

template <class T>
T Load(const std::uint8_t* p) noexcept
{
    T v;
    std::memcpy(&v, p, sizeof v);
    // Reading with memcpy matches the packet only on a little-endian host, so compilation stops
    // elsewhere.
    static_assert(std::endian::native == std::endian::little, "packets are little-endian");
    return v;
}

}  // namespace

// The block must have passed ScanValues for the same fields, because nothing is bounds-checked
// here. p walks the values in field order, and a null field keeps the default TFieldValue.
std::vector<TFieldValue> DecodeValues(const TFieldDefs& fields, std::span<const std::uint8_t> block)
{
    const auto count = static_cast<std::size_t>(fields.Count());
    std::vector<TFieldValue> values(count);
    const std::uint8_t* bitmap = block.data();
    const std::uint8_t* p = bitmap + BitmapBytes(fields.Count());
    for (std::size_t i = 0; i < count; ++i) {
        if (bitmap[i / 8] & (1u << (i % 8)))
            continue;
        const TFieldDef& def = fields[static_cast<int>(i)];
        TFieldValue& v = values[i];
        switch (EncodingOf(def.DataType)) {
        case Enc::I8:
            v = std::int64_t{Load<std::int8_t>(p)};
            p += 1;
            break;
        case Enc::U8:
            v = std::int64_t{*p};
            p += 1;
            break;
        case Enc::I16:
            v = std::int64_t{Load<std::int16_t>(p)};
            p += 2;
            break;
        case Enc::U16:
            v = std::int64_t{Load<std::uint16_t>(p)};
            p += 2;
            break;
        case Enc::I32:
            v = std::int64_t{Load<std::int32_t>(p)};
            p += 4;
            break;
        case Enc::U32:
            v = std::int64_t{Load<std::uint32_t>(p)};
            p += 4;
            break;
        case Enc::I64:
            v = Load<std::int64_t>(p);
            p += 8;
            break;
        case Enc::Bool:
            // Only the byte 1 reads as true.
            v = *p == 1;
            p += 1;
            break;
        case Enc::F32:
            v = static_cast<double>(std::bit_cast<float>(Load<std::uint32_t>(p)));
            p += 4;
            break;
        case Enc::F64:
            v = std::bit_cast<double>(Load<std::uint64_t>(p));
            p += 8;
            break;
        case Enc::Var: {
            const std::size_t size = Load<std::uint32_t>(p);
            p += 4;
            // Byte-blob fields become TBytes; every other variable field (text, decimal) becomes a
            // string.
            if (KindOfFieldType(def.DataType) == TFieldKind::Bytes)
                v.emplace<TBytes>(p, p + size);
            else
                v.emplace<std::string>(reinterpret_cast<const char*>(p), size);
            p += size;
            break;
        }
        }
    }
    return values;
}

// A packet read as far as its bytes are there. Packed, the records keep their values blocks in
// the packet (only a modified record of a data packet is decoded at once, with its original
// values); otherwise every record is decoded.
struct TPacketStreamReader::State {
    std::span<const std::uint8_t> packet;
    bool packed;
    TPacketContents out;
    std::vector<FieldScan> encs;
    bool headRead = false;
    std::uint64_t recordCount = 0;
    std::size_t pos = 0;  ///< where the first record not read yet starts

    State(std::span<const std::uint8_t> bytes, bool packedRecords)
        : packet(bytes), packed(packedRecords)
    {}

    void readHead(Reader& in);
    void readRecord(Reader& in);

    /// Reads the whole records the first `ready` bytes hold.
    void read(std::size_t ready)
    {
        // Resumes at pos, the start of the first unread record, treating only the first ready
        // bytes as final.
        Reader in(packet, ready, pos);
        try {
            // headRead is set only after all definitions are read, so a header cut by NotFinalYet
            // is read again from byte 0 on the next call.
            if (!headRead) {
                readHead(in);
                headRead = true;
                pos = in.pos();
            }
            while (out.records.size() < recordCount) {
                readRecord(in);
                // pos advances only after a whole record, so a record cut by NotFinalYet is
                // re-read from its status byte.
                pos = in.pos();
            }
        } catch (const NotFinalYet&) {
            // The record begun goes on once more bytes are final.
        }
    }

    /// Reads the rest of the packet, every byte final, and checks that nothing follows.
    TPacketContents finish()
    {
        read(packet.size());
        // Any bytes left after the announced records make the packet corrupt.
        if (pos != packet.size())
            Corrupt(std::to_string(packet.size() - pos) + " bytes after the last record", pos);
        return std::move(out);
    }
};

void TPacketStreamReader::State::readHead(Reader& in)
{
    out = {};  // from the start again when the definitions were not all there before
    const auto magic = in.bytes(4, "the header");
    const std::string_view m(reinterpret_cast<const char*>(magic.data()), 4);
    if (m == kCdsPacketMagic)
        out.kind = TPacketKind::ClientDataSet;
    else if (m == kFDMemPacketMagic)
        out.kind = TPacketKind::FDMemTable;
    else
        throw EDataSetError("Not a dataset packet (unknown magic)");
    const auto version = in.le(2, "the header");
    if (version != kPacketVersion)
        throw EDataSetError("Dataset packet version " + std::to_string(version) +
                            " is not supported");
    const auto flags = in.le(2, "the header");
    // Only the delta flag is known; any other bit set is corrupt.
    if (flags & ~std::uint64_t{kPacketFlagDelta})
        Corrupt("unknown header flags", 6);
    out.delta = (flags & kPacketFlagDelta) != 0;
    const auto fieldCount = in.le(4, "the header");
    recordCount = in.le(4, "the header");
    // A packet needs at least one field and at most kMaxFieldCount.
    if (fieldCount == 0 || fieldCount > static_cast<std::uint64_t>(kMaxFieldCount))
        Corrupt("field count " + std::to_string(fieldCount), 8);

    // Each definition takes at least 11 bytes; a count the input cannot hold is refused first.
    in.need(static_cast<std::size_t>(fieldCount) * 11, "the field definitions");
    for (std::uint64_t f = 0; f < fieldCount; ++f) {
        const std::size_t at = in.pos();
        const auto nameLength = static_cast<std::size_t>(in.le(1, "a field definition"));
        const auto name = in.bytes(nameLength, "a field definition");
        TFieldDef def;
        def.Name.assign(reinterpret_cast<const char*>(name.data()), name.size());
        def.DataType = static_cast<TFieldType>(in.le(1, "a field definition"));
        const auto attributes = in.le(1, "a field definition");
        if (attributes > 1)
            Corrupt("unknown field attributes", at);
        def.Required = attributes == 1;
        const auto size = in.le(4, "a field definition");
        const auto precision = in.le(4, "a field definition");
        // Size and precision must fit in an int.
        if (size > 0x7FFFFFFF || precision > 0x7FFFFFFF)
            Corrupt("field size out of range", at);
        def.Size = static_cast<int>(size);
        def.Precision = static_cast<int>(precision);
        try {
            // A definition that Add refuses is reported as corruption at that definition's offset.
            out.fields.Add(def);
        } catch (const EDataSetError& e) {
            Corrupt(e.what(), at);
        }
    }

    encs = ScansOf(out.fields);
    const std::size_t minRecord = 1 + BitmapBytes(out.fields.Count());
    // Every record takes at least a status byte and its bitmap. With 10 fields that is 3 bytes, so
    // 30 remaining bytes allow at most 10 records, and this bounds the reserve below.
    if (recordCount > in.left() / minRecord)
        Corrupt("record count " + std::to_string(recordCount) + " does not fit the packet", 12);
    out.records.reserve(static_cast<std::size_t>(recordCount));
}

void TPacketStreamReader::State::readRecord(Reader& in)
{
    const std::size_t at = in.pos();
    const auto status = in.le(1, "a record");
    // Only status values 0 to 3 are accepted.
    if (status > 3)
        Corrupt("unknown record status " + std::to_string(status), at);
    TRecord rec;
    rec.status = static_cast<TUpdateStatus>(status);
    const auto values = ScanValues(in, encs, out.fields);
    if (!out.delta && rec.status == TUpdateStatus::usModified) {
        const auto original = ScanValues(in, encs, out.fields);
        rec.values = DecodeValues(out.fields, values);
        rec.original =
            std::make_unique<std::vector<TFieldValue>>(DecodeValues(out.fields, original));
    } else if (packed) {
        // The span points into the packet bytes, so those bytes must outlive the record;
        // ReadPacket(TPacketArena) and Finish keep the arena in the contents for this.
        rec.packed = values;
    } else {
        rec.values = DecodeValues(out.fields, values);
    }
    out.records.push_back(std::move(rec));
}

TPacketStreamReader::TPacketStreamReader(std::span<const std::uint8_t> packet)
    : state_(std::make_unique<State>(packet, true))
{}

TPacketStreamReader::~TPacketStreamReader() = default;

void TPacketStreamReader::Advance(std::size_t ready)
{
    // Readiness beyond the packet size is clamped to the packet size.
    state_->read(std::min(ready, state_->packet.size()));
}

TPacketContents TPacketStreamReader::Finish(TPacketArena packet)
{
    // Finish must be given the arena whose bytes were streamed, matched by data pointer and size.
    // It is kept in the contents so the packed spans stay valid.
    if (!packet || packet->data() != state_->packet.data() ||
        packet->size() != state_->packet.size())
        throw EDataSetError("The packet read is not the one given");
    TPacketContents out = state_->finish();
    out.arenas.push_back(std::move(packet));
    return out;
}

namespace {

TPacketContents ReadPacketFrom(std::span<const std::uint8_t> packet, bool packed)
{
    return TPacketStreamReader::State(packet, packed).finish();
}

}  // namespace

TPacketContents ReadPacket(std::span<const std::uint8_t> packet)
{
    // Unpacked, every record is decoded, so the contents keep no spans into the caller's bytes.
    return ReadPacketFrom(packet, false);
}

TPacketContents ReadPacket(TPacketArena packet)
{
    // Packed, the records keep spans into *packet, so the arena moves into the contents with them.
    TPacketContents out = ReadPacketFrom(*packet, true);
    out.arenas.push_back(std::move(packet));
    return out;
}

const std::vector<TFieldValue>& ValuesOf(const TRecord& record, const TFieldDefs& fields)
{
    // The first call decodes the block and clears packed, so later calls return the
    // already-decoded values.
    if (!record.packed.empty()) {
        record.values = DecodeValues(fields, record.packed);
        record.packed = {};
    }
    return record.values;
}

std::vector<std::uint8_t> WritePacket(TPacketKind kind, bool delta, const TFieldDefs& fields,
                                      std::span<const TRecord> records)
{
    TPacketBytes out;
    PutHeader(out, kind, delta, fields.Count());
    PutFieldDefs(out, fields);
    const auto encs = EncodingsOf(fields);
    for (const auto& rec : records) {
        out.Push(static_cast<std::uint8_t>(rec.status));
        // A modified record still packed in a data packet writes the same block again as its
        // original values.
        if (!rec.packed.empty()) {
            // A record still packed is written as it came.
            std::memcpy(out.Append(rec.packed.size()), rec.packed.data(), rec.packed.size());
            if (!delta && rec.status == TUpdateStatus::usModified)
                std::memcpy(out.Append(rec.packed.size()), rec.packed.data(), rec.packed.size());
            continue;
        }
        PutValues(out, encs, rec.values);
        // A modified record without original values uses its current values as the original block.
        if (!delta && rec.status == TUpdateStatus::usModified)
            PutValues(out, encs,
                      rec.original ? std::span<const TFieldValue>(*rec.original) : rec.values);
    }
    if (records.size() > 0xFFFFFFFFu)
        throw EDataSetError("Too many records for one packet");
    PatchRecordCount(out, static_cast<std::uint32_t>(records.size()));
    return out.Take();
}

}  // namespace detail

TPacketWriter::TPacketWriter(TPacketKind kind, const TFieldDefs& fields, bool delta)
    : fields_(fields), delta_(delta)
{
    // A packet needs at least one field; plans_ caches each field's encoding and kind for
    // writeValue.
    if (fields_.empty())
        throw EDataSetError("A dataset packet needs at least one field");
    detail::PutHeader(out_, kind, delta, fields_.Count());
    detail::PutFieldDefs(out_, fields_);
    plans_.reserve(static_cast<std::size_t>(fields_.Count()));
    for (const auto& def : fields_)
        plans_.push_back({static_cast<std::uint8_t>(detail::EncodingOf(def.DataType)),
                          KindOfFieldType(def.DataType)});
}

void TPacketWriter::writeValue(std::size_t bitmap, std::size_t i, const TFieldValue& value)
{
    const auto setNull = [&] {
        out_.At(bitmap + i / 8) |= static_cast<std::uint8_t>(1u << (i % 8));
    };
    if (IsNullValue(value)) {
        setNull();
        return;
    }
    const TFieldDef& def = fields_[static_cast<int>(i)];
    const FieldPlan& plan = plans_[i];
    const auto enc = static_cast<detail::Enc>(plan.encoding);
    // Values that come in their stored form are checked and written without a copy.
    if (plan.kind && detail::IsStoredForm(def, *plan.kind, value)) {
        detail::PutValue(out_, enc, value);
        return;
    }
    // Coercion may give null, in which case only the null bit is set.
    const TFieldValue stored = detail::CoerceValue(def, value);
    if (IsNullValue(stored))
        setNull();
    else
        detail::PutValue(out_, enc, stored);
}

void TPacketWriter::writeValues(std::span<const TFieldValue> values)
{
    // More values than fields are refused; fewer are filled with nulls.
    if (values.size() > static_cast<std::size_t>(fields_.Count()))
        throw EDataSetError("More values than fields");
    const std::size_t bitmap = detail::PutBitmap(out_, fields_.Count());
    for (std::size_t i = 0; i < static_cast<std::size_t>(fields_.Count()); ++i)
        writeValue(bitmap, i, i < values.size() ? values[i] : TFieldValue{});
}

void TPacketWriter::AddRow(std::span<const TFieldValue> values, TUpdateStatus status,
                           const std::vector<TFieldValue>* original)
{
    if (finished_)
        throw EDataSetError("The packet is already finished");
    if (nextField_ >= 0)
        throw EDataSetError("A record is begun and not ended");
    // Original values must be given exactly when the record is modified and the packet is not a
    // delta.
    const bool needsOriginal = !delta_ && status == TUpdateStatus::usModified;
    if (needsOriginal != (original != nullptr))
        throw EDataSetError(needsOriginal
                                ? "A modified record needs its original values"
                                : "Only a modified record of a data packet has original values");
    // On any failure the buffer is truncated back to mark, so no partial row remains and rows_ is
    // unchanged.
    const std::size_t mark = out_.Size();
    try {
        out_.Push(static_cast<std::uint8_t>(status));
        writeValues(values);
        if (original)
            writeValues(*original);
    } catch (...) {
        out_.Truncate(mark);
        throw;
    }
    // 0xFFFFFFFF is the most the 4-byte count can hold; the row just written is removed again when
    // that limit is reached.
    if (rows_ == 0xFFFFFFFFu) {
        out_.Truncate(mark);
        throw EDataSetError("Too many records for one packet");
    }
    ++rows_;
}

void TPacketWriter::BeginRow()
{
    if (finished_)
        throw EDataSetError("The packet is already finished");
    if (nextField_ >= 0)
        throw EDataSetError("A record is begun and not ended");
    rowStart_ = out_.Size();
    try {
        // Rows built field by field always have the unmodified status.
        out_.Push(static_cast<std::uint8_t>(TUpdateStatus::usUnmodified));
        rowBitmap_ = detail::PutBitmap(out_, fields_.Count());
    } catch (...) {
        out_.Truncate(rowStart_);
        throw;
    }
    // A non-negative nextField_ marks an open row and names the next field to receive a value.
    nextField_ = 0;
}

template <class Put>
void TPacketWriter::putNext(Put&& put)
{
    if (nextField_ < 0)
        throw EDataSetError("No record is begun");
    try {
        if (nextField_ >= fields_.Count())
            throw EDataSetError("More values than fields");
        put(static_cast<std::size_t>(nextField_));
    } catch (...) {
        // Any failure drops the whole row, not only the failed value, and leaves no row open.
        dropRow();
        throw;
    }
    ++nextField_;
}

void TPacketWriter::PutNull()
{
    putNext([&](std::size_t i) {
        out_.At(rowBitmap_ + i / 8) |= static_cast<std::uint8_t>(1u << (i % 8));
    });
}

void TPacketWriter::PutText(std::string_view text)
{
    putNext([&](std::size_t i) {
        const FieldPlan& plan = plans_[i];
        // Text already in stored form goes straight into a block without building a TFieldValue.
        if (plan.kind && detail::IsStoredText(fields_[static_cast<int>(i)], *plan.kind, text)) {
            detail::PutBlock(out_, text.data(), text.size());
            return;
        }
        writeValue(rowBitmap_, i, TFieldValue(std::string(text)));
    });
}

void TPacketWriter::PutValue(const TFieldValue& value)
{
    putNext([&](std::size_t i) { writeValue(rowBitmap_, i, value); });
}

void TPacketWriter::EndRow()
{
    if (nextField_ < 0)
        throw EDataSetError("No record is begun");
    if (rows_ == 0xFFFFFFFFu) {
        dropRow();
        throw EDataSetError("Too many records for one packet");
    }
    // Fields that were not put are null.
    for (auto i = static_cast<std::size_t>(nextField_);
         i < static_cast<std::size_t>(fields_.Count()); ++i)
        out_.At(rowBitmap_ + i / 8) |= static_cast<std::uint8_t>(1u << (i % 8));
    nextField_ = -1;
    ++rows_;
}

void TPacketWriter::dropRow() noexcept
{
    // rowStart_ was set by BeginRow, so truncating there removes the status byte as well.
    out_.Truncate(rowStart_);
    nextField_ = -1;
}

std::vector<std::uint8_t> TPacketWriter::Finish()
{
    // After this the writer is finished and every further call throws; Take moves the bytes out.
    FinishInPlace();
    return out_.Take();
}

std::span<const std::uint8_t> TPacketWriter::FinishInPlace()
{
    if (finished_)
        throw EDataSetError("The packet is already finished");
    if (nextField_ >= 0)
        throw EDataSetError("A record is begun and not ended");
    finished_ = true;
    detail::PatchRecordCount(out_, rows_);
    // The view points into the writer's own buffer.
    return out_.View();
}

}  // namespace marlox
