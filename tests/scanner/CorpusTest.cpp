// A corpus of generated frames, grouped by the cases that once failed, read through the
// library's exports with a fake camera: each group's count of reads, no misread, and nothing read
// from frames without a symbol. zxing-cpp reads the same grey frames beside it, and where the
// library is known to meet it, its count is the least the library must reach.
#include "LinearSymbols.h"
#include "QrSymbols.h"
#include "TestSupport.h"

#include "scanner/core/Library.h"
#include "scanner/kestrin.h"

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>
#include <gtest/gtest.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace marlox::kestrin {
namespace {

using testing::GreyPicture;
using testing::QrPicture;

// A frame of the corpus and the texts that count as its symbol's reading (none: no symbol).
struct Sample {
    GreyPicture frame;
    std::vector<std::string> texts;
};

// Which decoders a group switches on; all four for frames without a symbol.
enum Decoders : unsigned {
    kQr = 1,
    kOneD = 2,
    kDataMatrix = 4,
    kHanXin = 8,
    kAll = 15
};

struct Group {
    const char* name;
    unsigned decoders;
    ZXing::BarcodeFormats peerFormats;
    std::function<std::vector<Sample>()> make;
    int least;       // reads the library must reach at least
    bool meetsPeer;  // the library reads at least as many as zxing-cpp here
};

GreyPicture Grey(const QrPicture& picture)
{
    return {picture.width, picture.height, picture.pixels};
}

std::vector<Sample> EdgeToEdgeQr()
{
    std::vector<Sample> samples;
    const char* texts[] = {"EDGE-2", "edge to edge 3", "1200042613", "https://example.org/m/6"};
    const double modules[] = {2, 3, 4, 6};
    for (int i = 0; i < 4; ++i) {
        const testing::QrModules symbol = testing::ZintQr({texts[i], 0, 2});
        testing::QrDrawing drawing;
        drawing.moduleSize = modules[i];
        drawing.quietZone = 0;
        const double half = symbol.size * modules[i] / 2;
        // Touching the top left corner, then the bottom right one.
        drawing.centreX = i % 2 == 0 ? half : 640 - half;
        drawing.centreY = i % 2 == 0 ? half : 480 - half;
        QrPicture picture = testing::BlankFrame(640, 480, 215);
        testing::DrawQr(picture, symbol, drawing);
        samples.push_back({Grey(picture), {texts[i]}});
    }
    return samples;
}

std::vector<Sample> OnePixelQr()
{
    // Crops of 177 x 177 pixels (as a host may hand over a cut-out), versions 12, 25 and 40 at one
    // pixel a module; version 40 fills the crop edge to edge.
    std::vector<Sample> samples;
    for (int version : {12, 25, 40}) {
        const std::string text = "one pixel a module, version " + std::to_string(version);
        const testing::QrModules symbol = testing::ZintQr({text, version, 1});
        testing::QrDrawing drawing;
        drawing.moduleSize = 1;
        drawing.centreX = drawing.centreY = 88.5;  // modules on whole pixels
        QrPicture picture = testing::BlankFrame(177, 177, 220);
        testing::DrawQr(picture, symbol, drawing);
        samples.push_back({Grey(picture), {text}});
    }
    return samples;
}

std::vector<Sample> KeystoneQr()
{
    std::vector<Sample> samples;
    int k = 0;
    for (double tilt : {0.15, 0.2, 0.25})
        for (double module : {6.0, 9.0}) {
            const std::string text = "KEY" + std::to_string(k++);
            testing::QrDrawing drawing;
            drawing.moduleSize = module;
            drawing.tilt = tilt;
            drawing.angle = k * 7;
            QrPicture picture = testing::BlankFrame(640, 480, 210);
            testing::DrawQr(picture, testing::ZintQr({text, 1, 2}), drawing);
            samples.push_back({Grey(picture), {text}});
        }
    return samples;
}

std::vector<Sample> PrintedCards()
{
    // Cards of versions 1 to 10 at 4 to 6 pixels a module with a margin of one or two modules on
    // a grained table, the paper gently wavy, the light fading toward one edge of the frame so
    // far that the card's end there is dim and flat. The version-8 card, dim toward its left
    // edge, is not read: all three finders are found, but the flat band wipes out too many
    // modules (scanner/README.md).
    struct Case {
        int version;
        double module, angle, tilt, wave, falloff, fallDegrees;
        int margin;
        double centreX, centreY;
    };
    const Case cases[] = {
        {1, 6, 3, 0.05, 1.5, 0.12, 90, 2, 300, 380}, {2, 5, -8, 0, 2, 0.15, 90, 1, 340, 360},
        {3, 5, 15, 0.1, 1.5, 0.12, 80, 2, 320, 340}, {4, 5, -4, 0.05, 2, 0.1, 100, 1, 300, 330},
        {5, 4.5, 25, 0, 2, 0.15, 0, 2, 450, 240},    {6, 5, 2, 0.08, 2, 0.12, 90, 1, 330, 300},
        {7, 5, -12, 0.05, 2, 0.12, 95, 2, 310, 300}, {8, 4.5, 6, 0, 2, 0.15, 180, 1, 230, 240},
        {9, 4, -3, 0.05, 2, 0.12, 90, 2, 320, 300},  {10, 4, 10, 0, 1.5, 0.15, 85, 1, 320, 290},
    };
    std::vector<Sample> samples;
    std::mt19937 random(108);
    for (const Case& c : cases) {
        const std::string text =
            "CARD-" + std::to_string(c.version) + (c.version > 2 ? " signed in at desk 4" : "");
        testing::CardPhoto photo;
        photo.drawing.moduleSize = c.module;
        photo.drawing.angle = c.angle;
        photo.drawing.tilt = c.tilt;
        photo.drawing.quietZone = c.margin;
        photo.drawing.centreX = c.centreX;
        photo.drawing.centreY = c.centreY;
        photo.drawing.dark = 35;
        photo.drawing.light = 225;
        photo.table = 70;
        photo.grain = 40;
        photo.wave = c.wave;
        photo.waveLength = 400;
        photo.falloff = c.falloff;
        photo.fallDegrees = c.fallDegrees;
        samples.push_back(
            {Grey(testing::PhotographCard(testing::ZintQr({text, c.version, 2}), photo, random)),
             {text}});
    }
    return samples;
}

std::vector<Sample> DataMatrixOnTheCellGrid()
{
    std::vector<Sample> samples;
    const char* texts[] = {"GRID-8", "DataMatrix on the grid", "0123456789", "8x8"};
    for (int i = 0; i < 4; ++i) {
        const GreyPicture symbol = testing::RenderDataMatrix(texts[i], i < 2 ? 8 : 16);
        samples.push_back(
            {testing::Frame(640, 480, &symbol, 8 * (4 + 3 * i), 8 * (2 + 2 * i)), {texts[i]}});
    }
    return samples;
}

std::vector<Sample> ThinLinear()
{
    struct Case {
        int zint;
        const char* data;
        const char* text;  // as the host receives it
        double module;
    };
    const Case cases[] = {
        {BARCODE_CODE128, "EMP-0042 ok", "EMP-0042 ok", 1.25},
        {BARCODE_CODE128, "1200042613", "1200042613", 1.5},
        {BARCODE_CODE39, "AB1-42", "AB1-42", 1.25},
        {BARCODE_CODE39, "SIGN 7", "SIGN 7", 1.75},
        {BARCODE_UPCE, "0123456", "01234565", 1.5},
        {BARCODE_C25INTER, "12345678", "12345678", 1.5},
        {BARCODE_EANX, "590123412345", "5901234123457", 1.75},
        {BARCODE_CODE93, "CODE93 x", "CODE93 x", 1.75},
    };
    std::vector<Sample> samples;
    for (const Case& c : cases) {
        const GreyPicture modules = testing::ZintLinear(c.zint, c.data, 50);
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, modules, 320, 240, c.module, 2);
        samples.push_back({std::move(frame), {c.text}});
    }
    return samples;
}

