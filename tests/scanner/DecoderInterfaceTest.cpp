// The decoder records, the shared checks of every decoder and the frame wrappers.
#include "TestSupport.h"

#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/DecoderSupport.h"
#include "scanner/decode/FrameWrappers.h"
#include "scanner/decode/datamatrix/DataMatrixDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace marlox::kestrin {
namespace {

using testing::DataMatrixModules;
using testing::DrawSymbol;
using ::testing::ElementsAre;
using testing::Frame;
using testing::GreyPicture;
using ::testing::IsEmpty;
using testing::RenderDataMatrix;

// Expected values for one decoder's descriptor. A null name skips the name check, and optionsTag
// picks which options record RefusesBadImageRecords passes to decodeImage.
struct DescriptorCase {
    const char* label;
    // Returns the decoder's descriptor; the tests only read from it.
    const DecoderDescriptor* (*get)();
    int32_t kind;
    int32_t symbology;
    const char* name;
    uint32_t optionsTag;  // 0: the decoder reads no options
    // The return code of decodeImage for a valid white picture with no symbol. The linear
    // decoder's code differs from the others' -2.
    int32_t nothingCode;  // what a blank image gives
};

// Only QR and the linear decoder take a tagged options record, so only these two get the
// foreign-record check.
const DescriptorCase kDescriptors[] = {
    {"qr", QRCode2D_Decoder, 4, 34, "QR CODE", kQrOptionsTag, -2},
    {"hanxin", HanXin2D_Decoder, 1, 37, "Chinese Information Code", 0, -2},
    {"linear", Barcode1D_Decoder, 2, 16, nullptr, kLinearOptionsTag, -545},
    {"datamatrix", DataMatrix2D_Decoder, 3, 71, "DATA MATRIX", 0, -2},
};

// Each TEST_P below runs once per kDescriptors row. INSTANTIATE_TEST_SUITE_P names each run by the
// row's label.
class EveryDecoder : public ::testing::TestWithParam<DescriptorCase> {};

// Every descriptor carries the same tag whatever its kind. name answers nullptr for a symbology id
// 1000 above the decoder's own, so only its own id yields a string.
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
    EXPECT_EQ(d->name(c.symbology + 1000), nullptr);
    ASSERT_NE(d->create, nullptr);
    ASSERT_NE(d->decodeImage, nullptr);
    ASSERT_NE(d->freeResults, nullptr);
}

// Each check changes one field of a valid 16x16 white image and restores it before the next check,
// so each return code belongs to a single fault. Pixel format 1 gives -8, a foreign tag -6, a null
// image or null result address -3, and a zero width -5.
TEST_P(EveryDecoder, RefusesBadImageRecords)
{
    const DescriptorCase& c = GetParam();
    const DecoderDescriptor* d = c.get();
    // The handle is used for every call below and is handed back to destroy at the end.
    void* handle = d->create(0);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> pixels(16 * 16, 255);
    LinearDecodeOptions linear{kLinearOptionsTag, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    QrDecodeOptions qr{};
    qr.tag = kQrOptionsTag;
    // Decoders whose descriptor has optionsTag 0 get nullptr, which they accept.
    void* options = c.optionsTag == kLinearOptionsTag ? static_cast<void*>(&linear)
                    : c.optionsTag == kQrOptionsTag   ? static_cast<void*>(&qr)
                                                      : nullptr;
    DecodeResult* results = nullptr;

    // Width, stride and height are all 16, matching the 256 white bytes; pixel format 2 is the one
    // the later calls accept.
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
        // Only the first of the 21 words is set, so the record's tag holds 0xDEADBEEF and the rest
        // are zero.
        uint32_t wrongOptions[21] = {0xDEADBEEF};
        EXPECT_EQ(d->decodeImage(handle, wrongOptions, &image, &results, nullptr), -6);
    }

    // A stride below the width is raised to the width in the caller's record.
    image.stride = 3;
    // Stride 3 is below width 16. The call still runs to the decoder's no-symbol code, the
    // record's stride is 16 afterwards, and results stays nullptr.
    EXPECT_EQ(d->decodeImage(handle, options, &image, &results, nullptr), c.nothingCode);
    EXPECT_EQ(image.stride, 16);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(d->destroy(handle), 0);
}

