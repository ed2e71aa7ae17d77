// The decoder records, the shared checks of every decoder and the frame wrappers.
#include "TestSupport.h"

#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"
#include "scanner/decode/FrameWrappers.h"
#include "scanner/decode/datamatrix/DataMatrixDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace marlox::kestrin {
namespace {

using testing::Frame;
using testing::GreyPicture;
using testing::RenderDataMatrix;

struct DescriptorCase {
    const char* label;
    const DecoderDescriptor* (*get)();
    int32_t kind;
    int32_t symbology;
    const char* name;
    uint32_t optionsTag;  // 0: the decoder reads no options
    int32_t nothingCode;  // what a blank image gives
};

const DescriptorCase kDescriptors[] = {
    {"qr", QRCode2D_Decoder, 4, 34, "QR CODE", kQrOptionsTag, -2},
    {"hanxin", HanXin2D_Decoder, 1, 37, "Chinese Information Code", 0, -2},
    {"linear", Barcode1D_Decoder, 2, 16, nullptr, kLinearOptionsTag, -547},
    {"datamatrix", DataMatrix2D_Decoder, 3, 71, "DATA MATRIX", 0, -2},
};

class EveryDecoder : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(EveryDecoder, DescriptorHoldsItsValues)
{
    const DescriptorCase& c = GetParam();
    const DecoderDescriptor* d = c.get();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tag, 0x0AACCAEFu);
    EXPECT_EQ(d->kind, c.kind);
    EXPECT_EQ(d->symbologyId, c.symbology);
    if (c.name != nullptr) {
        EXPECT_STREQ(d->name(c.symbology), c.name);
    }
    EXPECT_EQ(d->name(c.symbology + 1), nullptr);
    ASSERT_NE(d->create, nullptr);
    ASSERT_NE(d->decodeImage, nullptr);
    ASSERT_NE(d->freeResults, nullptr);
}

