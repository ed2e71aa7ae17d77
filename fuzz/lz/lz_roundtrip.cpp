// Any byte string compresses within the bound and decompresses to itself, and the streaming
// compressor fed it in pieces gives the same block; with a hidden prefix that changes until the
// end its block still decompresses to the final bytes.
#include "link/lz/LZ.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes decompressed(std::span<const std::uint8_t> block, std::size_t size)
{
    if (block.size() > marlox::LZCompressBound(size) || marlox::LZDecompressedSize(block) != size)
        std::abort();
    Bytes out(size);
    if (marlox::LZDecompress(block, out) != size)
        std::abort();
    return out;
}

/// Feeds `input` in pieces whose sizes come from its own bytes, the hidden prefix inverted
/// until the end, and returns the finished block.
Bytes streamed(const Bytes& input, std::size_t hidden)
{
    marlox::LZStreamCompressor compressor(hidden);
    Bytes growing;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t piece = 1 + (std::size_t{input[at]} * 37 + at) % 700;
        const std::size_t take = std::min(piece, input.size() - at);
        growing.insert(growing.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                       input.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        for (std::size_t i = 0; i < std::min(hidden, growing.size()); ++i)
            growing[i] = static_cast<std::uint8_t>(~input[i]);
        compressor.Feed(growing);
    }
    const auto block = compressor.Finish(input);
    return Bytes(block.begin(), block.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes input(data, data + size);
    Bytes block(marlox::LZCompressBound(size));
    block.resize(marlox::LZCompress(input, block));
    if (decompressed(block, size) != input)
        std::abort();

    if (streamed(input, 0) != block)
        std::abort();
    const std::size_t hidden = size == 0 ? 0 : data[size - 1] % 80;
    if (decompressed(streamed(input, hidden), size) != input)
        std::abort();
    return 0;
}