// freeResults accepts nullptr with a count of 1. A wrong tag gives -6 even when the version is 1,
// and a right tag with version 2 gives -5.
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
    // MakeSingleResult builds a one-record array holding a copy of the 3 bytes with symbology 34.
    // Each decoder's freeResults accepts this array, whichever decoder it is.
    ASSERT_EQ(detail::MakeSingleResult(text, 3, 34, &results), 0);
    results->recordVersion = 2;
    EXPECT_EQ(d->freeResults(results, 1), -5);
    results->recordVersion = 1;
    EXPECT_EQ(d->freeResults(results, 1), 0);  // the leak checker sees that text and array went
}

// The labels become the run names, e.g. Decoders/EveryDecoder.RefusesBadImageRecords/qr.
INSTANTIATE_TEST_SUITE_P(Decoders, EveryDecoder, ::testing::ValuesIn(kDescriptors),
                         [](const auto& info) { return std::string(info.param.label); });

// defaultOptions fills a caller's tagged record and gives -3 for nullptr; setDefaultOptions checks
// the tag first. Linear refuses a QR-tagged record with -6. QR's setDefaultOptions and Han Xin's
// defaultOptions return -1 even for correctly tagged records.
TEST(OptionsEntries, CopyAndCheckTheirRecords)
{
    // 1-D defaults: every symbology but Codabar, no checks.
    LinearDecodeOptions linear{};
    linear.tag = kLinearOptionsTag;
    ASSERT_EQ(Barcode1D_Decoder()->defaultOptions(&linear), 0);
    // The memcmp covers 13 consecutive int32 fields starting at code128: nine switched on, then
    // four zero. It relies on those fields lying next to each other without gaps.
    const int32_t expected[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&linear.code128, expected, sizeof expected), 0);
    EXPECT_EQ(Barcode1D_Decoder()->defaultOptions(nullptr), -3);
    // A record of 14 words carrying the QR tag, handed to the linear entry.
    uint32_t wrong[14] = {kQrOptionsTag};
    EXPECT_EQ(Barcode1D_Decoder()->setDefaultOptions(wrong), -6);

    QrDecodeOptions qr{};
    qr.tag = kQrOptionsTag;
    qr.sequenceTotal = 7;
    EXPECT_EQ(QRCode2D_Decoder()->defaultOptions(&qr), 0);
    // defaultOptions overwrites the caller's sequenceTotal of 7 with the default 0.
    EXPECT_EQ(qr.sequenceTotal, 0);
    EXPECT_EQ(QRCode2D_Decoder()->setDefaultOptions(&qr), -1);
    HanXinDecodeOptions hanXin{kHanXinOptionsTag};
    EXPECT_EQ(HanXin2D_Decoder()->defaultOptions(&hanXin), -1);

    // Tag, then a time limit of 0 milliseconds.
    DataMatrixDecodeOptions dm{kDataMatrixOptionsTag, 0};
    // A zero time limit is refused with -5. defaultOptions then replaces it with the default
    // limit.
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

// The text is rendered with zint at moduleSize pixels per module and placed at (x, y) in a white
// 640x480 frame. The wrapper returns 1 and a NUL-terminated malloc'd copy of the text.
TEST_P(DataMatrixFrames, WrapperHandsOverTheExactText)
{
    const SymbolCase& c = GetParam();
    GreyPicture symbol = RenderDataMatrix(c.text, c.moduleSize);
    GreyPicture frame = Frame(640, 480, &symbol, c.x, c.y);
    char* text = nullptr;
    ASSERT_EQ(DecodeDataMatrixFrame(frame.pixels.data(), 640, 480, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.text);
    // The wrapper's text belongs to the caller, who must release it with std::free.
    std::free(text);
}

// The 300-character case needs a large symbol and is placed near the top so it fits at 3 pixels
// per module.
INSTANTIATE_TEST_SUITE_P(Symbols, DataMatrixFrames,
                         ::testing::Values(SymbolCase{"EMP0001", 4, 100, 80},
                                           SymbolCase{"I12000451234", 3, 400, 300},
                                           SymbolCase{"签到 Marlox 2026-12-12", 6, 20,
                                                      20},  // UTF-8 bytes come back unchanged
                                           SymbolCase{std::string(300, 'Z') + "!", 3, 100, 30},
                                           // Modules and margins on the 8-pixel cell grid of
                                           // the busy-region search.
                                           SymbolCase{"GRID-0008", 8, 96, 64},
                                           SymbolCase{"GRID16", 16, 160, 80}));

// Neither a plain frame nor noise from a fixed seed yields a text. The wrapper returns 0 and
// leaves text at nullptr.
TEST(DataMatrixFrames, NothingFromFramesWithoutASymbol)
{
    GreyPicture blank = Frame(640, 480);
    std::mt19937 random(7);
    GreyPicture noise = Frame(640, 480);
    // mt19937 yields 32-bit values; the cast keeps the low byte.
    for (auto& p : noise.pixels)
        p = static_cast<uint8_t>(random());
    for (GreyPicture* frame : {&blank, &noise}) {
        char* text = nullptr;
        EXPECT_EQ(DecodeDataMatrixFrame(frame->pixels.data(), 640, 480, &text), 0);
        EXPECT_EQ(text, nullptr);
    }
}

// The largest size, 7x8, uses 56 of the 64 zero bytes, so every frame lies inside the buffer.
// Frames this small give 0 and no text.
TEST(DataMatrixFrames, TinyFramesAreNoSymbol)
{
    std::vector<uint8_t> pixels(64, 0);
    for (auto [w, h] :
         {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 7}, std::pair{7, 8}}) {
        char* text = nullptr;
        EXPECT_EQ(DecodeDataMatrixFrame(pixels.data(), w, h, &text), 0) << w << "x" << h;
        EXPECT_EQ(text, nullptr);
    }
}

