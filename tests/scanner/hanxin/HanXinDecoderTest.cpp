// The Han Xin decoder through its plug-in entries: zint symbols of every version and level read
// from their module grids, and the entries' argument and failure codes.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/hanxin/HanXinTables.h"
#include "tests/scanner/HanXinSymbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlox::kestrin {
namespace {

using testing::QrModules;
using testing::ZintHanXin;
using testing::ZintHanXinRequest;

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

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
            // Letters and digits (6 bits each in text mode) over about 60 % of the data.
            const int32_t dataCodewords =
                hanxin::HanXinLookupVersion(version, level - 1).dataCodewords;
            std::string text;
            for (int32_t i = 0; i < dataCodewords * 8 * 6 / 10 / 6; ++i)
                text.push_back(kAlphabet[size_t(i * 7 + version + level) % kAlphabet.size()]);
            GridDecode got = DecodeGrid(ZintHanXin({text, version, level}));
            EXPECT_EQ(got.code, 0) << version << " L" << level;
            EXPECT_EQ(got.text, text) << version << " L" << level;
        }
    }
}

}  // namespace
}  // namespace marlox::kestrin
