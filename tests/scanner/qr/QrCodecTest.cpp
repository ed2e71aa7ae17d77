// Format and version words, Reed-Solomon correction, the bit stream and whole symbols from zint.
#include "tests/scanner/QrSymbols.h"
#include "scanner/decode/qr/QrBitStream.h"
#include "scanner/decode/qr/QrErrorCorrection.h"
#include "scanner/decode/qr/QrStatus.h"
#include "scanner/decode/qr/QrSymbol.h"
#include "scanner/decode/qr/QrTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlox::kestrin::qr {
namespace {

using testing::ZintQr;
using testing::ZintQrRequest;

// Checks EncodeFormatWord against the table for all 32 level and mask pairs, then decodes each
// word with three bits flipped and expects the original level and mask back.
TEST(QrFormat, WordsOfTheStandardTable)
{
    // Masked format words by level (L, M, Q, H) and mask 0..7.
    const uint32_t words[4][8] = {
        {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976},
        {0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0},
        {0x355F, 0x3068, 0x3F31, 0x3A06, 0x24B4, 0x2183, 0x2EDA, 0x2BED},
        {0x1689, 0x13BE, 0x1CE7, 0x19D0, 0x0762, 0x0255, 0x0D0C, 0x083B},
    };
    for (int32_t level = 0; level < 4; ++level) {
        for (int32_t mask = 0; mask < 8; ++mask) {
            EXPECT_EQ(EncodeFormatWord(level, mask), words[level][mask]);
            int32_t l = -1, m = -1;
            // Up to three wrong bits anywhere are corrected.
            uint32_t damaged = words[level][mask] ^ (1u << mask) ^ (0x4000u >> level) ^ 0x100;
            // The three flips never overlap: the mask picks a bit from 0 to 7, the level a bit
            // from 14 down to 11, and bit 8 is fixed. For level 0 and mask 0 that flips bits 0, 14
            // and 8.
            ASSERT_TRUE(DecodeFormatWord(damaged, l, m));
            EXPECT_EQ(l, level);
            EXPECT_EQ(m, mask);
        }
    }
    int32_t l = 0, m = 0;
    EXPECT_FALSE(DecodeFormatWord(0x5412 ^ 0x000F, l, m));  // four errors from M-0, far from all
}

// Version words are checked for four versions, then every version from 7 to 40 must survive two
// flipped bits, while three flips or a word built for version 2 give -1.
TEST(QrVersionWord, GolayWordsAndTheirCorrection)
{
    EXPECT_EQ(EncodeVersionWord(7), 0x07C94u);
    EXPECT_EQ(EncodeVersionWord(8), 0x085BCu);
    EXPECT_EQ(EncodeVersionWord(21), 0x15683u);
    EXPECT_EQ(EncodeVersionWord(40), 0x28C69u);
    for (int32_t v = 7; v <= 40; ++v) {
        // 0x20001 flips the two end bits, 17 and 0; 0x00410 flips bits 10 and 4.
        EXPECT_EQ(DecodeVersionWord(EncodeVersionWord(v) ^ 0x20001), v);
        EXPECT_EQ(DecodeVersionWord(EncodeVersionWord(v) ^ 0x00410), v);
    }
    EXPECT_EQ(DecodeVersionWord(EncodeVersionWord(7) ^ 0x00007), -1);  // three errors
    EXPECT_EQ(DecodeVersionWord(0x02000 | 0x0), -1);                   // a version 2 "word"
}

TEST(QrTables, BlockLayoutsAndCapacities)
{
    // Version 15-H has 11 × 12 + 7 × 13 = 223 data codewords and 18 blocks × 24 = 432
    // error-correction codewords.
    QrBlockInfo info = BlockLayout(15, 3);
    EXPECT_EQ(info.group1Blocks, 11);
    EXPECT_EQ(info.group1Data, 12);
    EXPECT_EQ(info.group2Blocks, 7);
    EXPECT_EQ(info.group2Data, 13);
    EXPECT_EQ(info.ecPerBlock, 24);
    struct Case {
        int32_t version, level, data, ec;
    };
    // Data and error-correction counts always sum to the same total for a version: 19 + 7 = 9 + 17
    // = 26 for version 1, and 2956 + 750 = 1276 + 2430 = 3706 for version 40.
    for (Case c : {Case{1, 0, 19, 7}, Case{1, 3, 9, 17}, Case{40, 0, 2956, 750},
                   Case{40, 3, 1276, 2430}, Case{7, 1, 124, 72}}) {
        EXPECT_EQ(DataCodewords(c.version, c.level), c.data) << c.version << "-" << c.level;
        EXPECT_EQ(ErrorCorrectionCodewords(c.version, c.level), c.ec) << c.version;
    }
    // AlignmentCentres returns a pointer and a count. Version 32 spaces its centres 26 apart after
    // 6, and version 36 uses 18 for its first gap. Version 1 has no centres.
    AlignmentCoordinates a = AlignmentCentres(32);
    EXPECT_EQ(std::vector<int32_t>(a.at, a.at + a.count),
              (std::vector<int32_t>{6, 34, 60, 86, 112, 138}));
    a = AlignmentCentres(36);
    EXPECT_EQ(std::vector<int32_t>(a.at, a.at + a.count),
              (std::vector<int32_t>{6, 24, 50, 76, 102, 128, 154}));
    EXPECT_EQ(AlignmentCentres(1).count, 0);
    // For versions 1 and 2 these limits sit below half of the error-correction codewords. For 15-H
    // they are exactly half of each block's 24, that is 12.
    EXPECT_EQ(CorrectableErrors(1, 0), 2);  // 3 of its 7 codewords guard against misdecodes
    EXPECT_EQ(CorrectableErrors(1, 1), 4);
    EXPECT_EQ(CorrectableErrors(2, 0), 4);
    EXPECT_EQ(CorrectableErrors(1, 2), 6);
    EXPECT_EQ(CorrectableErrors(15, 3), 12);
}

// The worked example of the standard: "01234567" as version 1-M.
const std::vector<uint8_t> kExampleBlock = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC,
                                            0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xA5, 0x24,
                                            0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};