// The symbols of the strip, crinkle and glare groups: one of each kind the scanner meets on
// labels and wrappers.
struct LinearCase {
    int zint;
    const char* data;
    const char* text;  // as the host receives it
};
const LinearCase kLabelCases[] = {
    {BARCODE_CODE128, "EMP-0042", "EMP-0042"},       {BARCODE_CODE39, "SIGN7", "SIGN7"},
    {BARCODE_EANX, "590123412345", "5901234123457"}, {BARCODE_UPCE, "0123456", "01234565"},
    {BARCODE_C25INTER, "12345678", "12345678"},      {BARCODE_CODE93, "DESK 12", "DESK 12"},
};

std::vector<Sample> ShortTiltedStrips()
{
    // Bars 45 to 55 pixels tall, turned 10 to 30 degrees either way. The Interleaved 2 of 5
    // symbol at 26 degrees is not read: no scan row crosses its whole start pattern and first
    // digit pair (22 modules) on enough lines (scanner/README.md).
    std::vector<Sample> samples;
    int i = 0;
    for (const LinearCase& c : kLabelCases) {
        const GreyPicture modules = testing::ZintLinear(c.zint, c.data, 18);
        const double module = (45 + 2 * i) / 18.0;
        const double degrees = (i % 2 == 0 ? 1 : -1) * (10 + 4 * i);
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, modules, 320, 240, module, degrees);
        samples.push_back({std::move(frame), {c.text}});
        ++i;
    }
    return samples;
}

