// The memory requests hold: one budget for the server, a cap of decompressed goods per request.
#include "appserver/task/RequestMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"

namespace marlox {
namespace {

TEST(RequestMemory, DecompressedGoodsCountAgainstTheCapAndTheBudgetUntilTheRequestEnds)
{
    MemoryBudget budget(100);
    {
        RequestMemory first(&budget, 60);
        first.Adopt(10);
        budget.Add(10);  // the request's own bytes, counted as they arrived
        EXPECT_EQ(first.Decompress(50), RequestMemory::Refusal::None);
        EXPECT_EQ(first.Decompress(11), RequestMemory::Refusal::OverCap);
        EXPECT_EQ(first.Decompress(std::numeric_limits<std::size_t>::max()),
                  RequestMemory::Refusal::OverCap);
        RequestMemory second(&budget, 60);
        EXPECT_EQ(second.Decompress(41), RequestMemory::Refusal::OverBudget);
        EXPECT_EQ(second.Decompress(40), RequestMemory::Refusal::None);
        EXPECT_EQ(budget.Used(), 100u);
        EXPECT_FALSE(budget.Take(1));
    }
    EXPECT_EQ(budget.Used(), 0u);
    EXPECT_EQ(budget.TakePeak(), 100u);
    EXPECT_EQ(budget.TakePeak(), 0u);

    RequestMemory unlimited(nullptr, 5);  // no budget: only the cap
    EXPECT_EQ(unlimited.Decompress(5), RequestMemory::Refusal::None);
    EXPECT_EQ(unlimited.Decompress(1), RequestMemory::Refusal::OverCap);
}

TEST(RequestMemory, ReadsTheSizeAGoodsDecompressesToFromItsHeader)
{
    const std::vector<std::uint8_t> zeros(3u << 20, 0);
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(LZCompressStream(zeros, block));
    // A block above 32 KiB: the long header form, UInt16 (n & 0x7FFF) | 0x8000, UInt16 n >> 15.
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x80);
    EXPECT_EQ(block[2], 0x60);
    EXPECT_EQ(block[3], 0x00);
    TVelParcel parcel;
    parcel.PutByteArrayGoods("Parameters", block);
    parcel.PutByteArrayGoods("Short", std::vector<std::uint8_t>{0x01});
    EXPECT_EQ(DecompressedSizeOf(parcel, "Parameters"), 3u << 20);
    EXPECT_EQ(DecompressedSizeOf(parcel, "Short"), 0u);
    EXPECT_EQ(DecompressedSizeOf(parcel, "Missing"), 0u);
}

}  // namespace
}  // namespace marlox