// The block is 16 data and 10 error-correction codewords. The untouched example must pass and stay
// byte for byte the same.
TEST(QrReedSolomon, CorrectsUpToItsLimitAndRefusesBeyond)
{
    std::vector<uint8_t> block = kExampleBlock;
    EXPECT_TRUE(CorrectBlock(block.data(), 16, 10, 4));
    EXPECT_EQ(block, kExampleBlock);

    struct Case {
        std::vector<int> positions;
        int32_t maxErrors;
        bool corrected;
    };
    // Each listed position is XORed with 0x5A plus its index, so position 3 gets 0x5D. Up to
    // maxErrors damaged codewords must be restored. One more must make CorrectBlock return false
    // and leave the block exactly as it was, as the check after the call requires.
    for (const Case& c : {Case{{0}, 4, true}, Case{{3, 17, 25}, 4, true},
                          Case{{0, 5, 16, 25}, 4, true}, Case{{1, 2, 3, 4, 5}, 4, false},
                          Case{{1, 2, 3, 4, 5}, 5, true}, Case{{0, 1, 2, 3, 4, 5}, 5, false}}) {
        block = kExampleBlock;
        for (int p : c.positions)
            block[size_t(p)] ^= uint8_t(0x5A + p);
        std::vector<uint8_t> before = block;
        EXPECT_EQ(CorrectBlock(block.data(), 16, 10, c.maxErrors), c.corrected)
            << c.positions.size() << " errors";
        EXPECT_EQ(block, c.corrected ? kExampleBlock : before);
    }
}

// Bits written field by field, for the bit-stream cases.
struct Bits {
    // One entry per bit, each 0 or 1, most significant bit of each field first.
    std::vector<uint8_t> bits;
    // Appends the low `width` bits of `value`, highest first, and returns itself so fields chain.
    // For example, add(8, 10) appends 0000001000.
    Bits& add(uint32_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            bits.push_back(uint8_t((value >> i) & 1));
        return *this;
    }
    // Pads to whole codewords of `codewords`.
    std::vector<uint8_t> padded(int codewords) const
    {
        // Zero bits fill up to 8 entries a codeword; a longer stream would be cut to that length.
        std::vector<uint8_t> out = bits;
        out.resize(size_t(8 * codewords), 0);
        return out;
    }
};

// One bit-stream case: a status of 0 means success, and `text` is the exact output expected, which
// is empty for every failing case.
struct StreamCase {
    const char* name;
    Bits bits;
    int32_t status;
    std::string text;
};