std::vector<Sample> CrinkledWrappers()
{
    std::vector<Sample> samples;
    int i = 0;
    for (const LinearCase& c : kLabelCases) {
        const GreyPicture modules = testing::ZintLinear(c.zint, c.data, 50);
        const double module = 3 + 0.2 * i, degrees = 4 - 2 * i;
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, modules, 320, 240, module, degrees);
        testing::Crinkle(frame, degrees, module * (0.6 + 0.1 * i), uint32_t(40 + i));
        samples.push_back({std::move(frame), {c.text}});
        ++i;
    }
    return samples;
}

std::vector<Sample> EanWithAddOn()
{
    // The main symbol is what is read; an add-on beside it is not (scanner/README.md).
    std::vector<Sample> samples;
    for (const char* data : {"400638133393+12", "978020137962+52495"}) {
        std::string readable;
        const GreyPicture modules = testing::ZintLinear(BARCODE_EANX, data, 60, 0, &readable);
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, modules, 320, 240, 3, 0);
        const std::string main = readable.substr(0, 13);
        samples.push_back({std::move(frame), {main, readable, main + readable.substr(14)}});
    }
    return samples;
}

// What the host receives from a symbol whose zint text is `readable`.
std::string HostText(int zint, const std::string& readable)
{
    if (zint == BARCODE_CODE39)
        return readable.substr(1, readable.size() - 2);  // without the asterisks
    if (zint == BARCODE_UPCA)
        return "0" + readable;  // read as EAN-13
    return readable;
}

std::vector<Sample> TextBetweenBars()
{
    // Labels whose printed text lies between rows of bars: each symbol's digits under it and the
    // next symbol below them, also turned, cut off at the frame's edge and faint. With every
    // symbology on, the strokes of the text and pieces of bars must make no short Interleaved
    // 2 of 5 (a label read "9004" once), nor anything else that is not printed there.
    struct Printed {
        int zint;
        const char* data;
    };
    struct Case {
        Printed top, bottom;
        double module, degrees;
        double left;   // where the label's left edge lies, or NaN for the frame's centre
        int contrast;  // grey levels of the whole frame, 0 for the full range
    };
    const double centre = std::nan("");
    const Case cases[] = {
        {{BARCODE_C25INTER, "90041234"}, {BARCODE_CODE128, "LOT 4471"}, 2.6, 2, centre, 0},
        {{BARCODE_CODE128, "BATCH 9004"}, {BARCODE_C25INTER, "90040512"}, 3, -3, centre, 0},
        {{BARCODE_EANX, "900412345678"}, {BARCODE_C25INTER, "12345678"}, 2.5, 0, centre, 0},
        {{BARCODE_C25INTER, "90041234"}, {BARCODE_UPCA, "90041234567"}, 2.8, 93, centre, 0},
        {{BARCODE_C25INTER, "900412345670"}, {BARCODE_CODE39, "9004"}, 3, 1, -90, 0},
        {{BARCODE_CODE128, "BATCH 9004"}, {BARCODE_C25INTER, "90040512"}, 3, -3, centre, 50},
        {{BARCODE_C25INTER, "90041234"}, {BARCODE_CODE128, "LOT 4471"}, 4.2, -1, centre, 0},
    };
    std::vector<Sample> samples;
    std::mt19937 random(9004);
    for (const Case& c : cases) {
        std::string top, bottom;
        const GreyPicture label =
            testing::Stack(testing::ZintLabel(c.top.zint, c.top.data, 30, &top),
                           testing::ZintLabel(c.bottom.zint, c.bottom.data, 30, &bottom), 4);
        const double pixel = c.module / 2;  // the label has two pixels a module
        const double centreX = std::isnan(c.left) ? 320 : c.left + label.width * pixel / 2;
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, label, centreX, 240, pixel, c.degrees);
        if (c.contrast > 0) {
            QrPicture picture{frame.width, frame.height, frame.pixels};
            testing::LowContrast(picture, c.contrast);
            testing::AddNoise(picture, 2, random);
            frame.pixels = picture.pixels;
        }
        samples.push_back(
            {std::move(frame), {HostText(c.top.zint, top), HostText(c.bottom.zint, bottom)}});
    }
    return samples;
}

