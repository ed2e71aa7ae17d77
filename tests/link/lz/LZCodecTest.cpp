// Block bytes below are worked out by hand from the format: header, control
// words, literals and match tokens (a token's table index is the hash of the
// three bytes at the match's source, ((v >> 12) ^ v) & 0xFFF; for "abc" that is
// v = 0x636261 and index 0x457).
#include "link/lz/LZ.h"
#include "tests/support/ReferenceLZ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text)
{
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes repeat(std::string_view unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return bytes(out);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes compress(const Bytes& src)
{
    Bytes out(LZCompressBound(src.size()));
    out.resize(LZCompress(src, out));
    return out;
}

Bytes decompress(const Bytes& block)
{
    const auto size = LZDecompressedSize(block);
    if (!size)
        throw LZError("bad header");
    Bytes out(*size);
    EXPECT_EQ(LZDecompress(block, out), *size);
    return out;
}

struct Golden {
    const char* name;
    Bytes input;
    Bytes block;
};

// 32 literals "a" or "ab" behind an all-literal control word.
Bytes literalGroup(std::string_view unit)
{
    return concat({hex("00 00 00 00"), repeat(unit, 32 / static_cast<int>(unit.size()))});
}

std::vector<Golden> goldens()
{
    return {
        {"empty", {}, hex("00 00")},
        {"one byte", bytes("a"), hex("01 00 00 00 00 00 61")},
        {"eleven bytes stay literals", bytes("hello world"),
         hex("0b 00 00 00 00 00 68 65 6c 6c 6f 20 77 6f 72 6c 64")},
        // Each position's slot holds the position just before, never three back.
        {"run of one byte", repeat("a", 100),
         concat({hex("64 00"), literalGroup("a"), literalGroup("a"), literalGroup("a"),
                 hex("00 00 00 00"), repeat("a", 4)})},
        {"run of one pair", repeat("ab", 50),
         concat({hex("64 00"), literalGroup("ab"), literalGroup("ab"), literalGroup("ab"),
                 hex("00 00 00 00"), repeat("ab", 2)})},
        // Three literals, one long match of 116 bytes overlapping its source, one literal.
        {"overlapping long match", repeat("abc", 40),
         hex("78 00 08 00 00 00 61 62 63 70 45 62 63")},
        // Matches capped at 273 bytes; the second and third refer to the previous match's start.
        {"capped matches", repeat("abc", 200),
         hex("58 02 38 00 00 00 61 62 63 70 45 ff 70 45 ff 70 45 20 63")},
        // t = 16: the shortest long token, with extra byte 0.
        {"18-byte match", concat({repeat("abcdefghijklmnopqr", 2), bytes("#0123456789")}),
         concat({hex("2f 00 00 00 04 00"), bytes("abcdefghijklmnopqr"), hex("70 45 00"),
                 bytes("#0123456789")})},
        // t = 15: the longest short token.
        {"17-byte match", concat({repeat("abcdefghijklmnopq", 2), bytes("#0123456789")}),
         concat({hex("2d 00 00 00 02 00"), bytes("abcdefghijklmnopq"), hex("7f 45"),
                 bytes("#0123456789")})},
        // The 32nd item closes its group at once: the block ends with an empty control word.
        {"full group",
         bytes(std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
                                32)),
         concat({hex("20 00 00 00 00 00"),
                 hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 "
                     "19 1a 1b 1c 1d 1e 1f"),
                 hex("00 00 00 00")})},
    };
}

TEST(LZCodec, CompressesToKnownBlocksAndBack)
{
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(compress(g.input), g.block);
        EXPECT_EQ(decompress(g.block), g.input);
        EXPECT_EQ(test::ReferenceLZDecode(g.block), g.input);
    }
}

TEST(LZCodec, HeaderSwitchesToFourBytesAt32768)
{
    struct Case {
        std::size_t size;
        Bytes header;
    };
    for (const auto& c : {Case{32767, hex("ff 7f")}, Case{32768, hex("00 80 01 00")},
                          Case{100000, hex("a0 86 03 00")}}) {
        SCOPED_TRACE(c.size);
        Bytes input(c.size);
        std::mt19937 rng(7);
        for (auto& b : input)
            b = static_cast<std::uint8_t>(rng());
        const Bytes block = compress(input);
        ASSERT_GE(block.size(), c.header.size());
        EXPECT_EQ(
            Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.header.size())),
            c.header);
        EXPECT_EQ(LZDecompressedSize(block), c.size);
        EXPECT_EQ(decompress(block), input);
    }
}

