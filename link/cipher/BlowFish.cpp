/*
 * Implements Blowfish in electronic-codebook mode over 8-byte blocks, using the wire block byte
 * order, padding and text form. InitialiseString fills Key_Boxes from the pi tables and the key.
 * Every other method only reads Key_Boxes, through Boxes, which points the P-array and the four
 * S-boxes into that one array. Byte buffers go through Run, which loads blocks four at a time
 * (then 3, 2 or 1 for the tail) and enciphers them side by side. The string, stream and memory
 * methods wrap Run with PadAndEncrypt on the way in, and on the way out drop padding according to
 * the last deciphered byte.
 */
#include "link/cipher/BlowFish.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "link/cipher/KeyedCipher.h"
#include "link/cipher/PiTables.h"
#include "link/core/ConvertError.h"

namespace marlox {
namespace {

constexpr std::size_t kBlock = TBlowFish::kBlockSize;

[[noreturn]] void ThrowLength()
{
    throw EConvertError("Invalid encoding data length.");
}

/// Reads a block in the block form: bytes 0..3 = R, bytes 4..7 = L, both little-endian.
inline void LoadBlock(const std::uint8_t* p, std::uint32_t& l, std::uint32_t& r) noexcept
{
    // memcpy avoids an unaligned 64-bit read. On a little-endian host the 8 bytes already form the
    // little-endian number whose high half is L; a big-endian host swaps them first.
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    l = static_cast<std::uint32_t>(v >> 32);
    r = static_cast<std::uint32_t>(v);
}

// Inverse of LoadBlock: L goes to bytes 4..7 and R to bytes 0..3, each little-endian.
inline void StoreBlock(std::uint8_t* p, std::uint32_t l, std::uint32_t r) noexcept
{
    std::uint64_t v = (std::uint64_t{l} << 32) | r;
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

/// The key tables laid out for the rounds.
struct Boxes {
    const std::uint32_t* p;
    const std::uint32_t* s0;
    const std::uint32_t* s1;
    const std::uint32_t* s2;
    const std::uint32_t* s3;

    // The offsets follow the Key_Boxes layout of 18 P words and then four S-boxes of 256 words, so
    // s3 covers words 786 to 1041.
    explicit Boxes(const std::uint32_t* all) noexcept
        : p(all), s0(all + 18), s1(all + 18 + 256), s2(all + 18 + 512), s3(all + 18 + 768)
    {}

    inline std::uint32_t F(std::uint32_t x) const noexcept
    {
        // Round function: the top byte of x indexes s0 and the low byte indexes s3, with additions
        // wrapping modulo 2^32. For x = 0x01020304 it reads s0[1], s1[2], s2[3] and s3[4].
        return ((s0[x >> 24] + s1[(x >> 16) & 0xFF]) ^ s2[(x >> 8) & 0xFF]) + s3[x & 0xFF];
    }
};

/// Enciphers N independent blocks side by side, so that their rounds overlap in the pipeline.
template <std::size_t N>
inline void EncryptN(const Boxes& b, std::uint32_t (&l)[N], std::uint32_t (&r)[N]) noexcept
{
    // Each pass does two rounds, P[i] into L and then P[i+1] into R, so the eight passes use P[0]
    // to P[15]. The inner loops over k keep all N blocks at the same round.
    for (std::size_t i = 0; i < 16; i += 2) {
        for (std::size_t k = 0; k < N; ++k) {
            l[k] ^= b.p[i];
            r[k] ^= b.F(l[k]);
        }
        for (std::size_t k = 0; k < N; ++k) {
            r[k] ^= b.p[i + 1];
            l[k] ^= b.F(r[k]);
        }
    }
    // Undoes the last half-swap and whitens: new L = R ^ P[17] and new R = L ^ P[16].
    for (std::size_t k = 0; k < N; ++k) {
        const std::uint32_t outL = r[k] ^ b.p[17];
        r[k] = l[k] ^ b.p[16];
        l[k] = outL;
    }
}

template <std::size_t N>
inline void DecryptN(const Boxes& b, std::uint32_t (&l)[N], std::uint32_t (&r)[N]) noexcept
{
    // The same rounds with the P-array reversed: i runs 17, 15, ..., 3, using P[17] down to P[2].
    // The closing step whitens with P[0] and P[1], mirroring EncryptN exactly.
    for (std::size_t i = 17; i > 1; i -= 2) {
        for (std::size_t k = 0; k < N; ++k) {
            l[k] ^= b.p[i];
            r[k] ^= b.F(l[k]);
        }
        for (std::size_t k = 0; k < N; ++k) {
            r[k] ^= b.p[i - 1];
            l[k] ^= b.F(r[k]);
        }
    }
    for (std::size_t k = 0; k < N; ++k) {
        const std::uint32_t outL = r[k] ^ b.p[0];
        r[k] = l[k] ^ b.p[1];
        l[k] = outL;
    }
}

template <std::size_t N, bool Encrypt>
inline void RunN(const Boxes& b, std::uint8_t* data) noexcept
{
    // Loads N consecutive blocks, transforms them together and writes each result back over its
    // own 8 bytes.
    std::uint32_t l[N], r[N];
    for (std::size_t k = 0; k < N; ++k)
        LoadBlock(data + k * kBlock, l[k], r[k]);
    if constexpr (Encrypt)
        EncryptN<N>(b, l, r);
    else
        DecryptN<N>(b, l, r);
    for (std::size_t k = 0; k < N; ++k)
        StoreBlock(data + k * kBlock, l[k], r[k]);
}

template <bool Encrypt>
void Run(const std::uint32_t* tables, std::uint8_t* data, std::size_t length) noexcept
{
    const Boxes b(tables);
    constexpr std::size_t kWide = 4;
    // Bytes past the last whole block are never touched, so callers check the length first. For
    // length 56 there are 7 blocks: one batch of 4, then the switch runs 3.
    std::size_t blocks = length / kBlock;
    for (; blocks >= kWide; blocks -= kWide, data += kWide * kBlock)
        RunN<kWide, Encrypt>(b, data);
    // The last blocks side by side too: short values have only two to four blocks.
    switch (blocks) {
    case 3:
        RunN<3, Encrypt>(b, data);
        break;
    case 2:
        RunN<2, Encrypt>(b, data);
        break;
    case 1:
        RunN<1, Encrypt>(b, data);
        break;
    default:
        break;
    }
}

/// Length of the padded form of n plain bytes.
constexpr std::size_t PaddedLength(std::size_t n) noexcept
{
    // Always adds at least one byte of padding: n = 0 gives 8, n = 5 gives 8 and n = 8 gives 16.
    return kBlock * (n / kBlock + 1);
}

}  // namespace

TBlowFish::TBlowFish() : alphabet_(TextAlphabet::Current()) {}

TBlowFish::TBlowFish(const TextAlphabet& alphabet) : alphabet_(alphabet) {}

TBlowFish::~TBlowFish()
{
    // WipeBytes is used so the zeroing of the key schedule is not dropped as a store to an object
    // about to die.
    WipeBytes(Key_Boxes.data(), sizeof Key_Boxes);
}

void TBlowFish::InitialiseString(std::string_view key)
{
    if (key.empty())
        throw std::invalid_argument("Blowfish key must not be empty");
    // Key bytes are cycled. With the 3-byte key "abc", the first P word takes a, b, c, a and the
    // next takes b, c, a, b. Bytes past 72 are never read.
    const std::size_t keyLength = std::min(key.size(), kMaxKeyBytes);
    Key_Boxes.fill(0);
    std::copy(detail::kPiFraction.begin(), detail::kPiFraction.end(), Key_Boxes.begin());
    std::size_t at = 0;
    for (std::size_t i = 0; i < kPCount; ++i) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            // Bytes enter the word high end first. The cast keeps a byte above 0x7F from
            // sign-extending into the upper bits.
            word = (word << 8) | static_cast<unsigned char>(key[at]);
            at = (at + 1) % keyLength;
        }
        Key_Boxes[i] ^= word;
    }
    const Boxes b(Key_Boxes.data());
    std::uint32_t l[1] = {0}, r[1] = {0};
    // Enciphers a running block that starts at zero and replaces the tables two words at a time,
    // P-array first and then the S-boxes. Each encipherment already uses the entries replaced
    // before it, so this order is required. The 1042 words take 521 encipherings.
    for (std::size_t i = 0; i < Key_Boxes.size(); i += 2) {
        EncryptN<1>(b, l, r);
        Key_Boxes[i] = l[0];
        Key_Boxes[i + 1] = r[0];
    }
}