std::vector<Sample> CurvedShinySurfaces()
{
    // Labels on bottles: bars wrapped round a cylinder, darker toward its sides, with a band of
    // glare along them. Two are not read, each for a rule of the scan (scanner/README.md, what
    // Kestrin does not read): the Code 128 label is read across, but the glare changes a
    // character on every path and its check refuses it; the UPC-E label is scanned along its bars,
    // since the noise of the bottle's shaded sides outnumbers them on every count.
    struct Case {
        double module, degrees, radius, glare, glareWidth;  // the last three in half lengths
    };
    const Case cases[] = {
        {3, 2, 1.3, -0.3, 0.05},  {2.6, -3, 1.6, 0.2, 0.08},  {3.4, 0, 2.1, 0.05, 0.06},
        {2.8, 4, 1.4, -0.1, 0.1}, {3.2, -1, 1.8, 0.35, 0.07}, {3, 1, 1.5, -0.4, 0.09},
    };
    std::vector<Sample> samples;
    std::mt19937 random(77);
    for (size_t i = 0; i < std::size(kLabelCases); ++i) {
        const LinearCase& l = kLabelCases[i];
        const Case& c = cases[i];
        const GreyPicture modules = testing::ZintLinear(l.zint, l.data, 50);
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, modules, 320, 240, c.module, c.degrees);
        const double half = c.module * modules.width / 2;
        testing::CurvedWithGlare(frame, {320, 240, c.degrees}, half * c.radius, half * c.glare,
                                 half * c.glareWidth);
        QrPicture picture{frame.width, frame.height, frame.pixels};
        testing::AddNoise(picture, 3, random);
        frame.pixels = picture.pixels;
        samples.push_back({std::move(frame), {l.text}});
    }
    return samples;
}

// Each frame at its four quarter turns: a symbol turned half round is the same symbol.
std::vector<Sample> AllTurns(const std::vector<Sample>& samples)
{
    std::vector<Sample> turned;
    for (const Sample& sample : samples)
        for (int quarters = 0; quarters < 4; ++quarters)
            turned.push_back({testing::Turned(sample.frame, quarters), sample.texts});
    return turned;
}

// zint symbols of every symbology, one pixel a module, each with the text the host receives.
const LinearCase kOnePixelCases[] = {
    {BARCODE_CODE39, "SIGN7", "SIGN7"},         {BARCODE_CODABAR, "A40156B", "40156"},
    {BARCODE_C25INTER, "12345678", "12345678"}, {BARCODE_EANX, "1234567", "12345670"},
    {BARCODE_CODE128, "EMP-0042", "EMP-0042"},  {BARCODE_EANX, "590123412345", "5901234123457"},
    {BARCODE_UPCE, "0123456", "01234565"},      {BARCODE_CODE93, "DESK 12", "DESK 12"},
};

std::vector<Sample> OnePixelTurned()
{
    // Clean symbols at one pixel a module in a light border of 20 pixels.
    std::vector<Sample> samples;
    for (const LinearCase& c : kOnePixelCases) {
        const GreyPicture modules = testing::ZintLinear(c.zint, c.data, 40);
        samples.push_back(
            {testing::Frame(modules.width + 40, modules.height + 40, &modules, 20, 20), {c.text}});
    }
    return AllTurns(samples);
}

