// The QR decoder through its plug-in entries and the frame wrapper: frames drawn from zint symbols.
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/FrameWrappers.h"
#include "tests/scanner/QrSymbols.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace marlox::kestrin {
namespace {

using testing::QrDrawing;
using testing::QrModules;
using testing::QrPicture;
using testing::ZintQr;
using testing::ZintQrRequest;

QrPicture FrameWith(const QrModules& symbol, QrDrawing drawing = {}, uint8_t background = 200)
{
    QrPicture frame = testing::BlankFrame(640, 480, background);
    testing::DrawQr(frame, symbol, drawing);
    return frame;
}

// Runs the decode-image entry once; the text of the result, or "" without one.
struct Decode {
    int32_t code = 0;
    std::string text;
};

Decode DecodeOnce(void* handle, QrDecodeOptions* options, QrPicture& frame, int32_t stride = 0)
{
    GrayImage image{
        kGrayImageTag,      2, 0, frame.width, stride ? stride : frame.width, frame.height,
        frame.pixels.data()};
    DecodeResult* results = nullptr;
    int32_t count = 0;
    Decode out;
    out.code = QRCode2D_Decoder()->decodeImage(handle, options, &image, &results, &count);
    if (results != nullptr) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(image.symbologyId, 34);
        EXPECT_EQ(results[0].symbologyId, 34);
        EXPECT_EQ(results[0].text[results[0].length], 0);
        out.text.assign(reinterpret_cast<const char*>(results[0].text), size_t(results[0].length));
        EXPECT_EQ(QRCode2D_Decoder()->freeResults(results, 1), 0);
    }
    return out;
}

struct FrameCase {
    int version;
    int level;
    double moduleSize;
    double angle;
    double tilt;
};

// The symbol drawn at the case's module size, angle and tilt.
QrPicture DrawnFrame(const ZintQrRequest& request, double moduleSize, double angle, double tilt)
{
    QrDrawing drawing;
    drawing.moduleSize = moduleSize;
    drawing.angle = angle;
    drawing.tilt = tilt;
    return FrameWith(ZintQr(request), drawing);
}

TEST(QrFrames, VersionsSizesAndAngles)
{
    const FrameCase cases[] = {
        {1, 1, 3, 0, 0},      {1, 4, 2, 30, 0},   {2, 2, 4, 10, 0.15}, {3, 3, 2, 80, 0},
        {4, 4, 5, 200, 0},    {6, 1, 2.5, 45, 0}, {7, 2, 3, 5, 0.1},   {10, 3, 2, 0, 0},
        {14, 1, 2.5, 135, 0}, {20, 2, 2, 12, 0},  {27, 4, 2, 0, 0},    {40, 1, 2.2, 3, 0},
    };
    void* handle = QRCode2D_Decoder()->create(0);
    for (const FrameCase& c : cases) {
        ZintQrRequest request{"QR" + std::to_string(c.version), c.version, c.level};
        QrPicture frame = DrawnFrame(request, c.moduleSize, c.angle, c.tilt);
        Decode d = DecodeOnce(handle, nullptr, frame);
        EXPECT_EQ(d.code, 0) << "version " << c.version;
        EXPECT_EQ(d.text, request.data) << "version " << c.version;
    }
    EXPECT_EQ(QRCode2D_Decoder()->destroy(handle), 0);
}

// Large symbols leaning far away from the camera: the alignment patterns predicted from their
// neighbours miss the far corner, and are found again through the mapping fitted to the others.
TEST(QrFrames, LargeVersionsUnderAStrongKeystone)
{
    const FrameCase cases[] = {{16, 2, 4, -6, 0.35},
                               {24, 2, 3.14, 0, 0.3},
                               {24, 2, 3.14, -6, 0.35},
                               {27, 2, 2.86, -6, 0.3}};
    void* handle = QRCode2D_Decoder()->create(0);
    for (const FrameCase& c : cases) {
        ZintQrRequest request{"QR" + std::to_string(c.version), c.version, c.level};
        QrPicture frame = DrawnFrame(request, c.moduleSize, c.angle, c.tilt);
        Decode d = DecodeOnce(handle, nullptr, frame);
        EXPECT_EQ(d.text, request.data) << "version " << c.version << " tilt " << c.tilt;
    }
    EXPECT_EQ(QRCode2D_Decoder()->destroy(handle), 0);
}

