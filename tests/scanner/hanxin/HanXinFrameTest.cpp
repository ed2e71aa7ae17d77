// The Han Xin decode-image entry end to end: 640 x 480 frames drawn from zint's symbols with the
// distortions of the scanner corpus, frames without a symbol, and the entry's record checks.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/FrameWrappers.h"
#include "tests/scanner/HanXinSymbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

namespace marlox::kestrin {
namespace {

using testing::QrDrawing;
using testing::QrModules;
using testing::QrPicture;

struct FrameCase {
    const char* name;
    int version;
    int level;  // 1..4
    double module;
    double angle = 0;
    double tilt = 0;
    int blur = 0;
    double noise = 0;
    double light = 0;  // uneven light down to this gain; 0 none
    int contrast = 0;  // levels squeezed into this band; 0 none
};

// Decodes the frame through the frame wrapper; the text, or nothing.
std::optional<std::string> Decode(QrPicture& frame)
{
    char* text = nullptr;
    int ok = DecodeHanXinFrame(frame.pixels.data(), frame.width, frame.height, &text);
    std::optional<std::string> out;
    if (ok == 1 && text != nullptr)
        out = std::string(text);
    std::free(text);
    return out;
}

// Text spread over the symbol, numeric and text modes mixed, as much as the version holds up to
// six characters a version.
std::pair<std::string, QrModules> SymbolFor(int version, int level)
{
    std::string data = "Marlox sign-in 2026 ";
    while (int(data.size()) < version * 6)
        data += std::to_string(data.size() * 7919) + "Kestrin";
    for (size_t length = data.size(); length > 0; length = length * 3 / 4) {
        try {
            std::string text = data.substr(0, length);
            return {text, testing::ZintHanXin({text, version, level})};
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("no data fits");
}

TEST(HanXinFrames, DecodeWithTheCorpusDistortions)
{
    const FrameCase cases[] = {
        {"version 1 clean", 1, 1, 4},
        {"version 2 L4", 2, 4, 4},
        {"version 3 turned", 3, 2, 4, 30},
        {"version 4 clean", 4, 1, 4},
        {"version 5 turned upside down", 5, 3, 4, 180},
        {"version 7 small modules", 7, 2, 2.6},
        {"version 11 tilted", 11, 2, 4, 5, 0.2},
        {"version 15 blurred", 15, 2, 4, 0, 0, 1},
        {"version 20 noisy", 20, 2, 4, 0, 0, 0, 15},
        {"version 25 uneven light", 25, 2, 3.5, 3, 0, 0, 0, 0.35},
        {"version 30 low contrast", 30, 2, 3.5, 0, 0, 0, 0, 0, 50},
        {"version 40", 40, 1, 3.2, 2},
        {"version 60", 60, 1, 2.7},
    };
    std::mt19937 random(22);
    for (const FrameCase& c : cases) {
        const auto [data, symbol] = SymbolFor(c.version, c.level);
        ASSERT_EQ(symbol.size, 21 + 2 * c.version) << c.name;
        QrPicture frame = testing::BlankFrame(640, 480, 200);
        QrDrawing d;
        d.moduleSize = c.module;
        d.angle = c.angle;
        d.tilt = c.tilt;
        d.quietZone = 3;
        testing::DrawQr(frame, symbol, d);
        testing::BoxBlur(frame, c.blur);
        if (c.noise > 0)
            testing::AddNoise(frame, c.noise, random);
        if (c.light > 0)
            testing::UnevenLight(frame, c.light);
        if (c.contrast > 0)
            testing::LowContrast(frame, c.contrast);
        EXPECT_EQ(Decode(frame), data) << c.name;
    }
}

TEST(HanXinFrames, DecodeWithOneFinderHidden)
{
    // Each corner's finder in turn covered by a light patch: the corner is completed from the other
    // three.
    const auto [data, symbol] = SymbolFor(6, 2);
    const int n = symbol.size;
    const std::pair<int, int> blocks[4] = {{5, 5}, {5, n - 6}, {n - 6, n - 6}, {n - 2, 1}};
    for (const auto& [row, column] : blocks) {
        QrModules hidden = symbol;
        for (int r = row - 3; r <= row + 3; ++r)
            for (int c = column - 3; c <= column + 3; ++c)
                if (r >= 0 && c >= 0 && r < n && c < n)
                    hidden.modules[size_t(r) * size_t(n) + size_t(c)] = 0;
        QrPicture frame = testing::BlankFrame(640, 480, 205);
        QrDrawing d;
        d.moduleSize = 4;
        d.angle = 8;
        testing::DrawQr(frame, hidden, d);
        EXPECT_EQ(Decode(frame), data) << "finder at row " << row << ", column " << column;
    }
}

TEST(HanXinFrames, ChineseTextComesBackAsGb18030)
{
    const QrModules symbol = testing::ZintHanXin({"签到欢迎", 3, 2});
    QrPicture frame = testing::BlankFrame(640, 480, 210);
    QrDrawing d;
    d.moduleSize = 4;
    testing::DrawQr(frame, symbol, d);
    EXPECT_EQ(Decode(frame), std::string("\xC7\xA9\xB5\xBD\xBB\xB6\xD3\xAD"));
}

TEST(HanXinFrames, NoSymbolInEmptyOrClutteredFrames)
{
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        QrPicture frame = testing::BlankFrame(640, 480, uint8_t(150 + i * 2));
        testing::UnevenLight(frame, 0.5);
        if (i % 2 == 1)
            testing::Clutter(frame, random);
        testing::AddNoise(frame, i % 10, random);
        EXPECT_EQ(Decode(frame), std::nullopt) << "frame " << i;
    }
    // A QR symbol is not a Han Xin symbol.
    QrPicture frame = testing::BlankFrame(640, 480, 220);
    QrDrawing d;
    d.moduleSize = 4;
    testing::DrawQr(frame, testing::QrencodeQr("Marlox", 3, 1, true), d);
    EXPECT_EQ(Decode(frame), std::nullopt);
}

TEST(HanXinFrames, ImageEntryRecords)
{
    const DecoderDescriptor* hanxin = HanXin2D_Decoder();
    HanXinDecodeOptions options{kHanXinOptionsTag};
    const QrModules symbol = testing::ZintHanXin({"Kestrin", 1, 1});
    QrPicture frame = testing::BlankFrame(200, 150, 220);
    QrDrawing d;
    d.moduleSize = 4;
    d.centreX = 100;
    d.centreY = 75;
    testing::DrawQr(frame, symbol, d);

    // The stride is raised to the width; the count and the image's symbology id are written.
    GrayImage image{kGrayImageTag, kPixelFormatGray8,  0, frame.width, 10,
                    frame.height,  frame.pixels.data()};
    DecodeResult* results = nullptr;
    int32_t count = 0;
    ASSERT_EQ(hanxin->decodeImage(hanxin->create(0), &options, &image, &results, &count), 0);
    EXPECT_EQ(image.stride, 200);
    EXPECT_EQ(image.symbologyId, kSymbologyHanXin);
    EXPECT_EQ(count, 1);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(results[0].text), size_t(results[0].length)),
              "Kestrin");
    EXPECT_EQ(results[0].symbologyId, kSymbologyHanXin);
    EXPECT_EQ(hanxin->freeResults(results, count), 0);

