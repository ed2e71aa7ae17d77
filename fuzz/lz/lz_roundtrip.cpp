// Any byte string compresses within the bound and decompresses to itself.
#include "link/lz/LZ.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> block(marlox::LZCompressBound(size));
    block.resize(marlox::LZCompress({data, size}, block));
    if (block.size() > marlox::LZCompressBound(size) || marlox::LZDecompressedSize(block) != size)
        std::abort();
    std::vector<std::uint8_t> out(size);
    if (marlox::LZDecompress(block, out) != size ||
        out != std::vector<std::uint8_t>(data, data + size))
        std::abort();
    return 0;
}