TEST_P(EveryDecoder, RefusesBadImageRecords)
{
    const DescriptorCase& c = GetParam();
    const DecoderDescriptor* d = c.get();
    void* handle = d->create(0);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> pixels(16 * 16, 255);
    LinearDecodeOptions linear{kLinearOptionsTag, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    QrDecodeOptions qr{};
    qr.tag = kQrOptionsTag;
    void* options = c.optionsTag == kLinearOptionsTag ? static_cast<void*>(&linear)
                    : c.optionsTag == kQrOptionsTag   ? static_cast<void*>(&qr)
                                                      : nullptr;
    DecodeResult* results = nullptr;

    GrayImage image{kGrayImageTag, 2, 0, 16, 16, 16, pixels.data()};
    image.pixelFormat = 1;
    EXPECT_EQ(d->decodeImage(handle, options, &image, &results, nullptr), -8);
    image.pixelFormat = 2;
    image.tag = 0x12345678;
    EXPECT_EQ(d->decodeImage(handle, options, &image, &results, nullptr), -6);
    image.tag = kGrayImageTag;
    EXPECT_EQ(d->decodeImage(handle, options, nullptr, &results, nullptr), -3);
    EXPECT_EQ(d->decodeImage(handle, options, &image, nullptr, nullptr), -3);
    image.width = 0;
    EXPECT_EQ(d->decodeImage(handle, options, &image, &results, nullptr), -5);
    image.width = 16;

    if (c.optionsTag != 0) {
        uint32_t wrongOptions[21] = {0xDEADBEEF};
        EXPECT_EQ(d->decodeImage(handle, wrongOptions, &image, &results, nullptr), -6);
    }

    // A stride below the width is raised to the width in the caller's record.
    image.stride = 3;
    EXPECT_EQ(d->decodeImage(handle, options, &image, &results, nullptr), c.nothingCode);
    EXPECT_EQ(image.stride, 16);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(d->destroy(handle), 0);
}

TEST_P(EveryDecoder, FreeResultsChecksTheRecords)
{
    const DecoderDescriptor* d = GetParam().get();
    EXPECT_EQ(d->freeResults(nullptr, 1), 0);

    DecodeResult foreign{};
    foreign.tag = 0x11111111;
    foreign.recordVersion = 1;
    EXPECT_EQ(d->freeResults(&foreign, 1), -6);

    DecodeResult* results = nullptr;
    const uint8_t text[] = "abc";
    ASSERT_EQ(detail::MakeSingleResult(text, 3, 34, &results), 0);
    results->recordVersion = 2;
    EXPECT_EQ(d->freeResults(results, 1), -5);
    results->recordVersion = 1;
    EXPECT_EQ(d->freeResults(results, 1), 0);  // the leak checker sees that text and array went
}

INSTANTIATE_TEST_SUITE_P(Decoders, EveryDecoder, ::testing::ValuesIn(kDescriptors),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(OptionsEntries, CopyAndCheckTheirRecords)
{
    // 1-D defaults: every symbology but Codabar, no checks.
    LinearDecodeOptions linear{};
    linear.tag = kLinearOptionsTag;
    ASSERT_EQ(Barcode1D_Decoder()->defaultOptions(&linear), 0);
    const int32_t expected[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&linear.code128, expected, sizeof expected), 0);
    EXPECT_EQ(Barcode1D_Decoder()->defaultOptions(nullptr), -3);
    uint32_t wrong[14] = {kQrOptionsTag};
    EXPECT_EQ(Barcode1D_Decoder()->setDefaultOptions(wrong), -6);

    QrDecodeOptions qr{};
    qr.tag = kQrOptionsTag;
    qr.sequenceTotal = 7;
    EXPECT_EQ(QRCode2D_Decoder()->defaultOptions(&qr), 0);
    EXPECT_EQ(qr.sequenceTotal, 0);
    EXPECT_EQ(QRCode2D_Decoder()->setDefaultOptions(&qr), -1);
    HanXinDecodeOptions hanXin{kHanXinOptionsTag};
    EXPECT_EQ(HanXin2D_Decoder()->defaultOptions(&hanXin), -1);

    DataMatrixDecodeOptions dm{kDataMatrixOptionsTag, 0};
    EXPECT_EQ(DataMatrix2D_Decoder()->setDefaultOptions(&dm), -5);
    EXPECT_EQ(DataMatrix2D_Decoder()->defaultOptions(&dm), 0);
    EXPECT_EQ(dm.timeLimitMs, kDataMatrixDefaultTimeLimitMs);
}

// DataMatrix symbols made by zint, read back through the wrapper at several module sizes and places.
struct SymbolCase {
    std::string text;
    int moduleSize;
    int x;
    int y;
};

class DataMatrixFrames : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(DataMatrixFrames, WrapperHandsOverTheExactText)
{
    const SymbolCase& c = GetParam();
    GreyPicture symbol = RenderDataMatrix(c.text, c.moduleSize);
    GreyPicture frame = Frame(640, 480, &symbol, c.x, c.y);
    char* text = nullptr;
    ASSERT_EQ(DecodeDataMatrixFrame(frame.pixels.data(), 640, 480, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.text);
    std::free(text);
}

INSTANTIATE_TEST_SUITE_P(Symbols, DataMatrixFrames,
                         ::testing::Values(SymbolCase{"EMP0001", 4, 100, 80},
                                           SymbolCase{"I12000451234", 3, 400, 300},
                                           SymbolCase{"签到 Marlox 2026-12-12", 6, 20,
                                                      20},  // UTF-8 bytes come back unchanged
                                           SymbolCase{std::string(300, 'Z') + "!", 3, 100, 30}));

TEST(DataMatrixFrames, NothingFromFramesWithoutASymbol)
{
    GreyPicture blank = Frame(640, 480);
    std::mt19937 random(7);
    GreyPicture noise = Frame(640, 480);
    for (auto& p : noise.pixels)
        p = static_cast<uint8_t>(random());
    for (GreyPicture* frame : {&blank, &noise}) {
        char* text = nullptr;
        EXPECT_EQ(DecodeDataMatrixFrame(frame->pixels.data(), 640, 480, &text), 0);
        EXPECT_EQ(text, nullptr);
    }
}

TEST(DataMatrixFrames, TinyFramesAreNoSymbolNotAnAbort)
{
    // libdmtx aborts the process on images this small; the decoder must not hand them over.
    std::vector<uint8_t> pixels(64, 0);
    for (auto [w, h] :
         {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 7}, std::pair{7, 8}}) {
        char* text = nullptr;
        EXPECT_EQ(DecodeDataMatrixFrame(pixels.data(), w, h, &text), 0) << w << "x" << h;
        EXPECT_EQ(text, nullptr);
    }
}

TEST(DataMatrixDecoder, ReadsRowsWithPaddingAndReportsTheSymbology)
{
    GreyPicture symbol = RenderDataMatrix("PAD", 4);
    GreyPicture frame = Frame(200, 120, &symbol, 30, 20);
    const int stride = 256;
    std::vector<uint8_t> padded(size_t(stride) * frame.height, 0);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(&padded[size_t(y) * stride], &frame.pixels[size_t(y) * frame.width],
                    frame.width);
    GrayImage image{kGrayImageTag, 2, 0, frame.width, stride, frame.height, padded.data()};
    const DecoderDescriptor* d = DataMatrix2D_Decoder();
    DecodeResult* results = nullptr;
    int32_t count = 0;
    ASSERT_EQ(d->decodeImage(d->create(0), nullptr, &image, &results, &count), 0);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(image.symbologyId, 71);
    EXPECT_EQ(results[0].tag, kDecodeResultTag);
    EXPECT_EQ(results[0].recordVersion, 1);
    EXPECT_EQ(results[0].length, 3);
    EXPECT_EQ(std::memcmp(results[0].text, "PAD", 4), 0);
    EXPECT_EQ(d->freeResults(results, 1), 0);
}

TEST(FrameWrappers, DecodersNotYetBuiltReportNothing)
{
    GreyPicture symbol = RenderDataMatrix("DM", 4);
    GreyPicture frame = Frame(640, 480, &symbol, 10, 10);
    for (auto wrapper : {DecodeBarcodeFrame, DecodeHanXinFrame}) {
        char* text = nullptr;
        EXPECT_EQ(wrapper(frame.pixels.data(), 640, 480, &text), 0);
        EXPECT_EQ(text, nullptr);
    }
}

}  // namespace
}  // namespace marlox::kestrin