TEST(QrBitStream, ModesAndIdentifiers)
{
    // Values follow the encodings traced here. Numeric 012, 345 and 67 use 10, 10 and 7 bits.
    // Alphanumeric pairs are first × 45 + second, so "AC" is 10 × 45 + 12 = 462 and "-4" is 41 ×
    // 45 + 4 = 1849. Under FNC1 first, the pairs 38, 38 and 1, 38 come out as "%" and "1" followed
    // by GS.
    const std::vector<StreamCase> cases = {
        {"numeric of the standard's example",
         Bits().add(1, 4).add(8, 10).add(12, 10).add(345, 10).add(67, 7).add(0, 4), 0, "01234567"},
        {"alphanumeric AC-42", Bits().add(2, 4).add(5, 9).add(462, 11).add(1849, 11).add(2, 6), 0,
         "AC-42"},
        {"byte", Bits().add(4, 4).add(2, 8).add(0xC3, 8).add(0xA9, 8), 0, "\xC3\xA9"},
        {"kanji", Bits().add(8, 4).add(2, 8).add(0x0D9F, 13).add(0x1AAA, 13), 0,
         "\x93\x5F\xE4\xAA"},
        {"GB 2312 mode 1101",
         Bits().add(0xD, 4).add(1, 4).add(2, 8).add(0x0000, 13).add(10 * 0x60 + 1, 13), 0,
         "\xA1\xA1\xB0\xA2"},
        {"kanji outside both ranges", Bits().add(8, 4).add(1, 8).add(5949, 13), 0, "\x1E\xBD"},
        {"Chinese value beyond the table",
         Bits().add(0xD, 4).add(1, 4).add(1, 8).add(85 * 0x60 + 3, 13), 0, "\x55\x03"},
        {"mode 1101 without GB 2312", Bits().add(0xD, 4).add(2, 4).add(1, 8), kQrBadChineseSubset,
         ""},
        {"ECI 26 and a backslash",
         Bits().add(7, 4).add(26, 8).add(4, 4).add(2, 8).add('a', 8).add('\\', 8), 0,
         "]Q2\\000026a\\\\"},
        {"two-byte ECI", Bits().add(7, 4).add(0x8000 | 1000, 16).add(0, 4), 0, "]Q2\\001000"},
        {"three-byte ECI", Bits().add(7, 4).add(0xC00000 | 100000, 24).add(0, 4), 0, "]Q2\\100000"},
        {"undefined ECI form", Bits().add(7, 4).add(0xE0, 8), kQrBadMode, ""},
        {"FNC1 first with percents",
         Bits().add(5, 4).add(2, 4).add(5, 9).add(38 * 45 + 38, 11).add(1 * 45 + 38, 11).add(2, 6),
         0,
         "]Q3%1\x1D"
         "2"},
        {"FNC1 second keeps the percent",
         Bits().add(9, 4).add(37, 8).add(2, 4).add(2, 9).add(38 * 45 + 10, 11), 0, "]Q5 37 %A"},
        {"ECI then FNC1 first",
         Bits().add(7, 4).add(3, 8).add(5, 4).add(4, 4).add(1, 8).add('x', 8), 0, "]Q4\\000003x"},
        {"ECI then FNC1 second",
         Bits().add(7, 4).add(3, 8).add(9, 4).add(5, 8).add(4, 4).add(1, 8).add('y', 8), 0,
         "]Q6  5\\000003y"},
        {"FNC1 first in the middle",
         Bits().add(4, 4).add(1, 8).add('a', 8).add(5, 4).add(4, 4).add(1, 8).add('b', 8), 0,
         "a]Q3b"},
        {"structured append",
         Bits().add(3, 4).add(2, 4).add(3, 4).add(0x5A, 8).add(4, 4).add(1, 8).add('z', 8), 0, "z"},
        {"structured append after a segment",
         Bits().add(4, 4).add(1, 8).add('a', 8).add(3, 4).add(0, 16), kQrBadMode, ""},
        {"terminator first", Bits().add(0, 4).add(4, 4).add(1, 8).add('a', 8), 0, ""},
        {"count 0 segments",
         Bits().add(1, 4).add(0, 10).add(2, 4).add(0, 9).add(4, 4).add(1, 8).add('q', 8), 0, "q"},
        {"numeric group above 999", Bits().add(1, 4).add(3, 10).add(1000, 10), kQrBadCharacter, ""},
        {"data past the end", Bits().add(4, 4).add(200, 8).add('a', 8), kQrStreamEnded, ""},
        {"unknown mode", Bits().add(0xF, 4), kQrBadMode, ""},
    };
    // Codewords are the bit count rounded up to whole bytes; the numeric example's 45 bits give 6.
    // The case whose byte count claims 200 bytes gets 4 codewords, so its data runs out.
    for (const StreamCase& c : cases) {
        int codewords = int(c.bits.bits.size() + 7) / 8;
        if (c.status == kQrStreamEnded)
            codewords = 4;
        std::vector<uint8_t> bits = c.bits.padded(codewords);
        // Presetting the text shows that the parser replaces it; failing cases expect an empty
        // string, not this leftover.
        std::string text = "left over";
        StructuredAppendInfo info;
        EXPECT_EQ(QrBitStreamParser(1, bits.data(), codewords, text, &info), c.status) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        // Only this case fills the structured-append header. The nibbles 2 and 3 come back as
        // position 2 and total 4.
        if (std::string(c.name) == "structured append") {
            EXPECT_EQ(info.present, 1);
            EXPECT_EQ(info.position, 2);
            EXPECT_EQ(info.total, 4);
            EXPECT_EQ(info.parity, 0x5A);
        }
    }
    // A version of 41 and a null bit array are both refused with kQrBadArgument before any
    // parsing.
    std::string text;
    std::vector<uint8_t> bits(8, 0);
    EXPECT_EQ(QrBitStreamParser(41, bits.data(), 1, text, nullptr), kQrBadArgument);
    EXPECT_EQ(QrBitStreamParser(1, nullptr, 1, text, nullptr), kQrBadArgument);
}