// Each 200-pixel row is followed by 56 zero bytes up to the 256-byte stride, so rows line up only
// when the decoder steps by the stride.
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
    // With a count address the decoder reports how many records it returned, here 1.
    ASSERT_EQ(d->decodeImage(d->create(0), nullptr, &image, &results, &count), 0);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(count, 1);
    // decodeImage writes the found symbology, 71, back into the caller's image record.
    EXPECT_EQ(image.symbologyId, 71);
    EXPECT_EQ(results[0].tag, kDecodeResultTag);
    EXPECT_EQ(results[0].recordVersion, 1);
    EXPECT_EQ(results[0].length, 3);
    // Comparing 4 bytes includes the NUL after the 3 text bytes, so the record's text is
    // terminated.
    EXPECT_EQ(std::memcmp(results[0].text, "PAD", 4), 0);
    EXPECT_EQ(d->freeResults(results, 1), 0);
}

// Decodes `frame` through the descriptor, asking for every symbol when `everySymbol` is set.
std::vector<std::string> DataMatrixTexts(GreyPicture& frame, bool everySymbol)
{
    const DecoderDescriptor* d = DataMatrix2D_Decoder();
    GrayImage image{kGrayImageTag,      2, 0, frame.width, frame.width, frame.height,
                    frame.pixels.data()};
    DecodeResult* results = nullptr;
    int32_t count = 0;
    std::vector<std::string> texts;
    // A generous search time: a loaded machine under the sanitizers must not turn a read into a miss.
    DataMatrixDecodeOptions options{kDataMatrixOptionsTag, 60000};
    // The count address is passed only when every symbol is wanted; without it the decoder hands
    // out the first symbol alone.
    int32_t code =
        d->decodeImage(d->create(0), &options, &image, &results, everySymbol ? &count : nullptr);
    // A miss must be the no-symbol code -2 with results left nullptr, and yields an empty list
    // instead of a failure.
    if (code != 0) {
        EXPECT_EQ(code, -2);
        EXPECT_EQ(results, nullptr);
        return texts;
    }
    // Without a count address nothing writes count, so exactly one record is read.
    if (!everySymbol)
        count = 1;
    for (int32_t i = 0; i < count; ++i)
        texts.emplace_back(reinterpret_cast<const char*>(results[i].text), results[i].length);
    EXPECT_EQ(d->freeResults(results, count), 0);
    return texts;
}

// The three symbols are drawn out of vertical order (y 400, 50, 230) at rotations of 200, 15 and
// 100 degrees. They must come back sorted by height, top first, each exactly once.
TEST(DataMatrixDecoder, HandsOutEverySymbolOnceTopToBottom)
{
    GreyPicture frame = Frame(640, 480);
    DrawSymbol(frame, DataMatrixModules("LOWER"), 120, 400, 4, 200);
    DrawSymbol(frame, DataMatrixModules("UPPER"), 560, 50, 3, 15);
    DrawSymbol(frame, DataMatrixModules("MIDDLE-42"), 330, 230, 5, 100);
    EXPECT_THAT(DataMatrixTexts(frame, true), ElementsAre("UPPER", "MIDDLE-42", "LOWER"));
    // A caller without a count address gets the first symbol alone.
    EXPECT_THAT(DataMatrixTexts(frame, false), ElementsAre("UPPER"));
}