std::uint64_t TBlowFish::EncryptBlock(std::uint64_t block) const noexcept
{
    // The high 32 bits are L and the low 32 bits are R, the same split LoadBlock makes.
    std::uint32_t l[1] = {static_cast<std::uint32_t>(block >> 32)};
    std::uint32_t r[1] = {static_cast<std::uint32_t>(block)};
    EncryptN<1>(Boxes(Key_Boxes.data()), l, r);
    return (std::uint64_t{l[0]} << 32) | r[0];
}

std::uint64_t TBlowFish::DecryptBlock(std::uint64_t block) const noexcept
{
    std::uint32_t l[1] = {static_cast<std::uint32_t>(block >> 32)};
    std::uint32_t r[1] = {static_cast<std::uint32_t>(block)};
    DecryptN<1>(Boxes(Key_Boxes.data()), l, r);
    return (std::uint64_t{l[0]} << 32) | r[0];
}

void TBlowFish::EncryptRun(std::uint8_t* data, std::size_t length) const noexcept
{
    Run<true>(Key_Boxes.data(), data, length);
}

void TBlowFish::DecryptRun(std::uint8_t* data, std::size_t length) const noexcept
{
    Run<false>(Key_Boxes.data(), data, length);
}

void TBlowFish::EncryptBlocks(void* data, std::size_t length) const
{
    // Checked here because Run would silently leave a trailing partial block plain.
    if (length % kBlock != 0)
        ThrowLength();
    EncryptRun(static_cast<std::uint8_t*>(data), length);
}

