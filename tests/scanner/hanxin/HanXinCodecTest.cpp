// Han Xin codec pieces: function information, masks, Reed-Solomon over GF(16) and GF(256),
// de-interleaving and the data segments, against bits written down from real symbols.
#include "scanner/decode/hanxin/HanXinBitStream.h"
#include "scanner/decode/hanxin/HanXinErrorCorrection.h"
#include "scanner/decode/hanxin/HanXinFunctionInfo.h"
#include "scanner/decode/hanxin/HanXinSymbolDecoder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace marlox::kestrin::hanxin {
namespace {

// Each character becomes its value minus '0', so "0101" gives {0, 1, 0, 1}; the string must hold
// only '0' and '1' for each byte to be one bit.
std::vector<uint8_t> Bits(const std::string& digits)
{
    std::vector<uint8_t> bits;
    for (char c : digits)
        bits.push_back(uint8_t(c - '0'));
    return bits;
}

// Function information read from zint symbols: copy 1 of version 1, L1, mask 1, and copy 2 of
// version 84, L4, mask 3.
const std::string kVersion1Info = "0001010100010101001111001011000000";
// Both strings hold 34 bits ending in six zeros; the flip test below shows that only the first 28,
// seven 4-bit symbols, are read, yet the encoder must still write all 34.
const std::string kVersion84Info = "0110100011111000110110000111000000";

// Each case decodes the known bits and checks the fields, then encodes the expected fields and
// needs the exact same 34 bits back.
TEST(HanXinFunctionInfo, DecodesAndEncodesKnownBits)
{
    struct Case {
        const std::string& bits;
        HanXinFunctionInfo info;
    };
    // Going by the note above, level L1 is held as 0 and L4 as 3, so the fields are {version,
    // level, mask}.
    for (const Case& c : {Case{kVersion1Info, {1, 0, 1}}, Case{kVersion84Info, {84, 3, 3}}}) {
        HanXinFunctionInfo info;
        // 0 means the bits decoded; the next test treats -1 as a refusal.
        ASSERT_EQ(HanXinDecodeFunctionInfo(Bits(c.bits).data(), info), 0);
        EXPECT_EQ(info.version, c.info.version);
        EXPECT_EQ(info.level, c.info.level);
        EXPECT_EQ(info.mask, c.info.mask);
        auto encoded = HanXinEncodeFunctionInfo(c.info);
        EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), Bits(c.bits));
    }
}

TEST(HanXinFunctionInfo, CorrectsTwoSymbolsAndRefusesThree)
{
    // Bit positions to flip, each group inside the named 4-bit symbols.
    const std::pair<std::vector<int>, bool> cases[] = {
        {{0}, true},                       // symbol 0
        {{0, 1, 2, 3}, true},              // all of symbol 0
        {{5, 27}, true},                   // symbols 1 and 6
        {{8, 9, 10, 11, 12, 15}, true},    // symbols 2 and 3
        {{2, 6, 10}, false},               // symbols 0, 1 and 2
        {{13, 18, 22}, false},             // symbols 3, 4 and 5
        {{28, 29, 30, 31, 32, 33}, true},  // bits that are not read
    };
    // A flipped bit f damages symbol f / 4: bits 5 and 27 hit symbols 1 and 6, so any set of flips
    // within two symbols must be corrected.
    for (const auto& [flips, decodes] : cases) {
        std::vector<uint8_t> bits = Bits(kVersion1Info);
        for (int f : flips)
            bits[size_t(f)] ^= 1;
        HanXinFunctionInfo info;
        int32_t code = HanXinDecodeFunctionInfo(bits.data(), info);
        if (decodes) {
            ASSERT_EQ(code, 0) << ::testing::PrintToString(flips);
            EXPECT_EQ(info.version, 1);
            EXPECT_EQ(info.mask, 1);
        } else {
            // Three damaged symbols may either be refused or corrected to some other valid word,
            // so the check only demands that the original version and mask are not returned with
            // success.
            EXPECT_TRUE(code == -1 || info.version != 1 || info.mask != 1)
                << ::testing::PrintToString(flips);
        }
    }
}