// Text with many repeats at varying distances, so matches, overlaps and
// table overwrites all occur and the decoder's table must track the encoder's.
Bytes rowsOfText(std::size_t size, unsigned seed)
{
    static const char* const words[] = {
        "张伟",       "王芳",   "李娜", "Beijing", "Shanghai", "13800138000", "engineer", "manager",
        "2024-05-17", "Marlox", ",",    ";",       "\r\n",     "0",           "1"};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        std::string_view w = words[rng() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
        if (rng() % 7 == 0)
            out.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.resize(size);
    return out;
}

TEST(LZCodec, RoundTripsEveryShortLengthAndLargeInputs)
{
    std::mt19937 rng(42);
    for (std::size_t n = 0; n <= 100; ++n) {
        Bytes random(n), lowAlphabet(n);
        for (std::size_t i = 0; i < n; ++i) {
            random[i] = static_cast<std::uint8_t>(rng());
            lowAlphabet[i] = static_cast<std::uint8_t>('a' + rng() % 3);
        }
        for (const Bytes* input : {&random, &lowAlphabet}) {
            const Bytes block = compress(*input);
            ASSERT_LE(block.size(), LZCompressBound(n)) << n;
            ASSERT_EQ(decompress(block), *input) << n;
        }
    }
    for (std::size_t n : {std::size_t{32768}, std::size_t{65537}, std::size_t{1} << 20}) {
        SCOPED_TRACE(n);
        const Bytes text = rowsOfText(n, static_cast<unsigned>(n));
        const Bytes block = compress(text);
        EXPECT_LT(block.size(), n / 2);
        EXPECT_EQ(decompress(block), text);

        Bytes random(n);
        for (auto& b : random)
            b = static_cast<std::uint8_t>(rng());
        const Bytes randomBlock = compress(random);
        EXPECT_LE(randomBlock.size(), LZCompressBound(n));
        EXPECT_EQ(decompress(randomBlock), random);
    }
}

// The decoder copies in whole words where there is room: near the end of the output, with
// overlapping matches of every short distance and literal runs of every length, it must
// still write exactly the declared bytes and nothing past them.
TEST(LZCodec, DecodesExactlyUpToTheEndOfTheOutput)
{
    std::mt19937 rng(7);
    const auto randomBytes = [&](std::size_t n) {
        Bytes out(n);
        for (auto& b : out)
            b = static_cast<std::uint8_t>(rng());
        return out;
    };
    for (std::size_t period = 1; period <= 20; ++period) {
        for (std::size_t length : {3, 17, 18, 40, 273, 300}) {
            for (std::size_t tail = 0; tail <= 40; tail += 3) {
                Bytes pattern = randomBytes(period);
                Bytes input = randomBytes(24);
                for (std::size_t i = 0; i < length + period; ++i)
                    input.push_back(pattern[i % period]);
                const Bytes end = randomBytes(tail);
                input.insert(input.end(), end.begin(), end.end());
                const Bytes block = compress(input);

                Bytes out(input.size() + 48, 0xA5);
                ASSERT_EQ(LZDecompress(block, out), input.size());
                ASSERT_TRUE(std::equal(input.begin(), input.end(), out.begin()))
                    << period << " " << length << " " << tail;
                ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(input.size()),
                                        out.end(), [](std::uint8_t b) { return b == 0xA5; }))
                    << "written past the declared size: " << period << " " << length << " " << tail;
                ASSERT_EQ(decompress(block), input);  // an output of exactly the declared size
            }
        }
    }
}

TEST(LZCodec, RefusesBuffersBelowTheirBound)
{
    const Bytes input = repeat("abc", 40);
    Bytes small(LZCompressBound(input.size()) - 1);
    EXPECT_THROW(LZCompress(input, small), LZError);

    const Bytes block = hex("78 00 08 00 00 00 61 62 63 70 45 62 63");
    Bytes shortOut(119);
    EXPECT_THROW(LZDecompress(block, shortOut), LZError);
}

struct Bad {
    const char* name;
    Bytes block;
    const char* reason;  // part of the message that names the fault
};

std::vector<Bad> malformedBlocks()
{
    return {
        {"no header", {}, "too short for its header"},
        {"half a header", hex("05"), "too short for its header"},
        {"half a long header", hex("00 80 01"), "too short for its header"},
        {"largest size the header holds", hex("ff ff ff ff 00 00 00 00 61"),
         "cannot come from a body"},
        {"size the body cannot produce", hex("e8 03 00 00 00 00 61"), "cannot come from a body"},
        {"trailing bytes after an empty block", hex("00 00 00"), "trailing bytes"},
        {"control word cut short", hex("01 00 00 00"), "inside a control word"},
        {"block ends before its size", hex("02 00 00 00 00 00 61"), "ends after 1 of 2 bytes"},
        {"literal past the size", hex("01 00 00 00 00 00 61 62"), "literal past"},
        {"match into an empty slot", hex("05 00 01 00 00 00 71 45"), "refers to no earlier data"},
        {"match past the size", hex("05 00 08 00 00 00 61 62 63 71 45"),
         "runs past the declared size"},
        {"short token cut short", hex("06 00 08 00 00 00 61 62 63 71"), "inside a match token"},
        {"long token cut short", hex("20 00 08 00 00 00 61 62 63 70 45"),
         "inside a long match token"},
    };
}

