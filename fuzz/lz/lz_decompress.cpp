// Any byte string as an LZ block: it is refused with a message or decodes within
// its buffers; what decodes must survive a compress/decompress round trip. Decoding with a
// progress for another reader gives the same outcome, and the progress always ends.
#include "link/lz/LZ.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

/// Decodes with a progress into a buffer of the declared size (when the body can produce it);
/// the output, or nothing when the block is refused.
std::optional<std::vector<std::uint8_t>> decodedWithProgress(const std::uint8_t* data,
                                                             std::size_t size)
{
    const auto declared = marlox::LZDecompressedSize({data, size});
    if (!declared || *declared > (size - 2) * marlox::kLZMaxExpansion)
        return std::nullopt;
    std::vector<std::uint8_t> out(*declared);
    marlox::LZProgress progress;
    std::optional<std::vector<std::uint8_t>> result;
    try {
        marlox::LZDecompress({data, size}, out, progress);
        result = std::move(out);
    } catch (const marlox::LZError&) {
    }
    // Ended either way: a reader never waits for bytes that will not come.
    if (progress.WaitFor(*declared + 1) > *declared)
        std::abort();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> out;
    std::string error;
    const auto withProgress = decodedWithProgress(data, size);
    if (!marlox::LZDecompressMemory(data, size, out, &error)) {
        if (error.empty() || !out.empty() || withProgress)
            std::abort();
        return 0;
    }
    if (withProgress != out)
        std::abort();
    std::vector<std::uint8_t> block, again;
    if (!marlox::LZCompressStream(out, block) ||
        block.size() > marlox::LZCompressBound(out.size()) ||
        !marlox::LZDecompressStream(block, again) || again != out)
        std::abort();
    return 0;
}
