// Any byte string as an LZ block: it is refused with a message or decodes within
// its buffers; what decodes must survive a compress/decompress round trip.
#include "link/lz/LZ.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> out;
    std::string error;
    if (!marlox::LZDecompressMemory(data, size, out, &error)) {
        if (error.empty() || !out.empty())
            std::abort();
        return 0;
    }
    std::vector<std::uint8_t> block, again;
    if (!marlox::LZCompressStream(out, block) ||
        block.size() > marlox::LZCompressBound(out.size()) ||
        !marlox::LZDecompressStream(block, again) || again != out)
        std::abort();
    return 0;
}