void TBlowFish::DecryptBlocks(void* data, std::size_t length) const
{
    if (length % kBlock != 0)
        ThrowLength();
    DecryptRun(static_cast<std::uint8_t*>(data), length);
}

void TBlowFish::PadAndEncrypt(const void* input, std::size_t length,
                              std::uint8_t* out) const noexcept
{
    // The padding value is p = padded - length, 1 to 8. For length 13, padded is 16 and three
    // bytes of value 3 are appended. memmove allows input and out to overlap.
    const std::size_t padded = PaddedLength(length);
    if (length > 0)
        std::memmove(out, input, length);
    std::memset(out + length, static_cast<int>(padded - length), padded - length);
    EncryptRun(out, padded);
}

std::string TBlowFish::EncString(std::string_view input) const
{
    // Empty input returns empty output without the 8-byte padding block that PadAndEncrypt would
    // produce.
    if (input.empty())
        return {};
    std::vector<std::uint8_t> buffer(PaddedLength(input.size()));
    PadAndEncrypt(input.data(), input.size(), buffer.data());
    return EncodeTextForm(buffer, alphabet_);
}

std::string TBlowFish::DecString(std::string_view input) const
{
    if (input.empty())
        return {};
    std::string bytes = DecodeTextForm(input, alphabet_);
    if (bytes.size() % kBlock != 0)
        ThrowLength();
    // A non-empty text can still decode to no bytes (a single symbol does), and bytes.back() below
    // needs at least one byte.
    if (bytes.empty())
        return bytes;
    DecryptRun(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    const auto c = static_cast<unsigned char>(bytes.back());
    // A last byte of 0 or above 8 removes nothing, so deciphering with a wrong key usually returns
    // all the deciphered bytes.
    if (c >= 1 && c <= kBlock)
        bytes.erase(bytes.size() - c);
    return bytes;
}

void TBlowFish::EncStream(const TMemoryStream& input, TMemoryStream& output) const
{
    EncMemoryToStream(input.Memory(), input.Size(), output);
}

void TBlowFish::DecStream(const TMemoryStream& input, TMemoryStream& output) const
{
    DecMemoryToStream(input.Memory(), input.Size(), output);
}

void TBlowFish::EncMemoryToStream(const void* input, std::size_t inputLength,
                                  TMemoryStream& output) const
{
    if (inputLength == 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(input);
    // whole counts the bytes in full blocks. The remaining 0 to 7 bytes are padded into last, so a
    // 16-byte input writes 16 bytes plus a full block of eights.
    const std::size_t whole = inputLength - inputLength % kBlock;
    // Whole blocks are enciphered in place in the output; the padded last block on the side.
    std::uint8_t last[kBlock];
    PadAndEncrypt(in + whole, inputLength - whole, last);
    // The plain whole blocks are first written into the stream and then enciphered in place at
    // their stream address. Memory() is read only after Write, since writing may move the buffer.
    const std::size_t start = output.Position();
    output.Write(in, whole);
    EncryptRun(output.Memory() + start, whole);
    output.Write(last, kBlock);
}

void TBlowFish::DecMemoryToStream(const void* input, std::size_t inputLength,
                                  TMemoryStream& output) const
{
    if (inputLength % kBlock != 0)
        ThrowLength();
    if (inputLength == 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(input);
    // The last block is deciphered on its own first, so its padding count is known before anything
    // is written.
    const std::size_t whole = inputLength - kBlock;
    std::uint8_t last[kBlock];
    std::memcpy(last, in + whole, kBlock);
    DecryptRun(last, kBlock);
    const unsigned c = last[kBlock - 1];
    // c of 8 or more keeps none of the last block. c of 0 keeps all 8, and c = 3 keeps 5.
    const std::size_t keep = c < kBlock ? kBlock - c : 0;
    const std::size_t start = output.Position();
    output.Write(in, whole);
    DecryptRun(output.Memory() + start, whole);
    output.Write(last, keep);
}

void TBlowFish::EncMemoryToAnsiString(const void* input, std::size_t inputLength,
                                      std::string& output, std::size_t dataIndex) const
{
    if (inputLength == 0)
        return;
    // Growing output may move its buffer: take a copy first when the input lies inside it.
    const auto* in = static_cast<const char*>(input);
    const std::less<const char*> before;
    std::string copy;
    // std::less gives a total order even for pointers into different objects. The test means
    // output start <= in < output end.
    if (!before(in, output.data()) && before(in, output.data() + output.size())) {
        copy.assign(in, inputLength);
        in = copy.data();
    }
    // resize keeps the first dataIndex bytes and zero-fills any growth. The padded blocks are then
    // written directly behind them.
    output.resize(dataIndex + PaddedLength(inputLength));
    PadAndEncrypt(in, inputLength, reinterpret_cast<std::uint8_t*>(output.data()) + dataIndex);
}

void TBlowFish::DecMemoryToAnsiString(const void* input, std::size_t inputLength,
                                      std::string& output) const
{
    if (inputLength % kBlock != 0)
        ThrowLength();
    if (inputLength == 0)
        return;
    output.assign(static_cast<const char*>(input), inputLength);
    DecryptRun(reinterpret_cast<std::uint8_t*>(output.data()), inputLength);
    const auto c = static_cast<unsigned char>(output.back());
    // The length shrinks by c, clamped to zero. c = 0 keeps every byte, and 16 bytes with c = 4
    // keep 12.
    output.resize(c >= inputLength ? 0 : inputLength - c);
}

void TBlowFish::DecMemoryData(void* data, std::size_t inputLength, std::size_t& outputLength) const
{
    if (inputLength % kBlock != 0)
        ThrowLength();
    outputLength = 0;
    if (inputLength == 0)
        return;
    auto* bytes = static_cast<std::uint8_t*>(data);
    DecryptRun(bytes, inputLength);
    const std::size_t c = bytes[inputLength - 1];
    // Same clamping as DecMemoryToAnsiString. The caller's buffer keeps all inputLength bytes, and
    // only outputLength marks the plain part.
    outputLength = c >= inputLength ? 0 : inputLength - c;
}

}  // namespace marlox
