// The LZ block encoder and decoder. See LZ.h for the block layout.
#include "link/lz/LZ.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <memory>

namespace marlox {
namespace detail {

/// Entries of the position table that encoder and decoder build alike.
inline constexpr std::size_t kLZHashSize = 4096;
/// Items governed by one control word.
inline constexpr int kLZGroupItems = 32;
/// The encoder looks for matches only while this many bytes remain ahead.
inline constexpr std::size_t kLZMatchTail = 11;
/// Longest match: 3 bytes taken as equal from the hash, then up to 270 more.
inline constexpr std::size_t kLZMaxMatchExtra = 271;
/// Marks a position-table slot that holds no position yet.
inline constexpr std::uint32_t kLZNoPosition = 0xFFFFFFFF;

/// The three bytes at p as a little-endian 24-bit number.
inline std::uint32_t load24(const std::uint8_t* p) noexcept
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

/// Table index of a 24-bit value: ((v >> 12) ^ v) & 0xFFF.
inline std::uint32_t lzHash(std::uint32_t v24) noexcept
{
    return ((v24 >> 12) ^ v24) & 0xFFF;
}

inline std::uint16_t load16(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t load32(const std::uint8_t* p) noexcept
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline void store16(std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store32(std::uint8_t* p, std::uint32_t v) noexcept
{
    store16(p, v);
    store16(p + 2, v >> 16);
}

/// Number of leading bytes that a and b have in common, at most limit.
inline std::size_t commonPrefix(const std::uint8_t* a, const std::uint8_t* b,
                                std::size_t limit) noexcept
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (i + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (const std::uint64_t diff = x ^ y; diff != 0)
                return i + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
            i += 8;
        }
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

inline std::uint64_t load64(const std::uint8_t* p) noexcept
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

/// The decoder's copy of the encoder's position table, filled from the output.
class PositionTable {
public:
    /// `out` holds `size` bytes, written from its start as decoding goes.
    PositionTable(const std::uint8_t* out, std::size_t size) noexcept : out_(out), size_(size)
    {
        offset_.fill(kLZNoPosition);
    }

    std::uint32_t at(std::uint32_t hash) const noexcept { return offset_[hash]; }

    /// Enters the positions from the next one up to stop - 1, whose three bytes are written.
    void enterBelow(std::size_t stop) noexcept
    {
        std::size_t x = next_;
        // Up to six positions from one 8-byte load: with u = w ^ (w >> 12), bits 8i..8i+11 of
        // u are the hash of the three bytes at x + i. Bytes past the written ones may be
        // loaded but never enter a hash.
        while (x < stop && x + 8 <= size_) {
            const std::uint64_t w = load64(out_ + x);
            const std::uint64_t u = w ^ (w >> 12);
            if (stop - x >= 6) {
                for (unsigned i = 0; i < 6; ++i)
                    offset_[(u >> (8 * i)) & 0xFFF] = static_cast<std::uint32_t>(x + i);
                x += 6;
                continue;
            }
            for (unsigned i = 0; x < stop; ++i, ++x)
                offset_[(u >> (8 * i)) & 0xFFF] = static_cast<std::uint32_t>(x);
        }
        for (; x < stop; ++x)
            offset_[lzHash(load24(out_ + x))] = static_cast<std::uint32_t>(x);
        if (x > next_)
            next_ = x;
    }

    /// As enterBelow for a few positions, one byte at a time: bytes just stored are read back
    /// cheaply this way, where a wide load across several stores would stall.
    void enterFew(std::size_t stop) noexcept
    {
        for (std::size_t x = next_; x < stop; ++x)
            offset_[lzHash(load24(out_ + x))] = static_cast<std::uint32_t>(x);
        if (stop > next_)
            next_ = stop;
    }

    /// Enters the positions from the next one (at least `base`) up to stop - 1 from a copy of
    /// the output: src holds the output bytes from `base` on, up to srcEnd.
    void enterFrom(const std::uint8_t* src, const std::uint8_t* srcEnd, std::size_t base,
                   std::size_t stop) noexcept
    {
        std::size_t x = next_;
        for (; x + 6 <= stop && src + (x - base) + 8 <= srcEnd; x += 6) {
            const std::uint64_t w = load64(src + (x - base));
            const std::uint64_t u = w ^ (w >> 12);
            for (unsigned i = 0; i < 6; ++i)
                offset_[(u >> (8 * i)) & 0xFFF] = static_cast<std::uint32_t>(x + i);
        }
        for (; x < stop; ++x)
            offset_[lzHash(load24(src + (x - base)))] = static_cast<std::uint32_t>(x);
        if (x > next_)
            next_ = x;
    }

    /// Enters the positions left before a match at d (at most two, whose three bytes reach into
    /// the match), then the match's start, under the slot its token names: the match's first
    /// bytes are those at its source o (at most d - 3, so written before the match), whose hash
    /// is that slot. Reads only bytes written before the match.
    void enterMatchStart(std::size_t d, std::size_t o, std::uint32_t hash) noexcept
    {
        for (std::size_t x = next_; x < d; ++x) {
            const auto at = [&](std::size_t i) { return i < d ? out_[i] : out_[o + (i - d)]; };
            const std::uint32_t v = std::uint32_t{at(x)} | std::uint32_t{at(x + 1)} << 8 |
                                    std::uint32_t{at(x + 2)} << 16;
            offset_[lzHash(v)] = static_cast<std::uint32_t>(x);
        }
        offset_[hash] = static_cast<std::uint32_t>(d);
        next_ = d + 1;
    }

    std::size_t next() const noexcept { return next_; }

    /// Leaves the positions below x out of the table (a match's body).
    void skipTo(std::size_t x) noexcept { next_ = x; }

private:
    const std::uint8_t* out_;
    std::size_t size_;
    std::size_t next_ = 0;  ///< next output position to enter
    std::array<std::uint32_t, kLZHashSize> offset_;
};

/// Copies a match of length bytes from output offset o to d (o < d, d + length
/// <= n), repeating freshly written bytes when the two overlap. Whole 8-byte
/// moves may write past the match but never past n; later items overwrite them.
inline void copyMatch(std::uint8_t* out, std::size_t d, std::size_t o, std::size_t length,
                      std::size_t n) noexcept
{
    const std::size_t distance = d - o;
    if (distance >= 16 && n - d >= (length + 15) / 16 * 16) {
        for (std::size_t i = 0; i < length; i += 16)
            std::memcpy(out + d + i, out + o + i, 16);
        return;
    }
    if (distance >= 8) {
        std::size_t i = 0;
        if (n - d >= (length + 7) / 8 * 8) {
            for (; i < length; i += 8)
                std::memcpy(out + d + i, out + o + i, 8);
            return;
        }
        for (; i + 8 <= length; i += 8)
            std::memcpy(out + d + i, out + o + i, 8);
        for (; i < length; ++i)
            out[d + i] = out[o + i];
        return;
    }
    for (std::size_t i = 0; i < length; ++i)
        out[d + i] = out[o + i];
}

struct LZHeader {
    std::size_t size;    ///< declared uncompressed size
    std::size_t length;  ///< bytes the header occupies (2 or 4)
};

/// Reads the header, or nullopt when the block is too short for it.
inline std::optional<LZHeader> readHeader(std::span<const std::uint8_t> block) noexcept
{
    if (block.size() < 2)
        return std::nullopt;
    const std::uint16_t low = load16(block.data());
    if ((low & 0x8000) == 0)
        return LZHeader{low, 2};
    if (block.size() < 4)
        return std::nullopt;
    const std::size_t high = load16(block.data() + 2);
    return LZHeader{(low & 0x7FFFu) | high << 15, 4};
}

/// Collects items into groups of 32 behind a control word reserved in front of them.
class ItemWriter {
public:
    explicit ItemWriter(std::uint8_t* out) noexcept : control_(out), out_(out + 4) {}

    /// The next free output byte (room for the open group's control word is taken).
    std::uint8_t* end() const noexcept { return out_; }

    /// Follows the output to a new buffer that holds a copy of it from `to` on.
    void rebase(const std::uint8_t* from, std::uint8_t* to) noexcept
    {
        control_ = to + (control_ - from);
        out_ = to + (out_ - from);
    }

    void literal(std::uint8_t b) noexcept
    {
        *out_++ = b;
        endItem();
    }

    void match(std::uint32_t hash, std::size_t extra) noexcept
    {
        if (extra <= 15) {
            store16(out_, hash << 4 | static_cast<std::uint32_t>(extra));
            out_ += 2;
        } else {
            store16(out_, hash << 4);
            out_[2] = static_cast<std::uint8_t>(extra - 16);
            out_ += 3;
        }
        bits_ |= std::uint32_t{1} << count_;
        endItem();
    }

    /// Writes the last control word and returns the end of the output.
    std::uint8_t* finish() noexcept
    {
        store32(control_, bits_);
        return out_;
    }

private:
    void endItem() noexcept
    {
        if (++count_ < kLZGroupItems)
            return;
        // A full group closes at once, so a block may end with an empty control word.
        store32(control_, bits_);
        control_ = out_;
        out_ += 4;
        bits_ = 0;
        count_ = 0;
    }

    std::uint8_t* control_;  ///< where the current group's control word goes
    std::uint8_t* out_;      ///< next free output byte
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

/// The encoder's tables: the last position entered with each hash and the three bytes there.
struct EncoderTables {
    std::array<std::uint32_t, kLZHashSize> offset;
    std::array<std::uint32_t, kLZHashSize> cache;

    EncoderTables() noexcept
    {
        offset.fill(kLZNoPosition);
        cache.fill(0);
    }
};

/// Encodes the items from input position p while p <= stop and returns the next position; a
/// match reads below avail and leaves the byte at avail - 1 out of reach (stop + kLZMatchTail
/// <= avail).
inline std::size_t encodeItems(const std::uint8_t* s, std::size_t p, std::size_t stop,
                               std::size_t avail, EncoderTables& tables, ItemWriter& items) noexcept
{
    auto& offset = tables.offset;
    auto& cache = tables.cache;
    while (p <= stop) {
        const std::uint32_t v = load32(s + p) & 0xFFFFFF;  // p + 4 <= avail here
        const std::uint32_t h = lzHash(v);
        const std::uint32_t o = offset[h];
        offset[h] = static_cast<std::uint32_t>(p);
        const std::uint32_t c = cache[h];
        cache[h] = v;
        if (c != v || o == kLZNoPosition || p - o < 3) {
            items.literal(s[p]);
            ++p;
            continue;
        }
        // The slot's cached bytes equal v, so the first three bytes match;
        // extend from the fourth, keeping the last input byte out of reach.
        const std::size_t extraMax = std::min(avail - p - 3, kLZMaxMatchExtra);
        const std::size_t extra = 1 + commonPrefix(s + o + 3, s + p + 3, extraMax - 1);
        items.match(h, extra);
        p += extra + 2;
    }
    return p;
}

}  // namespace detail

using namespace detail;

std::optional<std::size_t> LZDecompressedSize(std::span<const std::uint8_t> block) noexcept
{
    const auto header = readHeader(block);
    if (!header)
        return std::nullopt;
    return header->size;
}

std::size_t LZCompress(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst)
{
    const std::size_t n = src.size();
    if (n > kLZMaxInputSize)
        throw LZError("LZ: input of " + std::to_string(n) + " bytes is too large to compress");
    if (dst.size() < LZCompressBound(n))
        throw LZError("LZ: output buffer of " + std::to_string(dst.size()) +
                      " bytes is below the bound of " + std::to_string(LZCompressBound(n)));

    std::uint8_t* out = dst.data();
    if (n < 0x8000) {
        store16(out, static_cast<std::uint32_t>(n));
        out += 2;
    } else {
        store16(out, static_cast<std::uint32_t>(n & 0x7FFF) | 0x8000);
        store16(out + 2, static_cast<std::uint32_t>(n >> 15));
        out += 4;
    }
    if (n == 0)
        return 2;

    const std::uint8_t* s = src.data();
    EncoderTables tables;
    ItemWriter items(out);
    std::size_t p = 0;
    if (n >= kLZMatchTail)
        p = encodeItems(s, 0, n - kLZMatchTail, n, tables, items);
    for (; p < n; ++p)
        items.literal(s[p]);
    return static_cast<std::size_t>(items.finish() - dst.data());
}

// ---- Streaming compressor ----------------------------------------------------------------------

struct LZStreamCompressor::State {
    static constexpr std::size_t kHeaderRoom = 4;  ///< the longest header goes in front
    static constexpr std::size_t kFirstCapacity = 64 * 1024;

    std::size_t hidden;
    EncoderTables tables;
    std::unique_ptr<std::uint8_t[]> buffer;  ///< header room, then the body
    std::size_t capacity;
    std::size_t counted;  ///< bytes told to onGrowth (capacity when nobody is told)
    ItemWriter items;
    std::size_t next = 0;  ///< next input position to encode
    bool finished = false;
    std::function<void(std::size_t, std::size_t)> onGrowth;

    explicit State(std::size_t hiddenPrefix)
        : hidden(hiddenPrefix),
          buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kFirstCapacity)),
          capacity(kFirstCapacity), counted(kFirstCapacity), items(buffer.get() + kHeaderRoom)
    {}

    /// Makes room for the items of `inputBytes` more input bytes.
    void reserve(std::size_t inputBytes)
    {
        constexpr std::size_t kTellStep = std::size_t{1} << 20;
        const auto used = static_cast<std::size_t>(items.end() - buffer.get());
        const std::size_t needed = used + LZCompressBound(inputBytes);
        if (needed <= counted)
            return;
        const std::size_t size = needed <= capacity ? capacity : std::max(needed, capacity * 2);
        // Without a watcher the whole room is usable at once.
        const std::size_t mark =
            onGrowth ? std::min(size, needed + std::max(kTellStep, needed / 8)) : size;
        if (size == capacity) {
            onGrowth(mark - counted, 0);
            counted = mark;
            return;
        }
        // Both buffers are held while the items are copied; the old one is told freed after.
        if (onGrowth)
            onGrowth(mark, 0);
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::memcpy(grown.get(), buffer.get(), used);
        items.rebase(buffer.get(), grown.get());
        buffer = std::move(grown);
        capacity = size;
        const std::size_t freed = std::exchange(counted, mark);
        if (onGrowth)
            onGrowth(0, freed);
    }

    void check(std::span<const std::uint8_t> input) const
    {
        if (finished)
            throw LZError("LZ: the stream is finished");
        if (input.size() > kLZMaxInputSize)
            throw LZError("LZ: input of " + std::to_string(input.size()) +
                          " bytes is too large to compress");
        if (input.size() < next)
            throw LZError("LZ: stream input shrank to " + std::to_string(input.size()) +
                          " bytes below the " + std::to_string(next) + " compressed");
    }

    /// Encodes the positions up to stop; matches read below avail (stop + kLZMatchTail <= avail).
    void encode(const std::uint8_t* s, std::size_t stop, std::size_t avail)
    {
        reserve(avail - next);
        // The hidden prefix enters no table, so no match can refer to it.
        for (; next < hidden && next <= stop; ++next)
            items.literal(s[next]);
        if (next <= stop)
            next = encodeItems(s, next, stop, avail, tables, items);
    }
};

LZStreamCompressor::LZStreamCompressor(std::size_t hiddenPrefix)
    : state_(std::make_unique<State>(hiddenPrefix))
{}

LZStreamCompressor::~LZStreamCompressor() = default;
LZStreamCompressor::LZStreamCompressor(LZStreamCompressor&&) noexcept = default;
LZStreamCompressor& LZStreamCompressor::operator=(LZStreamCompressor&&) noexcept = default;

std::size_t LZStreamCompressor::Consumed() const noexcept
{
    return state_->next;
}

void LZStreamCompressor::OnGrowth(std::function<void(std::size_t, std::size_t)> check)
{
    if (check)
        check(state_->capacity, 0);
    state_->counted = state_->capacity;
    state_->onGrowth = std::move(check);
}

void LZStreamCompressor::Feed(std::span<const std::uint8_t> input)
{
    State& st = *state_;
    st.check(input);
    // A position waits until every byte its longest match could reach is there, so that its
    // item is the one the whole input would give.
    constexpr std::size_t kAhead = 3 + kLZMaxMatchExtra;
    if (input.size() < kAhead)
        return;
    st.encode(input.data(), input.size() - kAhead, input.size());
}

std::span<const std::uint8_t> LZStreamCompressor::Finish(std::span<const std::uint8_t> input)
{
    State& st = *state_;
    st.check(input);
    st.finished = true;
    const std::size_t n = input.size();
    if (n == 0) {
        std::uint8_t* const empty = st.buffer.get() + State::kHeaderRoom - 2;
        store16(empty, 0);
        return {empty, 2};
    }
    const std::uint8_t* s = input.data();
    st.reserve(n - st.next);
    if (n >= kLZMatchTail)
        st.encode(s, n - kLZMatchTail, n);
    // The last positions stay literals, as in LZCompress.
    for (; st.next < n; ++st.next)
        st.items.literal(s[st.next]);
    std::uint8_t* const end = st.items.finish();
    std::uint8_t* const body = st.buffer.get() + State::kHeaderRoom;  // after the last growth
    // The hidden prefix's final bytes: item i of the block is its byte i, behind i / 32 + 1
    // control words.
    for (std::size_t i = 0; i < std::min(st.hidden, n); ++i)
        body[i + 4 * (i / kLZGroupItems + 1)] = s[i];
    std::uint8_t* start = body - 2;
    if (n < 0x8000) {
        store16(start, static_cast<std::uint32_t>(n));
    } else {
        start = body - 4;
        store16(start, static_cast<std::uint32_t>(n & 0x7FFF) | 0x8000);
        store16(start + 2, static_cast<std::uint32_t>(n >> 15));
    }
    return {start, static_cast<std::size_t>(end - start)};
}

namespace detail {

/// Most bytes one group takes: its control word and 32 long match tokens.
inline constexpr std::size_t kLZMaxGroupBytes = 4 + kLZGroupItems * 3;

/// The header of `src` with its declared size checked against the body and the output room.
inline LZHeader checkedHeader(std::span<const std::uint8_t> src, std::size_t blockLength,
                              std::size_t room)
{
    const auto header = readHeader(src);
    if (!header)
        throw LZError("LZ: block of " + std::to_string(blockLength) +
                      " bytes is too short for its header");
    const std::size_t n = header->size;
    const std::size_t bodyLength = blockLength - header->length;
    if (n > bodyLength * kLZMaxExpansion)
        throw LZError("LZ: declared size " + std::to_string(n) + " cannot come from a body of " +
                      std::to_string(bodyLength) + " bytes");
    if (room < n)
        throw LZError("LZ: output buffer of " + std::to_string(room) +
                      " bytes is below the declared size " + std::to_string(n));
    if (n == 0 && bodyLength != 0)
        throw LZError("LZ: empty block has trailing bytes");
    return *header;
}

/// Where decoding stands: the next block byte and the output bytes written.
struct DecodePosition {
    const std::uint8_t* in;
    std::size_t d;
    bool ended;  ///< the block's last item is decoded
};

/// Decodes whole groups of items from `in` into out (n bytes declared). With `last` the block
/// ends at `end`; otherwise only groups whose bytes all lie before `end` are decoded, so that
/// decoding can go on where it stopped once more of the block is there.
inline DecodePosition decodeGroups(const std::uint8_t* in, const std::uint8_t* const end, bool last,
                                   std::uint8_t* const out, const std::size_t n, std::size_t d,
                                   PositionTable& table)
{
    // Positions enter the table in the order the encoder visited them, lagging
    // behind the output: a literal's position enters once its three bytes are
    // written, when the next match needs the table; a match catches up to its
    // own start and then skips its body.
    for (;;) {
        // A group that starts more than its largest size before the end cannot reach it.
        if (!last && static_cast<std::size_t>(end - in) <= kLZMaxGroupBytes)
            return {in, d, false};
        if (end - in < 4)
            throw LZError("LZ: block ends inside a control word");
        // Bit 32 is a sentinel, so a run of literals never counts past the group.
        std::uint64_t bits = load32(in) | std::uint64_t{1} << kLZGroupItems;
        in += 4;
        if (in == end)
            return {in, d, true};
        for (int k = 0; k < kLZGroupItems;) {
            if ((bits & 1) == 0) {
                // A run of literals: the block may end inside the run.
                const auto run =
                    std::min<std::size_t>(static_cast<std::size_t>(std::countr_zero(bits)),
                                          static_cast<std::size_t>(end - in));
                if (run > n - d)
                    throw LZError("LZ: literal past the declared size " + std::to_string(n));
                if (end - in >= 32 && n - d >= 32) {
                    // A run is at most a group long: one fixed copy, later items overwrite
                    // what lies past the run.
                    std::memcpy(out + d, in, 16);
                    std::memcpy(out + d + 16, in + 16, 16);
                } else {
                    std::memcpy(out + d, in, run);
                }
                // The run's positions enter the table from the block, not from the output
                // just written; the two before it and its last two wait for the bytes after.
                if (run >= 3 && d >= 2) {
                    table.enterFew(std::min(d, d + run - 2));
                    if (table.next() == d)
                        table.enterFrom(in, end, d, d + run - 2);
                }
                in += run;
                d += run;
                bits >>= run;
                k += static_cast<int>(run);
            } else {
                if (end - in < 2)
                    throw LZError("LZ: block ends inside a match token");
                const std::uint16_t w = load16(in);
                in += 2;
                std::size_t length = w & 15;
                if (length != 0) {
                    length += 2;
                } else {
                    if (in == end)
                        throw LZError("LZ: block ends inside a long match token");
                    length = std::size_t{*in++} + 18;
                }
                // The literals before the match enter the table only now, in one batch. The
                // last two cannot share the match's slot (the encoder makes no match from a
                // position that close), so they wait until the match's bytes are written.
                if (d >= 2)
                    table.enterFew(d - 2);
                const std::uint32_t o = table.at(w >> 4);
                if (o == kLZNoPosition)
                    throw LZError("LZ: match at output offset " + std::to_string(d) +
                                  " refers to no earlier data");
                if (length > n - d)
                    throw LZError("LZ: match of " + std::to_string(length) +
                                  " bytes at output offset " + std::to_string(d) +
                                  " runs past the declared size " + std::to_string(n));
                // o <= d - 3 always holds: only positions whose bytes are written enter the table.
                table.enterMatchStart(d, o, w >> 4);
                copyMatch(out, d, o, length, n);
                d += length;
                table.skipTo(d);
                bits >>= 1;
                ++k;
            }
            if (in == end)
                return {in, d, true};
        }
    }
}

}  // namespace detail

std::size_t LZDecompress(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst)
{
    const LZHeader header = checkedHeader(src, src.size(), dst.size());
    const std::size_t n = header.size;
    if (n == 0)
        return 0;
    PositionTable table(dst.data(), n);
    const auto at = decodeGroups(src.data() + header.length, src.data() + src.size(), true,
                                 dst.data(), n, 0, table);
    if (at.d != n)
        throw LZError("LZ: block ends after " + std::to_string(at.d) + " of " + std::to_string(n) +
                      " bytes");
    return n;
}

// ---- Streaming decompressor --------------------------------------------------------------------

struct LZStreamDecompressor::State {
    std::size_t blockLength;
    std::optional<LZHeader> header;
    std::vector<std::uint8_t> output;
    std::optional<PositionTable> table;
    std::size_t in = 0;  ///< next block byte to decode
    std::size_t d = 0;   ///< output bytes final
    bool done = false;

