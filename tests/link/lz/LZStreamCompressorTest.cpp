// The streaming compressor: fed in any pieces its block is LZCompress's (whose bytes the codec
// tests pin down), and with a hidden prefix the block still decodes to the final input.
#include "link/lz/LZ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes hex(std::string_view text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes oneShot(const Bytes& input)
{
    Bytes out(LZCompressBound(input.size()));
    out.resize(LZCompress(input, out));
    return out;
}

Bytes decode(std::span<const std::uint8_t> block)
{
    const auto size = LZDecompressedSize(block);
    if (!size)
        throw LZError("no header");
    Bytes out(*size);
    LZDecompress(block, out);
    return out;
}

/// Feeds `input` as it grows `chunk` bytes at a time, with the hidden prefix's bytes inverted
/// until Finish (as a count not known yet), and returns the finished block.
Bytes streamed(const Bytes& input, std::size_t chunk, std::size_t hidden)
{
    LZStreamCompressor compressor(hidden);
    Bytes growing;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t take = std::min(chunk, input.size() - at);
        growing.insert(growing.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                       input.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        for (std::size_t i = 0; i < std::min(hidden, growing.size()); ++i)
            growing[i] = static_cast<std::uint8_t>(~input[i]);
        compressor.Feed(growing);
        EXPECT_LE(compressor.Consumed(), growing.size());
    }
    const auto block = compressor.Finish(input);
    return Bytes(block.begin(), block.end());
}

Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

/// Rows of a person table: short fields that repeat at varying distances.
Bytes rows(std::size_t count)
{
    // A packet header: 16 bytes, NULs included.
    std::string out("MXCD\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 16);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < count; ++i) {
        out += '\0';
        out += "参会人" + std::to_string(i) + "|138" + std::to_string(10000000 + i) +
               "|某某科技有限公司|" + std::to_string(rng() % 1000);
    }
    return bytes(out);
}

TEST(LZStreamCompressor, GivesTheOneShotBlockInAnyPiecesAndDecodesWithAHiddenPrefix)
{
    struct Case {
        const char* name;
        Bytes input;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"one row", rows(1)},
        {"shorter than a match's reach", randomBytes(273, 1)},
        {"a few rows", rows(20)},
        {"highly repetitive", Bytes(100000, 'a')},
        {"incompressible", randomBytes(70000, 2)},
        {"many rows", rows(4000)},
    };
    // Lengths around the header switch, a group of items, the reach of a match and the first
    // output buffer.
    for (std::size_t n : {31, 32, 33, 284, 285, 286, 32767, 32768, 65535, 65536, 65537, 80000})
        cases.push_back({"boundary", rows(n / 40 + 1)}), cases.back().input.resize(n, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.input.size()) + " bytes");
        const Bytes expected = oneShot(c.input);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{275},
                                  std::size_t{4096}, std::size_t{65536}, c.input.size() + 1}) {
            if (chunk == 1 && c.input.size() > 5000)
                continue;
            SCOPED_TRACE("pieces of " + std::to_string(chunk));
            EXPECT_EQ(streamed(c.input, chunk, 0), expected);
            for (std::size_t hidden : {std::size_t{4}, std::size_t{16}, std::size_t{70}}) {
                const Bytes block = streamed(c.input, chunk, hidden);
                EXPECT_LE(block.size(), LZCompressBound(c.input.size()));
                EXPECT_EQ(decode(block), c.input) << "hidden " << hidden;
            }
        }
    }
}

// Worked out by hand: with "abc" hidden the first match can only refer to position 3, where the
// whole input's block refers to position 0.
TEST(LZStreamCompressor, LeavesTheHiddenPrefixOutOfTheMatchWindow)
{
    Bytes input;
    for (int i = 0; i < 8; ++i)
        input.insert(input.end(), {'a', 'b', 'c'});
    EXPECT_EQ(oneShot(input), hex("18 00 08 00 00 00 61 62 63 70 45 02 63"));

    LZStreamCompressor compressor(3);
    const auto block = compressor.Finish(input);
    const Bytes got(block.begin(), block.end());
    EXPECT_EQ(got, hex("18 00 40 00 00 00 61 62 63 61 62 63 7f 45 63"));
    EXPECT_EQ(decode(got), input);
}

TEST(LZStreamCompressor, RefusesAShrinkingInputAndUseAfterFinish)
{
    const Bytes input = rows(100);
    LZStreamCompressor compressor;
    compressor.Feed(input);
    ASSERT_GT(compressor.Consumed(), 0u);
    EXPECT_THROW(compressor.Feed(std::span(input).first(compressor.Consumed() - 1)), LZError);
    const auto block = compressor.Finish(input);
    EXPECT_EQ(Bytes(block.begin(), block.end()), oneShot(input));
    EXPECT_THROW(compressor.Feed(input), LZError);
    EXPECT_THROW(compressor.Finish(input), LZError);
}

}  // namespace
}  // namespace marlox
