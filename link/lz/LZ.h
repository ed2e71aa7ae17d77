// The LZ block codec shared by the client and the application server, and its
// buffer and stream wrappers.
//
// Block layout (all little-endian):
//
//   header   n < 32,768:  UInt16 n
//            n >= 32,768: UInt16 (n & 0x7FFF) | 0x8000, then UInt16 n >> 15   (n < 2^31)
//   body     groups of a UInt32 control word followed by up to 32 items;
//            bit k of the control word (bit 0 first) says whether item k is a
//            literal (0) or a match token (1)
//   literal  1 byte, copied to the output
//   match    UInt16 w; length (w & 15) + 2 when (w & 15) != 0 (3..17),
//            else one more byte b and length b + 18 (18..273);
//            w >> 4 is an index into a 4,096-entry table of earlier output
//            positions that the decoder rebuilds exactly as the encoder filled it
//
// An empty input is the 2-byte header 0 and nothing else. The encoder's choices
// (hash, single-candidate match rule, length limits) are part of the format:
// the same input always yields the same bytes, on the client and on the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/core/ExceptionText.h"

namespace marlox {

/// Largest input the header can describe (sizes are below 2^31).
inline constexpr std::size_t kLZMaxInputSize = 0x7FFFFFFF;

/// Largest uncompressed size a block may declare: whatever the header can describe, so that
/// every block the compressor makes (large results too) decodes. Memory is still allocated only for
/// a size the body can produce (see kLZMaxExpansion); callers bound what they accept above that.
inline constexpr std::size_t kLZMaxDecompressedSize = kLZMaxInputSize;

/// Most output bytes that one input byte of a block body can produce: a long
/// match turns 3 bytes into 273. A header claiming more than this ratio over
/// the body's length cannot be honest and is refused up front.
inline constexpr std::size_t kLZMaxExpansion = 91;

/// Raised by the codec for input it cannot handle; the message says why.
class LZError : public std::runtime_error, public ENamedError {
public:
    using std::runtime_error::runtime_error;
    std::string_view ClassName() const noexcept override { return "ELZError"; }
};

/// Room the compressor may need for n input bytes: n + n / 8 + 16.
constexpr std::size_t LZCompressBound(std::size_t n) noexcept
{
    return n + n / 8 + 16;
}

/// The uncompressed size from a block's header. Returns std::nullopt when the
/// block is too short to hold its header.
std::optional<std::size_t> LZDecompressedSize(std::span<const std::uint8_t> block) noexcept;

/// Compresses src into dst and returns the block length, header included.
/// Throws LZError when src is longer than kLZMaxInputSize or dst is shorter
/// than LZCompressBound(src.size()); dst is then left untouched.
std::size_t LZCompress(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

/// Decompresses the block src into dst and returns the uncompressed size from
/// its header. The whole block is validated: a truncated header, control word
/// or token, a match into a table slot never filled, a literal or match past
/// the declared size, a block that ends before producing the declared size,
/// a declared size beyond what the body can produce, and a dst shorter than the declared size all throw LZError. Nothing
/// is read outside src or written outside the first (declared size) bytes of
/// dst; on error the content of dst is unspecified.
std::size_t LZDecompress(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

/// Compresses an input that grows while it is compressed (rows appended to a packet) into one
/// block that LZDecompress reads as any other. Positions are compressed once the bytes that could
/// decide their item are known, so feeding the same input in any pieces yields the same block, and
/// without a hidden prefix that block is LZCompress's. The first `hiddenPrefix` input bytes may
/// change until Finish (a count written last): they become literals no match refers to, and their
/// final values go into the block when it is finished.
class LZStreamCompressor {
public:
    explicit LZStreamCompressor(std::size_t hiddenPrefix = 0);
    ~LZStreamCompressor();
    LZStreamCompressor(LZStreamCompressor&&) noexcept;
    LZStreamCompressor& operator=(LZStreamCompressor&&) noexcept;

    /// Compresses what it can of `input`, the whole input so far: bytes already fed must come
    /// again unchanged (the hidden prefix aside). Throws LZError for an input shorter than the one
    /// fed before or longer than kLZMaxInputSize.
    void Feed(std::span<const std::uint8_t> input);

    /// Compresses the rest of the finished input and returns the block, valid until the compressor
    /// is destroyed. Throws as Feed; the compressor is spent afterwards (Feed and Finish throw).
    std::span<const std::uint8_t> Finish(std::span<const std::uint8_t> input);

    /// Input bytes compressed so far.
    std::size_t Consumed() const noexcept;

    /// Called (for a caller that counts its memory) before the block writes past the bytes it
    /// has told of, with how many more bytes it is about to hold (`grown`, 0 freed), and after a
    /// move to a larger buffer with the bytes told of the buffer it has freed (0 grown). A large
    /// buffer's pages are taken only as they are written, so its bytes are told a step ahead of
    /// the writing, not its whole room. The call before may throw, and the input fed then is not
    /// compressed. It is called at once with the buffer held already.
    void OnGrowth(std::function<void(std::size_t grown, std::size_t freed)> check);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Decompresses a block whose bytes arrive in pieces (an answer still being received), as far as
/// they allow: output bytes become final in order, so a reader can take them while the rest of
/// the block is on its way. Any split of a block decodes to what LZDecompress gives and fails
/// where it fails.
class LZStreamDecompressor {
public:
    /// `blockLength`: the whole block's length, known before its bytes; it bounds the size the
    /// header may declare as LZDecompress's check does.
    explicit LZStreamDecompressor(std::size_t blockLength);
    ~LZStreamDecompressor();
    LZStreamDecompressor(LZStreamDecompressor&&) noexcept;
    LZStreamDecompressor& operator=(LZStreamDecompressor&&) noexcept;

    /// Decodes what `received`, the block's bytes so far, allows (bytes fed before come again
    /// unchanged) and returns the number of output bytes that are final. Once all blockLength
    /// bytes are fed the block is decoded to its end. Throws LZError for a malformed block, for
    /// more bytes than the block has and for fewer than fed before.
    std::size_t Feed(std::span<const std::uint8_t> received);

    /// The whole block is decoded.
    bool Done() const noexcept;
    /// Output bytes final so far.
    std::size_t Decoded() const noexcept;
    /// The output, its declared size long once the header is in; bytes below Decoded() are final
    /// and stay where they are until the output is taken.
    std::span<const std::uint8_t> Output() const noexcept;
    /// Moves the output out; its bytes keep their addresses.
    std::vector<std::uint8_t> TakeOutput() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Wrappers. Each compresses or decompresses one whole buffer into a byte
// buffer that it replaces, catches every failure and returns false; the
// failure's message goes to *error when error is not null. On failure dst is
// left empty. Source and destination may be the same vector.

/// Compresses the whole of src into dst.
bool LZCompressStream(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst,
                      std::string* error = nullptr);

/// Compresses srcLen bytes at src into dst.
bool LZCompressMemory(const void* src, std::size_t srcLen, std::vector<std::uint8_t>& dst,
                      std::string* error = nullptr);

/// Decompresses the block that fills src into dst (sized to the header's size).
bool LZDecompressStream(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst,
                        std::string* error = nullptr);

/// Decompresses the block of srcLen bytes at src into dst.
bool LZDecompressMemory(const void* src, std::size_t srcLen, std::vector<std::uint8_t>& dst,
                        std::string* error = nullptr);

/// Compresses the whole content of src (from its start when it can seek,
/// whatever its read position) and appends the block to dst.
bool LZCompressStream(std::istream& src, std::ostream& dst, std::string* error = nullptr);

/// Decompresses the block that fills src (from its start when it can seek)
/// and appends the output to dst. An input longer than any valid block
/// (LZCompressBound(kLZMaxDecompressedSize)) is refused.
bool LZDecompressStream(std::istream& src, std::ostream& dst, std::string* error = nullptr);

}  // namespace marlox