TEST(DataMatrixDecoder, ReadsASymbolPrintedBesideText)
{
    // Lines of short strokes to the right of the symbol and below it, a little more than a
    // quiet zone away: one cluster with the symbol, whose centre lies far from the symbol.
    GreyPicture frame = Frame(640, 480);
    // Draws rows 14 pixels apart of 8-pixel vertical strokes every 5 columns. At columns divisible
    // by 3, k/2 repeats rows 0..3, so those strokes are 4 pixels tall.
    auto text = [&](int left, int top, int right, int bottom) {
        for (int y = top; y + 8 <= bottom; y += 14)
            for (int x = left; x < right; x += 5)
                for (int k = 0; k < 8; ++k)
                    frame.pixels[size_t(y + (x % 3 == 0 ? k / 2 : k)) * 640 + x] = 0;
    };
    // The symbol spans x and y 60 up to at most 104, so both stroke blocks start 10 pixels past
    // its edge.
    text(114, 60, 560, 104);
    text(60, 114, 560, 420);
    GreyPicture symbol = RenderDataMatrix("BADGE-0042", 3);
    // Keeps the symbol's right edge at x 104 or less, so the gap to the strokes at 114 stays open.
    ASSERT_LE(symbol.width, 44);
    for (int y = 0; y < symbol.height; ++y)
        for (int x = 0; x < symbol.width; ++x)
            frame.pixels[size_t(60 + y) * 640 + 60 + x] =
                symbol.pixels[size_t(y) * symbol.width + x];
    EXPECT_THAT(DataMatrixTexts(frame, true), ElementsAre("BADGE-0042"));
}

// A 1-millisecond limit still reads the 6-pixel-module symbol, which covers the larger region. The
// 2-pixel-module one may be missed, hence count of at least 1.
TEST(DataMatrixDecoder, ShortestTimeLimitStillReadsTheLargestRegion)
{
    GreyPicture frame = Frame(640, 480);
    DrawSymbol(frame, DataMatrixModules("QUICK"), 300, 200, 6, 20);
    DrawSymbol(frame, DataMatrixModules("X"), 40, 440, 2, 0);
    GrayImage image{kGrayImageTag, 2, 0, 640, 640, 480, frame.pixels.data()};
    DataMatrixDecodeOptions options{kDataMatrixOptionsTag, 1};
    const DecoderDescriptor* d = DataMatrix2D_Decoder();
    DecodeResult* results = nullptr;
    int32_t count = 0;
    ASSERT_EQ(d->decodeImage(d->create(0), &options, &image, &results, &count), 0);
    ASSERT_GE(count, 1);
    // Building a std::string from the pointer relies on the NUL after the record's text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(results[0].text)), "QUICK");
    EXPECT_EQ(d->freeResults(results, count), 0);
}

TEST(DataMatrixDecoder, DamageWithinErrorCorrectionReadsBeyondItGivesNothing)
{
    const std::string text = "I12000451234";
    GreyPicture modules = DataMatrixModules(text);
    // At least 12 modules wide, so columns 3, 6 and 4 of the flips lie inside the grid.
    ASSERT_GE(modules.width, 12);
    // Module values are 0 or 255, so 255 - m swaps dark and light.
    auto flip = [&](int x, int y) {
        uint8_t& m = modules.pixels[size_t(y) * modules.width + x];
        m = 255 - m;
    };
    flip(3, 3);
    flip(6, 4);
    flip(4, 7);
    GreyPicture frame = Frame(640, 480);
    DrawSymbol(frame, modules, 200, 200, 4, 0);
    EXPECT_THAT(DataMatrixTexts(frame, true), ElementsAre(text));

    // Half of the data region turned over: more codewords wrong than the symbol can correct.
    for (int y = 1; y < modules.height - 1; ++y)
        for (int x = 1; x < modules.width / 2; ++x)
            flip(x, y);
    // A fresh frame is needed so the second drawing does not overlay the first.
    frame = Frame(640, 480);
    DrawSymbol(frame, modules, 200, 200, 4, 0);
    EXPECT_THAT(DataMatrixTexts(frame, true), IsEmpty());
}

// The Han Xin wrapper returns 0 and leaves text nullptr even when the frame holds a DataMatrix
// symbol.
TEST(FrameWrappers, DecodersNotYetBuiltReportNothing)
{
    GreyPicture symbol = RenderDataMatrix("DM", 4);
    GreyPicture frame = Frame(640, 480, &symbol, 10, 10);
    for (auto wrapper : {DecodeHanXinFrame}) {
        char* text = nullptr;
        EXPECT_EQ(wrapper(frame.pixels.data(), 640, 480, &text), 0);
        EXPECT_EQ(text, nullptr);
    }
}

}  // namespace
}  // namespace marlox::kestrin
