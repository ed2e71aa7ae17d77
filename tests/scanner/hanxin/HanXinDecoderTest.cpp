// The Han Xin decoder through its plug-in entries: zint symbols of every version and level read
// from their module grids, and the entries' argument and failure codes.
#include "scanner/decode/DecoderApi.h"
#include "link/core/CodePage.h"
#include "scanner/decode/hanxin/HanXinFunctionInfo.h"
#include "scanner/decode/hanxin/HanXinSymbolDecoder.h"
#include "scanner/decode/hanxin/HanXinTables.h"
#include "tests/scanner/HanXinSymbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlox::kestrin {
namespace {

using testing::QrModules;
using testing::ZintHanXin;
using testing::ZintHanXinRequest;

const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct GridDecode {
    int32_t code = 0;
    std::string text;
};

// Runs the decode-grid entry over a copy of the modules.
GridDecode DecodeGrid(const QrModules& symbol)
{
    std::vector<uint8_t> modules = symbol.modules;
    ModuleGrid grid{kModuleGridTag, 2, 0, symbol.size, symbol.size, modules.data()};
    DecodeResult* results = nullptr;
    GridDecode out;
    out.code = HanXin2D_Decoder()->decodeGrid(nullptr, &grid, &results);
    if (results != nullptr) {
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(grid.symbologyId, 37);
        EXPECT_EQ(results[0].symbologyId, 37);
        EXPECT_EQ(results[0].text[results[0].length], 0);
        out.text.assign(reinterpret_cast<const char*>(results[0].text), size_t(results[0].length));
        EXPECT_EQ(HanXin2D_Decoder()->freeResults(results, 1), 0);
    }
    return out;
}

TEST(HanXinGrid, EveryVersionAndLevel)
{
    for (int version = 1; version <= 84; ++version) {
        for (int level = 1; level <= 4; ++level) {
            // As many letters as the data holds in text mode: the indicator, 6 bits a letter and
            // the closing value 63. zint refuses one letter more than the table's capacity.
            const int32_t dataCodewords =
                hanxin::HanXinLookupVersion(version, level - 1).dataCodewords;
            std::string text;
            for (int32_t i = 0; i < (dataCodewords * 8 - 10) / 6; ++i)
                text.push_back(kLetters[size_t(i * 7 + version + level) % kLetters.size()]);
            GridDecode got = DecodeGrid(ZintHanXin({text, version, level}));
            EXPECT_EQ(got.code, 0) << version << " L" << level;
            EXPECT_EQ(got.text, text) << version << " L" << level;
            EXPECT_THROW(ZintHanXin({text + "AB", version, level}), std::runtime_error)
                << version << " L" << level;
        }
    }
}

// Texts given as their GB 18030 bytes: zint gets them as UTF-8 and must give the bytes back.
TEST(HanXinGrid, EveryMode)
{
    struct Case {
        const char* name;
        std::string gb18030;
    };
    const Case cases[] = {
        {"numeric", "012345678901234567890"},
        {"text with both subsets", "Hello, World! {x|y}~ #42"},
        {"control bytes", std::string("a\x01\x1B\tb", 5)},
        {"region 1 Chinese", "\xBA\xBA\xD0\xC5\xC2\xEB"},  // 汉信码
        {"region 1 symbols", "\xA1\xA2\xA3\xA1\xA8\xA6"},  // 、！ and ā-row
        {"region 2 Chinese", "\xD8\xA1\xE0\xB0\xF7\xFE"},  // GB 2312 level 2
        {"both regions", "\xB0\xA1\xD8\xA1\xB0\xA2\xF7\xFE"},
        {"double byte", "\x81\x40\x81\x80\xFE\x4F"},        // GBK outside GB 2312
        {"four byte", "\x81\x30\x81\x30\x95\x32\x82\x36"},  // U+0080, U+1F600
        {"mixed", "No.12345 \xBA\xBA\xD7\xD6 abc \x81\x40 \x95\x32\x82\x36 END"},
    };
    for (const Case& c : cases) {
        const std::string utf8 = FromCodePage(c.gb18030, kCodePageGb18030);
        for (int mask = 0; mask < 4; ++mask) {
            ZintHanXinRequest request{utf8};
            request.mask = mask;
            GridDecode got = DecodeGrid(ZintHanXin(request));
            EXPECT_EQ(got.code, 0) << c.name << " mask " << mask;
            EXPECT_EQ(got.text, c.gb18030) << c.name << " mask " << mask;
        }
    }
}

TEST(HanXinGrid, BinaryAndEci)
{
    // Bytes as they are; zint packs those that are no GB 18030 text in binary mode.
    const std::string bytes("\x00\xFF\x80\xC8\x7F\x41", 6);
    ZintHanXinRequest raw{bytes};
    raw.utf8 = false;
    EXPECT_EQ(DecodeGrid(ZintHanXin(raw)).text, bytes);

    // An ECI designator is skipped: the text comes back as the bytes of its own character set.
    for (int eci : {3, 26, 899, 20000}) {
        ZintHanXinRequest request{"Ab\xC3\xA9 9"};  // "Abé 9"
        request.eci = eci;
        request.utf8 = eci != 26 && eci != 3;
        if (eci == 3)
            request.data = "Ab\xE9 9";  // Latin-1
        GridDecode got = DecodeGrid(ZintHanXin(request));
        EXPECT_EQ(got.code, 0) << eci;
        EXPECT_NE(got.text.find("Ab"), std::string::npos) << eci;
    }
}

// Writes the function information of `info` into the two halves of one copy.
void WriteCopy(QrModules& symbol, bool second, const hanxin::HanXinFunctionInfo& info)
{
    using hanxin::HanXinInfoHalf;
    const auto bits = hanxin::HanXinEncodeFunctionInfo(info);
    const HanXinInfoHalf halves[2] = {second ? HanXinInfoHalf::A2 : HanXinInfoHalf::A1,
                                      second ? HanXinInfoHalf::B2 : HanXinInfoHalf::B1};
    for (int h = 0; h < 2; ++h) {
        for (int32_t bit = 0; bit < hanxin::kFunctionInfoHalfBits; ++bit) {
            hanxin::ModulePosition p = hanxin::HanXinInfoModule(halves[h], bit, symbol.size);
            symbol.modules[size_t(p.row) * size_t(symbol.size) + size_t(p.column)] =
                bits[size_t(h * hanxin::kFunctionInfoHalfBits + bit)];
        }
    }
}

QrModules Version1(int mask)
{
    ZintHanXinRequest request{"HX 2026"};
    request.version = 1;
    request.level = 2;
    request.mask = mask;
    return ZintHanXin(request);
}

// Whether the first half of `first` with the second half of `second` decodes.
bool MixedPairingDecodes(const hanxin::HanXinFunctionInfo& first,
                         const hanxin::HanXinFunctionInfo& second)
{
    auto bits = hanxin::HanXinEncodeFunctionInfo(first);
    const auto other = hanxin::HanXinEncodeFunctionInfo(second);
    std::copy(other.begin() + hanxin::kFunctionInfoHalfBits, other.end(),
              bits.begin() + hanxin::kFunctionInfoHalfBits);
    hanxin::HanXinFunctionInfo info;
    return hanxin::HanXinDecodeFunctionInfo(bits.data(), info) == 0;
}

TEST(HanXinGrid, CopyTwoOfTheFunctionInformationWins)
{
    // Both copies decode to different values, and the mixed pairings A2 + B1 do not: the
    // values of copy 2 are taken. The symbol is masked with pattern 1.
    const hanxin::HanXinFunctionInfo truth{1, 1, 1};
    hanxin::HanXinFunctionInfo other{1, 1, 3};
    ASSERT_FALSE(MixedPairingDecodes(truth, other));
    QrModules symbol = Version1(1);
    WriteCopy(symbol, false, other);
    GridDecode got = DecodeGrid(symbol);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.text, "HX 2026");