    // The pixels were binarised in place.
    for (uint8_t p : frame.pixels)
        ASSERT_TRUE(p == 0 || p == 255);

    // Nothing found: -2, the count left alone.
    QrPicture blank = testing::BlankFrame(64, 64, 128);
    GrayImage empty{kGrayImageTag, kPixelFormatGray8, 0, 64, 64, 64, blank.pixels.data()};
    count = 5;
    EXPECT_EQ(hanxin->decodeImage(nullptr, &options, &empty, &results, &count), kDecodeNothing);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(results, nullptr);

    // A frame narrower than 16 pixels has empty binariser blocks: -5, pixels unchanged.
    std::vector<uint8_t> narrow(15 * 40, 77);
    GrayImage small{kGrayImageTag, kPixelFormatGray8, 0, 15, 15, 40, narrow.data()};
    EXPECT_EQ(hanxin->decodeImage(nullptr, &options, &small, &results, nullptr), kDecodeOutOfRange);
    EXPECT_EQ(narrow, std::vector<uint8_t>(15 * 40, 77));

    GrayImage wrongTag = empty;
    wrongTag.tag = 1;
    EXPECT_EQ(hanxin->decodeImage(nullptr, &options, &wrongTag, &results, nullptr),
              kDecodeWrongTag);
    GrayImage wrongFormat = empty;
    wrongFormat.pixelFormat = 1;
    EXPECT_EQ(hanxin->decodeImage(nullptr, &options, &wrongFormat, &results, nullptr),
              kDecodeBadPixelFormat);
    EXPECT_EQ(hanxin->decodeImage(nullptr, &options, nullptr, &results, nullptr),
              kDecodeNullAddress);
    EXPECT_EQ(hanxin->decodeImage(nullptr, &options, &empty, nullptr, nullptr), kDecodeNullAddress);
}

}  // namespace
}  // namespace marlox::kestrin