TEST(HanXinFunctionInfo, HalvesLieBesideTheFinders)
{
    // With n = 23, n - 9 is 14, so B1 bit 0 sits at row 0, column 14 and bit 16 at row 8, column
    // 22.
    const int32_t n = 23;
    struct Case {
        HanXinInfoHalf half;
        int32_t bit;
        int32_t row, column;
    };
    // Each half has bits 0 to 16 and turns its corner between bits 8 and 9: A1 runs along row 8 to
    // (8, 8), then up column 8 from (7, 8) to (0, 8); the other three halves mirror this beside
    // the other corners.
    const Case cases[] = {
        {HanXinInfoHalf::A1, 0, 8, 0},         {HanXinInfoHalf::A1, 8, 8, 8},
        {HanXinInfoHalf::A1, 9, 7, 8},         {HanXinInfoHalf::A1, 16, 0, 8},
        {HanXinInfoHalf::B1, 0, 0, n - 9},     {HanXinInfoHalf::B1, 8, 8, n - 9},
        {HanXinInfoHalf::B1, 9, 8, n - 8},     {HanXinInfoHalf::B1, 16, 8, n - 1},
        {HanXinInfoHalf::A2, 0, n - 9, n - 1}, {HanXinInfoHalf::A2, 8, n - 9, n - 9},
        {HanXinInfoHalf::A2, 9, n - 8, n - 9}, {HanXinInfoHalf::A2, 16, n - 1, n - 9},
        {HanXinInfoHalf::B2, 0, n - 1, 8},     {HanXinInfoHalf::B2, 8, n - 9, 8},
        {HanXinInfoHalf::B2, 9, n - 9, 7},     {HanXinInfoHalf::B2, 16, n - 9, 0},
    };
    for (const Case& c : cases) {
        ModulePosition p = HanXinInfoModule(c.half, c.bit, n);
        EXPECT_EQ(p.row, c.row) << int(c.half) << " bit " << c.bit;
        EXPECT_EQ(p.column, c.column) << int(c.half) << " bit " << c.bit;
    }
}

TEST(HanXinMask, Conditions)
{
    // Row 9, column 1 (i = 10, j = 2) and row 0, column 0 (i = j = 1).
    EXPECT_FALSE(HanXinMaskCondition(0, 9, 1));
    EXPECT_TRUE(HanXinMaskCondition(1, 9, 1));
    EXPECT_TRUE(HanXinMaskCondition(2, 9, 1));  // ((12 mod 3) + (2 mod 3)) mod 2 = 0
    EXPECT_FALSE(HanXinMaskCondition(3, 9, 1));
    EXPECT_TRUE(HanXinMaskCondition(1, 0, 0));
    EXPECT_FALSE(HanXinMaskCondition(2, 0, 0));
    EXPECT_TRUE(HanXinMaskCondition(3, 0, 0));  // 0 + 0 + 1 + 1
}

TEST(HanXinReedSolomon, CheckCodewordsOfARealBlock)
{
    // Version 1, L1, "12345" as zint writes it: 21 data codewords and 4 check codewords.
    std::vector<uint8_t> data(21, 0);
    // The first five codewords are set and the remaining 16 stay zero.
    data[0] = 17, data[1] = 236, data[2] = 45, data[3] = 255, data[4] = 128;
    uint8_t check[4];
    // The arguments are the data, the data count, the check count and the output, which receives 4
    // bytes here.
    DataBlockCheckCodewords(data.data(), 21, 4, check);
    EXPECT_EQ(std::vector<uint8_t>(check, check + 4), (std::vector<uint8_t>{113, 229, 138, 246}));
}