    explicit State(std::size_t length) : blockLength(length) {}
};

LZStreamDecompressor::LZStreamDecompressor(std::size_t blockLength)
    : state_(std::make_unique<State>(blockLength))
{}

LZStreamDecompressor::~LZStreamDecompressor() = default;
LZStreamDecompressor::LZStreamDecompressor(LZStreamDecompressor&&) noexcept = default;
LZStreamDecompressor& LZStreamDecompressor::operator=(LZStreamDecompressor&&) noexcept = default;

std::size_t LZStreamDecompressor::Feed(std::span<const std::uint8_t> received)
{
    State& st = *state_;
    if (received.size() > st.blockLength)
        throw LZError("LZ: " + std::to_string(received.size()) + " bytes of a block of " +
                      std::to_string(st.blockLength));
    if (received.size() < st.in)
        throw LZError("LZ: stream input shrank to " + std::to_string(received.size()) +
                      " bytes below the " + std::to_string(st.in) + " decoded");
    const bool last = received.size() == st.blockLength;
    if (st.done)
        return st.d;
    if (!st.header) {
        // The header's size cannot be told from its first two bytes alone.
        if (!last && received.size() < 4)
            return 0;
        st.header = checkedHeader(received, st.blockLength, kLZMaxDecompressedSize);
        st.output.resize(st.header->size);
        st.in = st.header->length;
        if (st.header->size == 0) {
            st.done = true;
            return 0;
        }
        st.table.emplace(st.output.data(), st.output.size());
    }
    const std::size_t n = st.output.size();
    const auto at = decodeGroups(received.data() + st.in, received.data() + received.size(), last,
                                 st.output.data(), n, st.d, *st.table);
    st.in = static_cast<std::size_t>(at.in - received.data());
    st.d = at.d;
    if (last) {
        if (st.d != n)
            throw LZError("LZ: block ends after " + std::to_string(st.d) + " of " +
                          std::to_string(n) + " bytes");
        st.done = true;
    }
    return st.d;
}

bool LZStreamDecompressor::Done() const noexcept
{
    return state_->done;
}

std::size_t LZStreamDecompressor::Decoded() const noexcept
{
    return state_->d;
}

std::span<const std::uint8_t> LZStreamDecompressor::Output() const noexcept
{
    return state_->output;
}

std::vector<std::uint8_t> LZStreamDecompressor::TakeOutput() noexcept
{
    return std::move(state_->output);
}

}  // namespace marlox
