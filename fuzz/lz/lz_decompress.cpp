// Any byte string as an LZ block: it is refused with a message or decodes within
// its buffers, to what the format's step-by-step decoder gives; what decodes must survive
// a compress/decompress round trip. The block arriving in pieces (their size taken from
// its first byte) decodes to the same output or is refused the same way.
#include "link/lz/LZ.h"
#include "tests/support/ReferenceLZ.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

/// The block decoded as it arrives `piece` bytes at a time; false when it is refused.
bool DecodeInPieces(std::span<const std::uint8_t> block, std::size_t piece,
                    std::vector<std::uint8_t>& out)
{
    try {
        marlox::LZStreamDecompressor decoder(block.size());
        for (std::size_t at = std::min(piece, block.size());;
             at = std::min(at + piece, block.size())) {
            const std::size_t final = decoder.Feed(block.first(at));
            if (final > decoder.Output().size())
                std::abort();
            if (at == block.size())
                break;
        }
        if (!decoder.Done())
            std::abort();
        out = decoder.TakeOutput();
        return true;
    } catch (const marlox::LZError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> out;
    std::string error;
    const bool decoded = marlox::LZDecompressMemory(data, size, out, &error);
    std::vector<std::uint8_t> streamed;
    const std::size_t piece = size > 0 ? std::size_t{data[0]} + 1 : 1;
    if (DecodeInPieces({data, size}, piece, streamed) != decoded || (decoded && streamed != out))
        std::abort();
    if (!decoded) {
        if (error.empty() || !out.empty())
            std::abort();
        return 0;
    }
    if (marlox::test::ReferenceLZDecode({data, size}) != out)
        std::abort();
    std::vector<std::uint8_t> block, again;
    if (!marlox::LZCompressStream(out, block) ||
        block.size() > marlox::LZCompressBound(out.size()) ||
        !marlox::LZDecompressStream(block, again) || again != out)
        std::abort();
    return 0;
}