TEST(HanXinReedSolomon, CorrectsUpToTAndRefusesMore)
{
    struct Case {
        int32_t codewords, dataCodewords, errors;
        bool corrected;
    };
    // The limit is half the check codewords: 25 - 21 = 4 checks correct 2 errors, 16 checks
    // correct 8, 28 correct 14, 20 correct 10 and 30 correct 15, and one error more must fail.
    const Case cases[] = {
        {25, 21, 0, true},    {25, 21, 1, true},     {25, 21, 2, true},    {25, 21, 3, false},
        {25, 9, 8, true},     {25, 9, 9, false},     {46, 18, 14, true},   {46, 18, 15, false},
        {125, 105, 10, true}, {125, 105, 11, false}, {255, 225, 15, true}, {255, 225, 16, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block(size_t(c.codewords));
        std::iota(block.begin(), block.begin() + c.dataCodewords, uint8_t(7));
        DataBlockCheckCodewords(block.data(), c.dataCodewords, c.codewords - c.dataCodewords,
                                block.data() + c.dataCodewords);
        const std::vector<uint8_t> good = block;
        // Positions e * codewords / errors are distinct, for example 0, 8 and 16 for 3 errors in
        // 25, and 0x5A + e is never zero, so each XOR is a real error.
        for (int32_t e = 0; e < c.errors; ++e)  // spread over data and check codewords
            block[size_t(e * c.codewords / c.errors)] ^= uint8_t(0x5A + e);
        const std::vector<uint8_t> damaged = block;
        SCOPED_TRACE(::testing::Message()
                     << c.codewords << "/" << c.dataCodewords << " with " << c.errors << " errors");
        EXPECT_EQ(CorrectDataBlock(block.data(), c.codewords, c.dataCodewords), c.corrected);
        // A refused block must come back untouched, byte for byte as it was damaged.
        EXPECT_EQ(block, c.corrected ? good : damaged);
    }
}

TEST(HanXinInterleave, EveryThirteenthCodeword)
{
    // Each stored position names the original codeword found there: the stored order runs 0, 13,
    // 26, then 1, 14, 27, then 2, 15 and so on, so de-interleaving must give back 0 to 27 in
    // order.
    std::vector<uint8_t> stored = {0, 13, 26, 1,  14, 27, 2, 15, 3,  16, 4,  17, 5,  18,
                                   6, 19, 7,  20, 8,  21, 9, 22, 10, 23, 11, 24, 12, 25};
    std::vector<uint8_t> expected(28);
    std::iota(expected.begin(), expected.end(), uint8_t(0));
    EXPECT_EQ(HanXinDeinterleave(stored), expected);
}

// Data bits from (value, width) fields, most significant bit first.
std::vector<uint8_t> Fields(std::initializer_list<std::pair<uint32_t, int>> fields)
{
    std::vector<uint8_t> bits;
    // For example, {5, 4} gives 0, 1, 0, 1.
    for (auto [value, width] : fields) {
        for (int i = width - 1; i >= 0; --i)
            bits.push_back(uint8_t((value >> i) & 1));
    }
    return bits;
}

TEST(HanXinSegments, DecodeTable)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bits;
        int32_t code;
        std::string text;
    };
    // The first 4 bits choose the mode, and mode 0 ends the data. A numeric group of 10 bits must
    // be below 1000, and the closing group 1021, 1022 or 1023 keeps one, two or three digits of
    // the last group, so 7 closed by 1023 reads "007". Text ends on 63, the region modes end on
    // 4095, double byte ends on 32767, and binary gives a 13-bit byte count. Modes 9 and 15, or
    // running out of bits in mid-segment, return -10.
    const Case cases[] = {
        {"numeric 7", Fields({{1, 4}, {7, 10}, {1021, 10}, {0, 4}}), 0, "7"},
        {"numeric 10 in one digit", Fields({{1, 4}, {10, 10}, {1021, 10}, {0, 4}}), -10, ""},
        {"numeric 12345", Fields({{1, 4}, {123, 10}, {45, 10}, {1022, 10}, {0, 4}}), 0, "12345"},
        {"numeric 007", Fields({{1, 4}, {7, 10}, {1023, 10}}), 0, "007"},
        {"numeric full group 1000", Fields({{1, 4}, {1000, 10}, {5, 10}, {1021, 10}}), -10, ""},
        {"numeric without a group", Fields({{1, 4}, {1021, 10}, {0, 4}}), -10, ""},
        {"text Text2 value 30", Fields({{2, 4}, {62, 6}, {30, 6}, {63, 6}, {0, 4}}), 0, "\x22"},
        {"text Aa9", Fields({{2, 4}, {10, 6}, {36, 6}, {9, 6}, {63, 6}}), 0, "Aa9"},
        {"binary", Fields({{3, 4}, {2, 13}, {0xC8, 8}, {0x00, 8}, {0, 4}}), 0,
         std::string("\xC8\x00", 2)},
        {"region 1 value 0", Fields({{4, 4}, {0, 12}, {4095, 12}}), 0, "\xB0\xA1"},
        {"region 1 value 3760", Fields({{4, 4}, {3760, 12}, {4095, 12}}), 0, "\xA1\xA1"},
        {"region 1 value 4042", Fields({{4, 4}, {4042, 12}, {4095, 12}}), 0, "\xA8\xA1"},
        {"region 2 then 1", Fields({{5, 4}, {0, 12}, {4094, 12}, {0, 12}, {4095, 12}}), 0,
         "\xD8\xA1\xB0\xA1"},
        {"double byte 63", Fields({{6, 4}, {63, 15}, {32767, 15}}), 0, "\x81\x80"},
        {"double byte 62", Fields({{6, 4}, {62, 15}, {32767, 15}}), 0, "\x81\x7E"},
        {"four byte 0", Fields({{7, 4}, {0, 21}, {0, 4}}), 0, std::string("\x81\x30\x81\x30")},
        {"eci then the end", Fields({{8, 4}, {0, 4}}), 0, ""},
        {"eci 26 then text", Fields({{8, 4}, {26, 8}, {2, 4}, {10, 6}, {63, 6}}), 0, "A"},
        {"eci 899 then text", Fields({{8, 4}, {0x8000 | 899, 16}, {2, 4}, {11, 6}, {63, 6}}), 0,
         "B"},
        {"terminator first", Fields({{0, 4}, {1, 4}, {7, 10}, {1021, 10}}), 0, ""},
        {"mode 9", Fields({{9, 4}, {0, 8}}), -10, ""},
        {"mode 15", Fields({{15, 4}, {0, 8}}), -10, ""},
        {"text past the end", Fields({{2, 4}, {10, 6}, {11, 6}}), -10, ""},
        {"binary past the end", Fields({{3, 4}, {5, 13}, {0x41, 8}}), -10, ""},
        {"fewer than five bits", Fields({{1, 4}}), 0, ""},
    };
    for (const Case& c : cases) {
        // Every case, failures included, expects this placeholder to be replaced, so the parser
        // must clear its output even when it returns -10.
        std::string text = "stale";
        EXPECT_EQ(HanXinSegmentParser(c.bits.data(), int32_t(c.bits.size()), text), c.code)
            << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

}  // namespace
}  // namespace marlox::kestrin::hanxin