std::vector<Sample> BarsAtTheEdge()
{
    // Clean symbols at two pixels a module whose first and last bars touch the picture's edges.
    std::vector<Sample> samples;
    for (const LinearCase& c : {kOnePixelCases[0], kOnePixelCases[1], kOnePixelCases[4]}) {
        const GreyPicture modules = testing::ZintLinear(c.zint, c.data, 40);
        samples.push_back(
            {testing::Resized(modules, 2 * modules.width, 2 * modules.height), {c.text}});
    }
    // Symbols without a check character cut off by the edge inside their data read nothing
    // (an Interleaved 2 of 5 cut between its digits ends in bars shaped like its stop).
    for (const LinearCase& c : {LinearCase{BARCODE_C25INTER, "900412345670", ""},
                                LinearCase{BARCODE_CODE39, "DESK12SIGN", ""}}) {
        const GreyPicture modules = testing::ZintLinear(c.zint, c.data, 40);
        const GreyPicture whole = testing::Resized(modules, 2 * modules.width, 2 * modules.height);
        GreyPicture cut = testing::Frame(whole.width * 3 / 5, whole.height, &whole);
        samples.push_back({std::move(cut), {}});
    }
    return AllTurns(samples);
}

std::vector<Sample> TwoBarcodes()
{
    // A label with a Code 128 symbol at 1.25 and 1.5 pixels a module over a four-digit
    // Interleaved 2 of 5 symbol at 2 and 3 pixels a module. The longest text wins: the Code 128
    // symbol's, which only the scan stretched along the lines reads, while the plain scan
    // reads the short symbol.
    std::vector<Sample> samples;
    const GreyPicture top = testing::ZintLinear(BARCODE_CODE128, "LOT 4471", 30);
    const GreyPicture bottom = testing::ZintLinear(BARCODE_C25INTER, "4471", 30);
    for (double module : {1.25, 1.5})
        for (double bottomModule : {2.0, 3.0}) {
            GreyPicture frame = testing::Frame(320, 240);
            testing::DrawSymbol(frame, top, 160, 80, module, 0);
            testing::DrawSymbol(frame, bottom, 160, 170, bottomModule, 0);
            samples.push_back({std::move(frame), {"LOT 4471"}});
        }
    return AllTurns(samples);
}

std::vector<Sample> PhotographedRetail()
{
    // EAN-13, UPC-A and UPC-E labels with their quiet zones as a camera sees them close up: at 2
    // pixels a module out of focus under a lamp's highlight (the label's levels squeezed to a dim
    // band, whitened toward its centre), and plainly resampled to 1.5 pixels a module.
    struct Case {
        int zint;
        const char* data;
        std::vector<std::string> texts;  // the host's text, and zxing-cpp's for UPC-A
    };
    const Case cases[] = {
        {BARCODE_EANX, "590123412345", {"5901234123457"}},
        {BARCODE_EANX, "400638133393", {"4006381333931"}},
        {BARCODE_UPCA, "01234567890", {"0012345678905", "012345678905"}},
        {BARCODE_UPCE, "0123456", {"01234565"}},
    };
    struct Look {
        double module, blur;
        int low, high;
        double glare;
    };
    const Look looks[] = {{2, 0.8, 40, 190, 0.6}, {1.5, 0, 0, 255, 0}, {2.6, 1.0, 30, 150, 0.5}};
    std::vector<Sample> samples;
    for (const Case& c : cases) {
        const GreyPicture modules = testing::ZintLinear(c.zint, c.data, 30);
        const int border = 12;
        const GreyPicture label = testing::Frame(
            modules.width + 2 * border, modules.height + 2 * border, &modules, border, border);
        for (const Look& look : looks) {
            GreyPicture photo = testing::Resized(label, int(std::lround(label.width * look.module)),
                                                 int(std::lround(label.height * look.module)));
            if (look.blur > 0)
                testing::GaussianBlur(photo, look.blur);
            testing::Highlight(photo, look.low, look.high, look.glare, photo.width / 4.0);
            samples.push_back({std::move(photo), c.texts});
        }
    }
    return AllTurns(samples);
}

