// The Han Xin version table: rows checked against the standard's values and its invariants.
#include "scanner/decode/hanxin/HanXinSymbolDecoder.h"
#include "scanner/decode/hanxin/HanXinTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace marlox::kestrin::hanxin {
namespace {

// A run of count consecutive blocks with the same sizes; t is half the block's check codewords, as
// the invariant test checks.
struct Group {
    int32_t count, codewords, dataCodewords, t;
};

// The groups of equal blocks of an entry, in order.
std::vector<Group> Groups(const HanXinVersionEntry& entry)
{
    std::vector<Group> groups;
    // Only consecutive blocks merge, and t is taken from a run's first block: t follows from the
    // two sizes that are compared, so it cannot differ within a run.
    for (const HanXinBlock& b : entry.blocks) {
        if (!groups.empty() && groups.back().codewords == b.codewords &&
            groups.back().dataCodewords == b.dataCodewords)
            ++groups.back().count;
        else
            groups.push_back({1, b.codewords, b.dataCodewords, b.t});
    }
    return groups;
}

TEST(HanXinTables, KnownRowsOfTheStandard)
{
    struct Row {
        int32_t version, level;
        std::vector<Group> groups;
        int32_t r, k, m;
    };
    // For example, version 40 at level 2 holds 15 blocks of 70 codewords plus one of 55, 1105
    // codewords in all, of which 15 × 38 + 27 = 597 are data.
    const Row rows[] = {
        {1, 0, {{1, 25, 21, 2}}, 23, 0, 0},
        {1, 1, {{1, 25, 17, 4}}, 23, 0, 0},
        {1, 2, {{1, 25, 13, 6}}, 23, 0, 0},
        {1, 3, {{1, 25, 9, 8}}, 23, 0, 0},
        {4, 0, {{1, 54, 46, 4}}, 15, 14, 1},
        {5, 3, {{1, 34, 14, 10}, {1, 35, 13, 11}}, 15, 16, 1},
        {11, 0, {{1, 161, 135, 13}}, 15, 14, 2},
        {40, 2, {{15, 70, 38, 16}, {1, 55, 27, 14}}, 21, 20, 4},
        {84, 0, {{30, 125, 105, 10}, {1, 136, 114, 11}}, 19, 17, 10},
        {84, 3, {{79, 46, 18, 14}, {4, 63, 33, 15}}, 19, 17, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "version " << row.version << " level " << row.level);
        HanXinVersionEntry entry = HanXinLookupVersion(row.version, row.level);
        EXPECT_EQ(entry.version, row.version);
        EXPECT_EQ(entry.level, row.level);
        std::vector<Group> groups = Groups(entry);
        ASSERT_EQ(groups.size(), row.groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].count, row.groups[i].count);
            EXPECT_EQ(groups[i].codewords, row.groups[i].codewords);
            EXPECT_EQ(groups[i].dataCodewords, row.groups[i].dataCodewords);
            EXPECT_EQ(groups[i].t, row.groups[i].t);
        }
        // The layout terms must add up to the symbol's side: version 4 gives 21 + 2 × 4 = 29 = 15
        // + 1 × 14, and version 84 gives 189 = 19 + 10 × 17.
        EXPECT_EQ(entry.r, row.r);
        EXPECT_EQ(entry.k, row.k);
        EXPECT_EQ(entry.m, row.m);
    }
    // These totals follow from the row above: 30 × 105 + 114 = 3264 data codewords at level 0 and
    // 79 × 18 + 4 × 33 = 1554 at level 3.
    EXPECT_EQ(HanXinLookupVersion(84, 0).dataCodewords, 3264);
    EXPECT_EQ(HanXinLookupVersion(84, 3).dataCodewords, 1554);
}

TEST(HanXinTables, InvariantsOfEveryEntry)
{
    // The table holds 84 versions × 4 levels = 336 entries, indexed by 4 × (version − 1) + level.
    auto table = HanXinVersionTable();
    ASSERT_EQ(table.size(), 336u);
    EXPECT_EQ(HanXinBlockRows().size(), 691u);
    for (int32_t version = 1; version <= 84; ++version) {
        // The level 0 entry sets the codeword total that every level of that version must share.
        const int32_t codewords = table[size_t(4 * (version - 1))].codewords;
        for (int32_t level = 0; level < 4; ++level) {
            const HanXinVersionEntry& e = table[size_t(4 * (version - 1) + level)];
            SCOPED_TRACE(testing::Message() << "version " << version << " level " << level);
            EXPECT_EQ(e.version, version);
            EXPECT_EQ(e.level, level);
            EXPECT_EQ(e.codewords, codewords);
            EXPECT_EQ(e.size, 21 + 2 * version);
            EXPECT_EQ(e.blockCount, int32_t(e.blocks.size()));
            int32_t sum = 0, data = 0;
            for (const HanXinBlock& b : e.blocks) {
                sum += b.codewords;
                data += b.dataCodewords;
                EXPECT_EQ(b.t * 2, b.codewords - b.dataCodewords);
                EXPECT_LE(b.codewords, 255);
            }
            EXPECT_EQ(sum, e.codewords);
            EXPECT_EQ(data, e.dataCodewords);
            // Each higher level must hold strictly fewer data codewords than the one before it.
            if (level > 0) {
                EXPECT_LT(e.dataCodewords,
                          table[size_t(4 * (version - 1) + level - 1)].dataCodewords);
            }
            // Versions 1 to 3 have no repeated terms, so r alone equals the side.
            if (version <= 3) {
                EXPECT_EQ(e.r, e.size);
                EXPECT_EQ(e.k, 0);
                EXPECT_EQ(e.m, 0);
            } else {
                EXPECT_EQ(e.size, e.r + e.m * e.k);
            }
        }
        // The data modules hold the codewords and 1 to 7 remainder modules.
        std::vector<uint8_t> function = HanXinFunctionModules(table[size_t(4 * (version - 1))]);
        const int32_t dataModules = int32_t(std::count(function.begin(), function.end(), 0));
        EXPECT_GE(dataModules - 8 * codewords, 1) << "version " << version;
        EXPECT_LE(dataModules - 8 * codewords, 7) << "version " << version;
    }
    EXPECT_EQ(table[0].codewords, 25);
    EXPECT_EQ(table[335].codewords, 3886);
}

TEST(HanXinTables, DataModuleCounts)
{
    const std::pair<int32_t, int32_t> counts[] = {{1, 205},   {3, 405},   {4, 439},   {11, 1289},
                                                  {13, 1629}, {22, 3383}, {40, 8841}, {84, 31091}};
    for (auto [version, modules] : counts) {
        std::vector<uint8_t> function = HanXinFunctionModules(HanXinLookupVersion(version, 0));
        EXPECT_EQ(std::count(function.begin(), function.end(), 0), modules) << version;
    }
}

TEST(HanXinTables, LookupRefusesOutOfRange)
{
    // Versions outside 1 to 84 and levels outside 0 to 3 must throw, while the last valid pair,
    // version 84 at level 3, must not.
    for (auto [version, level] : {std::pair{0, 0}, {85, 0}, {-1, 0}, {1, -1}, {1, 4}})
        EXPECT_THROW(HanXinLookupVersion(version, level), std::invalid_argument);
    EXPECT_NO_THROW(HanXinLookupVersion(84, 3));
}

}  // namespace
}  // namespace marlox::kestrin::hanxin