// Versions 2 to 6 under a strong keystone where a blob of data modules near the estimated place
// passes the pattern search for the alignment pattern: the place that shows the pattern reads.
TEST(QrFrames, SmallVersionsWithTheAlignmentPatternMistaken)
{
    struct Case {
        const char* text;
        double moduleSize, angle, tilt;
    };
    const Case cases[] = {{"CVCPNPMHB", 4.3, -1, 0.29}, {"BYIGLDCTMEDW", 5.3, -5, 0.34}};
    void* handle = QRCode2D_Decoder()->create(0);
    for (const Case& c : cases) {
        ZintQrRequest request{c.text, 4, 2, 2};
        QrPicture frame = DrawnFrame(request, c.moduleSize, c.angle, c.tilt);
        EXPECT_EQ(DecodeOnce(handle, nullptr, frame).text, c.text);
    }
    EXPECT_EQ(QRCode2D_Decoder()->destroy(handle), 0);
}

// A symbol cut out to its own edges (a crop, a label printed to the border): the frame holds no
// quiet zone, and the finders' outer rings end at the frame's edges.
TEST(QrFrames, SymbolsDrawnEdgeToEdge)
{
    void* handle = QRCode2D_Decoder()->create(0);
    for (int version : {1, 2, 4, 7})
        for (int moduleSize : {2, 3, 4, 6}) {
            ZintQrRequest request{"EDGE" + std::to_string(version * 10 + moduleSize), version, 2};
            const QrModules symbol = ZintQr(request);
            const int side = symbol.size * moduleSize;
            QrPicture frame = testing::BlankFrame(side, side, 235);
            QrDrawing drawing;
            drawing.moduleSize = moduleSize;
            drawing.centreX = side / 2.0;
            drawing.centreY = side / 2.0;
            drawing.quietZone = 0;
            testing::DrawQr(frame, symbol, drawing);
            Decode d = DecodeOnce(handle, nullptr, frame);
            EXPECT_EQ(d.code, 0) << "version " << version << " at " << moduleSize << " px";
            EXPECT_EQ(d.text, request.data)
                << "version " << version << " at " << moduleSize << " px";
        }
    QRCode2D_Decoder()->destroy(handle);
}

// Large versions drawn at one pixel a module, with and without a quiet zone: the picture is
// small, so the decoder also reads it at twice its size.
TEST(QrFrames, OnePixelAModule)
{
    void* handle = QRCode2D_Decoder()->create(0);
    for (int version : {12, 40})
        for (int quietZone : {0, 4}) {
            ZintQrRequest request{"ONE-PIXEL-" + std::to_string(version), version, 1};
            const QrModules symbol = ZintQr(request);
            const int side = symbol.size + 2 * quietZone;
            QrPicture frame = testing::BlankFrame(side, side, 235);
            QrDrawing drawing;
            drawing.moduleSize = 1;
            drawing.centreX = side / 2.0;
            drawing.centreY = side / 2.0;
            drawing.quietZone = quietZone;
            testing::DrawQr(frame, symbol, drawing);
            Decode d = DecodeOnce(handle, nullptr, frame);
            EXPECT_EQ(d.text, request.data)
                << "version " << version << ", quiet zone " << quietZone;
        }
    QRCode2D_Decoder()->destroy(handle);
}

TEST(QrFrames, MirroredSymbolAndNarrowStride)
{
    ZintQrRequest request{"MIRROR-0042", 3, 2};
    QrDrawing drawing;
    drawing.mirrored = true;
    QrPicture frame = FrameWith(ZintQr(request), drawing);
    void* handle = QRCode2D_Decoder()->create(0);
    Decode d = DecodeOnce(handle, nullptr, frame, 100);  // the stride is raised to the width
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.text, request.data);
    QRCode2D_Decoder()->destroy(handle);
}

TEST(QrFrames, NothingInAnEmptyOrClutteredFrame)
{
    void* handle = QRCode2D_Decoder()->create(0);
    QrPicture grey = testing::BlankFrame(640, 480, 128);
    EXPECT_EQ(DecodeOnce(handle, nullptr, grey).code, -2);
    EXPECT_EQ(QRCode2D_Decoder()->extra(), 0);

    std::mt19937 random(7);
    QrPicture clutter = testing::BlankFrame(640, 480, 220);
    testing::Clutter(clutter, random);
    EXPECT_EQ(DecodeOnce(handle, nullptr, clutter).code, -2);

    // A frame with a symbol leaves the finder count behind for the extra entry.
    QrPicture frame = FrameWith(ZintQr({"FINDERS", 2, 1}));
    EXPECT_EQ(DecodeOnce(handle, nullptr, frame).code, 0);
    EXPECT_EQ(QRCode2D_Decoder()->extra(), 1);
    QRCode2D_Decoder()->destroy(handle);
}