std::vector<Sample> QrWithoutQuietZone()
{
    // Version-1 symbols at about 5 pixels a module cropped at the symbol's edge.
    std::vector<Sample> samples;
    const testing::QrModules symbol = testing::ZintQr({"DESK-7 0042", 1, 2});
    for (int size : {100, 105, 110, 115}) {
        testing::QrDrawing drawing;
        drawing.moduleSize = size / 21.0;
        drawing.quietZone = 0;
        drawing.centreX = drawing.centreY = size / 2.0;
        QrPicture picture = testing::BlankFrame(size, size, 230);
        testing::DrawQr(picture, symbol, drawing);
        samples.push_back({Grey(picture), {"DESK-7 0042"}});
    }
    return AllTurns(samples);
}

std::vector<Sample> WithoutSymbol()
{
    std::vector<Sample> samples;
    std::mt19937 random(39);
    samples.push_back({testing::Frame(640, 480), {}});
    for (double sigma : {6.0, 40.0}) {
        QrPicture picture = testing::BlankFrame(640, 480, 128);
        testing::AddNoise(picture, sigma, random);
        samples.push_back({Grey(picture), {}});
    }
    for (int i = 0; i < 2; ++i) {
        QrPicture picture = testing::BlankFrame(640, 480, 170);
        testing::Clutter(picture, random);
        testing::AddNoise(picture, 4, random);
        samples.push_back({Grey(picture), {}});
    }
    samples.push_back({testing::Stripes(4.75, 1, 0.5), {}});
    samples.push_back({testing::Stripes(5.5, 89, 0.5), {}});
    samples.push_back({testing::Stripes(3, 30, 0.5), {}});
    for (int kind = 0; kind < testing::kTextureKinds; ++kind)
        samples.push_back({testing::Texture(kind, uint32_t(39 + kind)), {}});
    // Random bars and spaces under grain, where Code 93 (no quiet zone) finds starts at almost
    // every bar.
    GreyPicture bars = testing::Texture(2, 93);
    QrPicture grained{bars.width, bars.height, bars.pixels};
    testing::AddNoise(grained, 4, random);
    samples.push_back({Grey(grained), {}});
    return samples;
}

// What the host received.
struct Received {
    std::mutex lock;
    std::vector<std::string> texts;

    static Received& Get()
    {
        static Received received;
        return received;
    }

    static void Proc(void*, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        if (message != KESTRIN_WM_SCAN_RESULT)
            return;
        Received& r = Get();
        std::lock_guard guard(r.lock);
        r.texts.emplace_back(reinterpret_cast<const char*>(wParam), static_cast<size_t>(lParam));
    }

    std::vector<std::string> take()
    {
        std::lock_guard guard(lock);
        return std::exchange(texts, {});
    }
};

void Quiet(void*, const char*) {}

class Corpus : public ::testing::TestWithParam<Group> {
protected:
    void SetUp() override
    {
        detail::Library::Instance().ResetForTesting(
            std::make_unique<testing::FakePlatform>(log, camera, registers));
        Received::Get().take();
        KestrinSetHostProc(Received::Proc);
        KestrinSetNoticeProc(Quiet);
        ASSERT_GE(KestrinMessageFd(), 0);
    }

    void TearDown() override
    {
        ReleaseDevice();
        detail::Library::Instance().ResetForTesting(MakeLinuxPlatform());
    }

    testing::EventLog log;
    testing::RegisterModel registers{log};
    testing::FakeCamera camera;
};

int PeerReads(const Sample& sample, ZXing::BarcodeFormats formats)
{
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const GreyPicture& f = sample.frame;
    const ZXing::Result result =
        ZXing::ReadBarcode({f.pixels.data(), f.width, f.height, ZXing::ImageFormat::Lum}, hints);
    if (!result.isValid())
        return 0;
    const std::string text = ZXing::TextUtfEncoding::ToUtf8(result.text());
    for (const std::string& t : sample.texts)
        if (t == text)
            return 1;
    return 0;
}

