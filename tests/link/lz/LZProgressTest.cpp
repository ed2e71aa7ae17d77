// Decompression that tells a reader on another thread how much of its output is final.
#include "link/lz/LZ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixed seed gives the same rows on every call, and the final resize may cut a multibyte
// character.
Bytes text(std::size_t size)
{
    std::mt19937 rng(5);
    std::string out;
    while (out.size() < size)
        out +=
            "参会人" + std::to_string(rng() % 5000) + ",138" + std::to_string(rng() % 100000) + ";";
    out.resize(size);
    return Bytes(out.begin(), out.end());
}

Bytes compress(const Bytes& input)
{
    Bytes out(LZCompressBound(input.size()));
    out.resize(LZCompress(input, out));
    return out;
}

TEST(LZProgress, PublishesOnlyFinalOutputAndEndsHoweverTheBlockEnds)
{
    const Bytes input = text(1 << 20);
    const Bytes block = compress(input);

    Bytes out(input.size());
    LZProgress progress;
    bool allFinal = true;
    std::size_t steps = 0;
    std::thread reader([&] {
        // WaitFor(seen + 1) returns the count of final bytes once it exceeds seen or decoding has
        // ended. Only the newly final range is compared, and a count no larger than seen means the
        // end came early. Each round adds to steps.
        for (std::size_t seen = 0; seen < input.size(); ++steps) {
            const std::size_t got = progress.WaitFor(seen + 1);
            allFinal = allFinal && got <= input.size() &&
                       std::equal(out.begin() + static_cast<std::ptrdiff_t>(seen),
                                  out.begin() + static_cast<std::ptrdiff_t>(got),
                                  input.begin() + static_cast<std::ptrdiff_t>(seen));
            if (got <= seen)
                break;  // ended early
            seen = got;
        }
    });
    // Decoding runs on this thread, writing into out while the reader compares the part already
    // published.
    EXPECT_EQ(LZDecompress(block, out, progress), input.size());
    reader.join();
    EXPECT_TRUE(allFinal);
    EXPECT_GT(steps, 1u) << "the output came in one piece";
    // Once decoding is finished, a wait past the size returns the size at once.
    EXPECT_EQ(progress.WaitFor(input.size() + 1), input.size()) << "ended: no wait";

    // A block cut in half: the waiting reader is let go with what was decoded.
    LZProgress failed;
    std::size_t got = 0;
    // The waiter asks for the whole size. The failing decode must wake it with the smaller count
    // that was decoded.
    std::thread waiter([&] { got = failed.WaitFor(input.size()); });
    const Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2));
    EXPECT_THROW(LZDecompress(cut, out, failed), LZError);
    waiter.join();
    EXPECT_LT(got, input.size());
}

}  // namespace
}  // namespace marlox
