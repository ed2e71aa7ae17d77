// LZ throughput and ratio beside zlib level 1 and LZ4 on the same bytes: the dataset packet of
// a 10,000-row person list as the server's writer makes it (what a list read carries), and
// random bytes. Throughput counts uncompressed bytes in both directions; "ratio" is compressed
// size over original size.
#include "link/lz/LZ.h"

#include "bench/support/MedianReporter.h"
#include "bench/support/PersonTable.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

/// Random bytes as large as the dataset packet: the incompressible worst case.
Bytes randomBytes(std::size_t size)
{
    // The fixed seed 7 makes the same bytes on every run, so the ratio and timing of random input
    // can be compared across runs.
    Bytes out(size);
    std::mt19937 rng(7);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// input(0) gives the dataset packet and any other value gives the random bytes. Both are built
// once, on the first call, before any timed loop, and every benchmark after that shares them.
const Bytes& input(int which)
{
    static const Bytes& packet = marlox::bench::PersonPacket();
    // The random bytes are built after the packet, because they take its size.
    static const Bytes random = randomBytes(packet.size());
    return which == 0 ? packet : random;
}

// Lets one pair of benchmark functions drive all three codecs. compress writes into dst, which
// must be sized by bound, and returns the compressed length. decompress reads the first blockSize
// bytes of block into out, which must already have the original size.
struct Codec {
    virtual ~Codec() = default;
    virtual std::size_t bound(std::size_t n) const = 0;
    virtual std::size_t compress(const Bytes& src, Bytes& dst) const = 0;
    virtual void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const = 0;
};

struct MarloxLZ final : Codec {
    std::size_t bound(std::size_t n) const override { return marlox::LZCompressBound(n); }
    std::size_t compress(const Bytes& src, Bytes& dst) const override
    {
        return marlox::LZCompress(src, dst);
    }
    void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const override
    {
        // Only the first blockSize bytes are passed on, because block is sized to the bound and
        // its tail is unused.
        marlox::LZDecompress({block.data(), blockSize}, out);
    }
};

struct ZlibLevel1 final : Codec {
    std::size_t bound(std::size_t n) const override { return compressBound(static_cast<uLong>(n)); }
    std::size_t compress(const Bytes& src, Bytes& dst) const override
    {
        // length goes in as dst's capacity and comes back as the compressed size. The final
        // argument 1 is the zlib compression level.
        uLongf length = static_cast<uLongf>(dst.size());
        if (compress2(dst.data(), &length, src.data(), static_cast<uLong>(src.size()), 1) != Z_OK)
            throw std::runtime_error("zlib compress failed");
        return length;
    }
    void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const override
    {
        // The size of out caps what uncompress may write.
        uLongf length = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &length, block.data(), static_cast<uLong>(blockSize)) != Z_OK)
            throw std::runtime_error("zlib uncompress failed");
    }
};

struct Lz4 final : Codec {
    std::size_t bound(std::size_t n) const override
    {
        return static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n)));
    }
    std::size_t compress(const Bytes& src, Bytes& dst) const override
    {
        const int length = LZ4_compress_default(
            reinterpret_cast<const char*>(src.data()), reinterpret_cast<char*>(dst.data()),
            static_cast<int>(src.size()), static_cast<int>(dst.size()));
        // LZ4_compress_default returns 0 on failure, for example when dst is smaller than needed.
        if (length <= 0)
            throw std::runtime_error("LZ4 compress failed");
        return static_cast<std::size_t>(length);
    }
    void decompress(const Bytes& block, std::size_t blockSize, Bytes& out) const override
    {
        // Only an output of exactly out.size() bytes counts as success, so a short result also
        // throws.
        if (LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                reinterpret_cast<char*>(out.data()), static_cast<int>(blockSize),
                                static_cast<int>(out.size())) != static_cast<int>(out.size()))
            throw std::runtime_error("LZ4 decompress failed");
    }
};

void compressBench(benchmark::State& state, const Codec& codec, int data)
{
    const Bytes& src = input(data);
    // dst is allocated once, before the loop, at the codec's worst-case size, so allocation is not
    // timed.
    Bytes dst(codec.bound(src.size()));
    std::size_t length = 0;
    for (auto _ : state) {
        // Only the last length feeds the ratio. Every iteration compresses the same input.
        length = codec.compress(src, dst);
        // Without this the compiler could treat the output as unused and drop the work.
        benchmark::DoNotOptimize(dst.data());
    }
    // Throughput is counted on the uncompressed size. For example, 100 iterations over a 1 MB
    // input report 100 MB, whatever the compressed size is.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
    state.counters["ratio"] = static_cast<double>(length) / static_cast<double>(src.size());
}

void decompressBench(benchmark::State& state, const Codec& codec, int data)
{
    const Bytes& src = input(data);
    Bytes block(codec.bound(src.size()));
    // The input is compressed once before the loop, so only decompression is timed.
    const std::size_t length = codec.compress(src, block);
    Bytes out(src.size());
    for (auto _ : state) {
        codec.decompress(block, length, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The check runs once, after the loop, on the output of the last iteration.
    if (out != src)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
    state.counters["ratio"] = static_cast<double>(length) / static_cast<double>(src.size());
}

const MarloxLZ kLZ;
const ZlibLevel1 kZlib;
const Lz4 kLz4;

// The last argument picks the input: 0 for the packet, 1 for the random bytes.
BENCHMARK_CAPTURE(compressBench, packet_LZ, kLZ, 0);
BENCHMARK_CAPTURE(compressBench, packet_zlib1, kZlib, 0);
BENCHMARK_CAPTURE(compressBench, packet_LZ4, kLz4, 0);
BENCHMARK_CAPTURE(compressBench, random_LZ, kLZ, 1);
BENCHMARK_CAPTURE(compressBench, random_zlib1, kZlib, 1);
BENCHMARK_CAPTURE(compressBench, random_LZ4, kLz4, 1);
BENCHMARK_CAPTURE(decompressBench, packet_LZ, kLZ, 0);
BENCHMARK_CAPTURE(decompressBench, packet_zlib1, kZlib, 0);
BENCHMARK_CAPTURE(decompressBench, packet_LZ4, kLz4, 0);
BENCHMARK_CAPTURE(decompressBench, random_LZ, kLZ, 1);
BENCHMARK_CAPTURE(decompressBench, random_zlib1, kZlib, 1);
BENCHMARK_CAPTURE(decompressBench, random_LZ4, kLz4, 1);

}  // namespace

int main(int argc, char** argv)
{
    // Runs the benchmarks and compares packet_LZ with packet_zlib1, once for compression and once
    // for decompression, by the names registered above.
    return marlox::bench::RunWithRatios(
        argc, argv,
        {{"packet compress, LZ / zlib 1", "compressBench/packet_LZ", "compressBench/packet_zlib1",
          1.0},
         {"packet decompress, LZ / zlib 1", "decompressBench/packet_LZ",
          "decompressBench/packet_zlib1", 0.5}},
        5);
}