TEST_P(Corpus, ReadsItsGroupWithoutMisreads)
{
    const Group& group = GetParam();
    setQRable((group.decoders & kQr) != 0 ? 1 : 0);
    setBarcode((group.decoders & kOneD) != 0 ? 1 : 0);
    setDMable((group.decoders & kDataMatrix) != 0 ? 1 : 0);
    setHXable((group.decoders & kHanXin) != 0 ? 1 : 0);

    const std::vector<Sample> samples = group.make();
    int reads = 0, misreads = 0, peer = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        // The camera connects at the size of the frame.
        if (i == 0 || sample.frame.width != camera.width || sample.frame.height != camera.height) {
            if (i != 0)
                ReleaseDevice();
            camera.width = sample.frame.width;
            camera.height = sample.frame.height;
            ASSERT_TRUE(StartDevice());
        }
        ASSERT_TRUE(camera.feed(testing::ToYuyv(sample.frame)));
        KestrinDispatchMessages();
        int read = 0;
        for (const std::string& text : Received::Get().take()) {
            const bool right =
                std::find(sample.texts.begin(), sample.texts.end(), text) != sample.texts.end();
            (right ? read : misreads) += 1;
            EXPECT_TRUE(right) << group.name << " frame " << i << " read \"" << text << "\"";
        }
        reads += read;
        if (group.peerFormats != ZXing::BarcodeFormat::None && !sample.texts.empty()) {
            const int peerRead = PeerReads(sample, group.peerFormats);
            peer += peerRead;
            if (peerRead > read)
                std::printf("%s frame %zu: missed, zxing-cpp reads it\n", group.name, i);
        }
    }
    std::printf("%-24s frames %2zu  reads %2d  misreads %d  zxing-cpp %2d\n", group.name,
                samples.size(), reads, misreads, peer);
    EXPECT_GE(reads, group.least) << group.name;
    if (group.meetsPeer) {
        EXPECT_GE(reads, peer) << group.name << ": zxing-cpp reads " << peer;
    }
    EXPECT_EQ(misreads, 0);
}

using ZXing::BarcodeFormat;
const ZXing::BarcodeFormats kLinearFormats = BarcodeFormat::Code128 | BarcodeFormat::Code39 |
                                             BarcodeFormat::Code93 | BarcodeFormat::EAN13 |
                                             BarcodeFormat::UPCE | BarcodeFormat::ITF;

INSTANTIATE_TEST_SUITE_P(
    Groups, Corpus,
    ::testing::Values(
        Group{"qr_edge_to_edge", kQr, BarcodeFormat::QRCode, EdgeToEdgeQr, 4, true},
        Group{"qr_one_pixel", kQr, BarcodeFormat::QRCode, OnePixelQr, 3, true},
        Group{"qr_keystone_v1", kQr, BarcodeFormat::QRCode, KeystoneQr, 6, true},
        Group{"qr_printed_cards", kQr, BarcodeFormat::QRCode, PrintedCards, 9, true},
        Group{"datamatrix_cell_grid", kDataMatrix, BarcodeFormat::DataMatrix,
              DataMatrixOnTheCellGrid, 4, true},
        Group{"linear_thin", kOneD, kLinearFormats, ThinLinear, 8, true},
        Group{"ean13_add_on", kOneD, BarcodeFormat::EAN13, EanWithAddOn, 2, true},
        Group{"linear_short_tilted", kOneD, kLinearFormats, ShortTiltedStrips, 5, true},
        Group{"linear_crinkled", kOneD, kLinearFormats, CrinkledWrappers, 6, true},
        Group{"text_between_bars", kOneD,
              kLinearFormats | BarcodeFormat::EAN8 | BarcodeFormat::Codabar, TextBetweenBars, 6,
              true},
        Group{"linear_curved_glare", kOneD, kLinearFormats, CurvedShinySurfaces, 4, true},
        Group{"linear_one_pixel_turned", kOneD,
              kLinearFormats | BarcodeFormat::EAN8 | BarcodeFormat::Codabar, OnePixelTurned, 32,
              true},
        Group{"linear_bars_at_edge", kOneD, kLinearFormats | BarcodeFormat::Codabar, BarsAtTheEdge,
              12, true},
        Group{"linear_two_barcodes", kOneD, kLinearFormats, TwoBarcodes, 16, true},
        Group{"linear_retail_photos", kOneD, kLinearFormats | BarcodeFormat::UPCA,
              PhotographedRetail, 48, true},
        Group{"qr_without_quiet_zone", kQr, BarcodeFormat::QRCode, QrWithoutQuietZone, 16, true},
        Group{"without_symbol", kAll, BarcodeFormat::None, WithoutSymbol, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlox::kestrin