TEST(QrFrames, GrainOnABareSurfaceHoldsNoFinders)
{
    // Sensor grain binarised block by block passes for hundreds of finder patterns unless blocks
    // that span no more than the grain count as flat; a symbol under the same grain still reads.
    void* handle = QRCode2D_Decoder()->create(0);
    std::mt19937 random(5);
    for (double sigma : {3.0, 8.0, 12.0}) {
        QrPicture bare = testing::BlankFrame(640, 480, 190);
        testing::UnevenLight(bare, 0.5);
        testing::AddNoise(bare, sigma, random);
        EXPECT_EQ(DecodeOnce(handle, nullptr, bare).code, -2) << sigma;
        EXPECT_LE(QRCode2D_Decoder()->extra(), 0) << sigma;

        QrPicture frame = FrameWith(ZintQr({"GRAIN", 3, 2}), {3.0});
        testing::AddNoise(frame, 2 * sigma, random);
        Decode d = DecodeOnce(handle, nullptr, frame);
        EXPECT_EQ(d.code, 0) << sigma;
        EXPECT_EQ(d.text, "GRAIN") << sigma;
    }
    QRCode2D_Decoder()->destroy(handle);
}

QrPicture Part(const std::string& text, int index, int count)
{
    ZintQrRequest request{text, 2, 2};
    request.appendIndex = index;
    request.appendCount = count;
    return FrameWith(ZintQr(request));
}

TEST(QrStructuredAppend, CollectsPartsAcrossCalls)
{
    void* handle = QRCode2D_Decoder()->create(0);
    QrDecodeOptions options{};
    ASSERT_EQ(QRCode2D_Decoder()->defaultOptions(&options), -6);  // the tag is not set yet
    options.tag = kQrOptionsTag;
    ASSERT_EQ(QRCode2D_Decoder()->defaultOptions(&options), 0);

    // Off: a part is a symbol of its own.
    QrPicture first = Part("alpha-", 1, 3), second = Part("beta-", 2, 3),
              third = Part("gamma", 3, 3);
    EXPECT_EQ(DecodeOnce(handle, &options, first).text, "alpha-");

    options.structuredAppend = 1;
    options.restart = 1;
    Decode d = DecodeOnce(handle, &options, first);
    EXPECT_EQ(d.code, 100);
    EXPECT_EQ(options.restart, 0);
    EXPECT_EQ(options.sequenceTotal, 3);
    EXPECT_EQ(options.lastPosition, 0);
    d = DecodeOnce(handle, &options, third);
    EXPECT_EQ(d.code, 100);
    EXPECT_EQ(options.lastPosition, 2);
    EXPECT_EQ(options.present[0] + options.present[1] + options.present[2], 2);
    EXPECT_EQ(DecodeOnce(handle, &options, third).code, 105);

    QrPicture foreign = Part("other", 1, 2);
    EXPECT_EQ(DecodeOnce(handle, &options, foreign).code, 102);
    QrPicture plain = FrameWith(ZintQr({"plain", 2, 2}));
    d = DecodeOnce(handle, &options, plain);
    EXPECT_EQ(d.code, 103);
    EXPECT_EQ(d.text, "plain");

    d = DecodeOnce(handle, &options, second);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.text, "alpha-beta-gamma");
    EXPECT_EQ(QRCode2D_Decoder()->destroy(handle), 0);
    int foreignHandle = 0;
    EXPECT_EQ(QRCode2D_Decoder()->destroy(&foreignHandle), -5);
}

TEST(QrFrames, FrameWrapperHandsOverACopy)
{
    QrPicture frame = FrameWith(ZintQr({"WRAPPED", 1, 1}));
    char* text = nullptr;
    EXPECT_EQ(DecodeQrFrame(frame.pixels.data(), 640, 480, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "WRAPPED");
    std::free(text);
}

// Version 1 has no alignment pattern: under a strong keystone (one edge squeezed to 75-85 %) the
// fourth corner must be found by trying, at every size and turn.
TEST(QrFrames, KeystonedVersionOne)
{
    void* handle = QRCode2D_Decoder()->create(0);
    for (double tilt : {0.15, 0.2, 0.25})
        for (double moduleSize : {3.0, 5.0, 8.0})
            for (double angle : {0.0, 90.0, 200.0}) {
                ZintQrRequest request{"KEYSTONE-" + std::to_string(int(tilt * 100)), 1, 2};
                QrDrawing drawing;
                drawing.moduleSize = moduleSize;
                drawing.angle = angle;
                drawing.tilt = tilt;
                QrPicture frame = FrameWith(ZintQr(request), drawing);
                EXPECT_EQ(DecodeOnce(handle, nullptr, frame).text, request.data)
                    << "tilt " << tilt << ", " << moduleSize << " px, " << angle << " degrees";
            }
    QRCode2D_Decoder()->destroy(handle);
}

}  // namespace
}  // namespace marlox::kestrin