    other = {1, 0, 3};
    ASSERT_FALSE(MixedPairingDecodes(other, truth));
    symbol = Version1(1);
    WriteCopy(symbol, true, other);
    EXPECT_NE(DecodeGrid(symbol).text, "HX 2026");

    // Copy 2 unreadable (every module flipped): copy 1 alone does.
    symbol = Version1(3);
    for (auto half : {hanxin::HanXinInfoHalf::A2, hanxin::HanXinInfoHalf::B2}) {
        for (int32_t bit = 0; bit < hanxin::kFunctionInfoHalfBits; ++bit) {
            hanxin::ModulePosition p = hanxin::HanXinInfoModule(half, bit, symbol.size);
            symbol.modules[size_t(p.row) * size_t(symbol.size) + size_t(p.column)] ^= 1;
        }
    }
    EXPECT_EQ(DecodeGrid(symbol).text, "HX 2026");
}

TEST(HanXinGrid, RefusesWhatIsNoSymbol)
{
    // Versions outside 1 to 84 in both copies.
    for (int32_t version : {0, 85}) {
        QrModules symbol = Version1(1);
        WriteCopy(symbol, false, {version, 1, 1});
        WriteCopy(symbol, true, {version, 1, 1});
        EXPECT_EQ(DecodeGrid(symbol).code, -2) << version;
    }
    // No function information at all.
    QrModules blank{23, std::vector<uint8_t>(23 * 23, 0)};
    EXPECT_EQ(DecodeGrid(blank).code, -2);
    // Version 2's function information in a grid of version 1's size.
    QrModules symbol = Version1(1);
    WriteCopy(symbol, false, {2, 1, 1});
    WriteCopy(symbol, true, {2, 1, 1});
    EXPECT_EQ(DecodeGrid(symbol).code, -2);
}