// The first stream uses a 16-bit count at version 10. The second uses a 14-bit numeric count at
// version 27, followed by a single digit in 4 bits, 22 bits in all.
TEST(QrBitStream, CountWidthsFollowTheVersion)
{
    // A byte count of 16 bits from version 10 on; numeric counts of 12 and 14 bits.
    std::vector<uint8_t> bits = Bits().add(4, 4).add(1, 16).add('k', 8).padded(4);
    std::string text;
    EXPECT_EQ(QrBitStreamParser(10, bits.data(), 4, text, nullptr), 0);
    EXPECT_EQ(text, "k");
    bits = Bits().add(1, 4).add(1, 14).add(7, 4).padded(3);
    EXPECT_EQ(QrBitStreamParser(27, bits.data(), 3, text, nullptr), 0);
    EXPECT_EQ(text, "7");
}

// zint's grid, decoded as it stands.
std::string DecodeGrid(const testing::QrModules& symbol, int32_t& status,
                       QrSymbolInfo* info = nullptr)
{
    // The decoder works on a copy of the modules. The version comes from the side length, (size −
    // 17) / 4, so 21 gives 1 and 177 gives 40.
    std::vector<uint8_t> grid = symbol.modules;
    std::string text;
    status = QrDecodeSymbol(grid.data(), (symbol.size - 17) / 4, text, info);
    return text;
}

// zint's levels 1 to 4 correspond to the decoder's 0 to 3. The mask (version + level) % 8 cycles
// through all eight masks across the runs.
TEST(QrSymbol, EveryVersionAndLevelFromZint)
{
    for (int version = 1; version <= 40; ++version) {
        for (int level = 1; level <= 4; ++level) {
            std::string data = "Kestrin " + std::to_string(version) + "-" + std::to_string(level);
            // Enough text to spread over several blocks, short enough for 1-H.
            for (int i = 0; i < version * 3; ++i)
                data += char('a' + (i * 7 + version) % 26);
            // The text is trimmed to the data capacity less 3 codewords. For 1-H that is 9 − 3 = 6
            // bytes, so "Kestrin 1-4" becomes "Kestri".
            data.resize(
                std::min<size_t>(data.size(), size_t(DataCodewords(version, level - 1) - 3)));
            ZintQrRequest request{data, version, level};
            request.mask = (version + level) % 8;
            testing::QrModules symbol = ZintQr(request);
            ASSERT_EQ(symbol.size, SymbolSize(version));
            int32_t status = 0;
            QrSymbolInfo info;
            EXPECT_EQ(DecodeGrid(symbol, status, &info), data) << version << "-" << level;
            EXPECT_EQ(status, 0) << version << "-" << level;
            EXPECT_EQ(info.level, level - 1);
            EXPECT_EQ(info.mask, (version + level) % 8);
        }
    }
}