TEST(LZCodec, RefusesMalformedBlocks)
{
    for (const auto& c : malformedBlocks()) {
        SCOPED_TRACE(c.name);
        Bytes out(c.block.size() * kLZMaxExpansion + 16);
        try {
            LZDecompress(c.block, out);
            ADD_FAILURE() << "accepted";
        } catch (const LZError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(LZCodec, SizeHeaderIsReadOnlyWithinLimits)
{
    EXPECT_EQ(LZDecompressedSize(hex("00 00")), 0u);
    EXPECT_EQ(LZDecompressedSize(hex("ff 7f")), 32767u);
    EXPECT_EQ(LZDecompressedSize(hex("00 80 01 00")), 32768u);
    EXPECT_EQ(LZDecompressedSize(hex("01")), std::nullopt);
    EXPECT_EQ(LZDecompressedSize(hex("00 80")), std::nullopt);
    // Sizes above the largest parcel image (large query results) are what the header allows.
    EXPECT_EQ(LZDecompressedSize(hex("00 80 00 24")), 0x12000000u);
    EXPECT_EQ(LZDecompressedSize(hex("ff ff ff ff")), 0x7FFFFFFFu);
}

// ---- Streaming decompressor ----------------------------------------------------------------

/// Decodes `block` with its bytes arriving `piece` at a time. After every piece the bytes the
/// decoder calls final must be the expected output's; returns the whole output.
Bytes decodeInPieces(const Bytes& block, std::size_t piece, const Bytes& expected)
{
    LZStreamDecompressor decoder(block.size());
    std::size_t final = 0;
    for (std::size_t at = std::min(piece, block.size());; at = std::min(at + piece, block.size())) {
        const std::size_t now = decoder.Feed(std::span(block).first(at));
        EXPECT_GE(now, final);
        final = now;
        EXPECT_LE(final, expected.size());
        const auto out = decoder.Output();
        if (final > expected.size() ||
            !std::equal(out.begin(), out.begin() + final, expected.begin())) {
            ADD_FAILURE() << "bytes called final differ, " << at << " of " << block.size() << " in";
            break;
        }
        if (at == block.size())
            break;
    }
    EXPECT_TRUE(decoder.Done());
    EXPECT_EQ(decoder.Decoded(), expected.size());
    return decoder.TakeOutput();
}

TEST(LZStreamDecompressor, DecodesKnownBlocksInAnyPieces)
{
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        for (std::size_t piece = 1; piece <= g.block.size(); ++piece)
            EXPECT_EQ(decodeInPieces(g.block, piece, g.input), g.input) << "pieces of " << piece;
    }
}

// Blocks of rows and of random bytes, with lengths around the header switch and the end of a
// group, arriving in pieces around the largest group (100 bytes) that the decoder waits for.
TEST(LZStreamDecompressor, DecodesLargeBlocksArrivingInPieces)
{
    std::mt19937 rng(11);
    std::vector<Bytes> inputs;
    for (std::size_t n : {std::size_t{300}, std::size_t{32767}, std::size_t{32768},
                          std::size_t{65537}, std::size_t{400000}}) {
        inputs.push_back(rowsOfText(n, static_cast<unsigned>(n)));
        Bytes random(n);
        for (auto& b : random)
            b = static_cast<std::uint8_t>(rng());
        inputs.push_back(random);
    }
    for (const Bytes& input : inputs) {
        const Bytes block = compress(input);
        SCOPED_TRACE(std::to_string(input.size()) + " bytes in a block of " +
                     std::to_string(block.size()));
        EXPECT_EQ(test::ReferenceLZDecode(block), input);
        // The whole block less one, two, ... bytes: the decoder stops in every place of a group.
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{99}, std::size_t{100}, std::size_t{101},
              std::size_t{4096}, block.size() - 1, block.size()}) {
            if (piece == 1 && block.size() > 40000)
                continue;
            EXPECT_EQ(decodeInPieces(block, piece, input), input) << "pieces of " << piece;
        }
    }
}

TEST(LZStreamDecompressor, RefusesWhatTheBlockDecoderRefuses)
{
    for (const auto& c : malformedBlocks()) {
        SCOPED_TRACE(c.name);
        for (std::size_t piece : {std::size_t{1}, c.block.size()}) {
            try {
                decodeInPieces(c.block, std::max<std::size_t>(piece, 1), {});
                ADD_FAILURE() << "accepted in pieces of " << piece;
            } catch (const LZError& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        }
    }
    // A block cut short in the middle of its items, with more bytes announced than it has.
    const Bytes block = compress(rowsOfText(5000, 1));
    LZStreamDecompressor cut(block.size() + 1);
    EXPECT_LT(cut.Feed(block), 5000u);
    EXPECT_FALSE(cut.Done());
    EXPECT_THROW(cut.Feed(concat({block, hex("00")})), LZError);

    LZStreamDecompressor decoder(block.size());
    decoder.Feed(std::span(block).first(1000));
    EXPECT_THROW(decoder.Feed(std::span(block).first(10)), LZError) << "input shrank";
    EXPECT_THROW(decoder.Feed(concat({block, hex("00")})), LZError) << "more than announced";
}

}  // namespace
}  // namespace marlox