TEST(HanXinGrid, CorrectsDamageUpToTheLevel)
{
    // Version 1, L2: one block of 25 codewords correcting 4. Modules of whole codewords are
    // flipped along the rows below the upper finder patterns (rows 9 and 10 hold data only).
    auto damaged = [](int rows) {
        QrModules symbol = Version1(0);
        for (int row = 9; row < 9 + rows; ++row) {
            for (int column = 0; column < symbol.size; ++column)
                symbol.modules[size_t(row) * size_t(symbol.size) + size_t(column)] ^= 1;
        }
        return DecodeGrid(symbol);
    };
    EXPECT_EQ(damaged(1).text, "HX 2026");  // 23 modules: at most 4 codewords
    EXPECT_EQ(damaged(5).code, -9);         // 115 modules: far beyond
}

TEST(HanXinGrid, ArgumentChecks)
{
    std::vector<uint8_t> modules(25 * 25, 0);
    ModuleGrid grid{kModuleGridTag, 2, 0, 23, 23, modules.data()};
    DecodeResult* results = reinterpret_cast<DecodeResult*>(uintptr_t{8});
    auto decode = [&](ModuleGrid* g, DecodeResult** r) {
        return HanXin2D_Decoder()->decodeGrid(nullptr, g, r);
    };
    EXPECT_EQ(decode(nullptr, &results), -3);
    EXPECT_EQ(decode(&grid, nullptr), -3);
    grid.tag = 0x2B128289;
    EXPECT_EQ(decode(&grid, &results), -6);
    grid.tag = kModuleGridTag;
    grid.format = 1;
    EXPECT_EQ(decode(&grid, &results), -8);
    grid.format = 2;
    grid.width = 0;
    EXPECT_EQ(decode(&grid, &results), -5);
    EXPECT_EQ(results, reinterpret_cast<DecodeResult*>(uintptr_t{8}));  // untouched so far
    for (auto [width, height] : {std::pair{22, 22}, {23, 25}, {25, 23}, {23, 0}}) {
        grid.width = width;
        grid.height = height;
        EXPECT_EQ(decode(&grid, &results), -5) << width << "x" << height;
    }
    grid.width = grid.height = 23;
    grid.modules = nullptr;
    EXPECT_EQ(decode(&grid, &results), -5);
    EXPECT_EQ(results, nullptr);
}

TEST(HanXinGrid, EmptyTextIsASuccess)
{
    // All data codewords 0 (their check codewords are 0 as well) under mask 0: the data opens
    // with the terminator.
    QrModules symbol = Version1(0);
    const auto function = hanxin::HanXinFunctionModules(hanxin::HanXinLookupVersion(1, 1));
    for (size_t i = 0; i < function.size(); ++i) {
        if (function[i] == 0)
            symbol.modules[i] = 0;
    }
    GridDecode got = DecodeGrid(symbol);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.text, "");
}

}  // namespace
}  // namespace marlox::kestrin