// Each request must decode with status 0. Kanji come back as Shift JIS bytes, ECI text gets the
// "]Q2" identifier with its escaped ECI number, and the bracketed GS1 input comes back after "]Q3"
// without its brackets.
TEST(QrSymbol, DataModesFromZint)
{
    struct Case {
        ZintQrRequest request;
        std::string_view text;
    };
    const std::vector<Case> cases = {
        {{"0123456789012345678901234567890"}, "0123456789012345678901234567890"},
        {{"HELLO WORLD $%*+-./: 42"}, "HELLO WORLD $%*+-./: 42"},
        // zint puts kanji into Shift JIS kanji mode.
        {{"\xE7\x82\xB9\xE8\x8C\x97", 0, 1, -1, true}, "\x93\x5F\xE4\xAA"},
        // Chinese text as UTF-8 bytes with ECI 26.
        {{"\xE7\xAD\xBE\xE5\x88\xB0", 0, 2, -1, true, 26}, "]Q2\\000026\xE7\xAD\xBE\xE5\x88\xB0"},
        {{"[01]09501101530003[17]140704", 0, 1, -1, false, 0, true}, "]Q3010950110153000317140704"},
    };
    for (const Case& c : cases) {
        int32_t status = 0;
        EXPECT_EQ(DecodeGrid(ZintQr(c.request), status), c.text);
        EXPECT_EQ(status, 0);
    }
}

TEST(QrSymbol, DamageUpToTheLevelsCapacity)
{
    // Version 5-Q: 4 blocks of 15 or 16 data and 18 error-correction codewords: 9 each.
    ZintQrRequest request{"Damaged but readable: ABCDEFGHIJ", 5, 3, 2};
    testing::QrModules symbol = ZintQr(request);
    int32_t status = 0;
    // Blot out a 6 x 6 square in the data area (a handful of codewords) and the first format copy.
    for (int r = 14; r < 20; ++r)
        for (int c = 14; c < 20; ++c)
            symbol.modules[size_t(r) * symbol.size + c] ^= 1;
    // This flips the six modules of row 8 in columns 0 to 5, part of the first format copy; the
    // decode must still return the full text.
    for (int c = 0; c < 6; ++c)
        symbol.modules[size_t(8) * symbol.size + c] ^= 1;
    EXPECT_EQ(DecodeGrid(symbol, status), request.data);
    EXPECT_EQ(status, 0);

    // Half the symbol gone: beyond any correction, and no wrong text.
    for (int r = 10; r < symbol.size; ++r)
        for (int c = 10; c < symbol.size; ++c)
            symbol.modules[size_t(r) * symbol.size + c] = uint8_t((r * c) % 3 == 0);
    // After half the symbol is overwritten, the decode must give empty text and
    // kQrBlockUncorrectable, never a wrong reading.
    EXPECT_EQ(DecodeGrid(symbol, status), "");
    EXPECT_EQ(status, kQrBlockUncorrectable);

    // An all-zero version 1 grid yields kQrNoFormatInGrid, and version 41 is refused as an
    // argument.
    std::vector<uint8_t> blank(size_t(21 * 21), 0);
    std::string text;
    EXPECT_EQ(QrDecodeSymbol(blank.data(), 1, text, nullptr), kQrNoFormatInGrid);
    EXPECT_EQ(QrDecodeSymbol(blank.data(), 41, text, nullptr), kQrBadArgument);
}

// A request index of 2 out of 3 is reported as position 1 with a total of 3.
TEST(QrSymbol, StructuredAppendHeaderFromZint)
{
    ZintQrRequest request{"part two", 2, 2};
    request.appendIndex = 2;
    request.appendCount = 3;
    int32_t status = 0;
    QrSymbolInfo info;
    EXPECT_EQ(DecodeGrid(ZintQr(request), status, &info), "part two");
    EXPECT_EQ(info.structuredAppend.present, 1);
    EXPECT_EQ(info.structuredAppend.position, 1);
    EXPECT_EQ(info.structuredAppend.total, 3);
}

}  // namespace
}  // namespace marlox::kestrin::qr
