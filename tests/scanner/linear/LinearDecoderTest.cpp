// The 1-D decoder on zint symbols drawn into camera-sized frames.
#include "../LinearSymbols.h"
#include "../QrSymbols.h"
#include "scanner/decode/DecoderApi.h"
#include "scanner/decode/linear/LinearEngine.h"

#include <gtest/gtest.h>
#include <zint.h>

#include <random>
#include <string>

namespace marlox::kestrin {
namespace {

using testing::GreyPicture;

struct Reading {
    int32_t code = 0;
    int32_t symbology = 0;
    std::string text;
};

Reading Decode(GreyPicture& frame, const LinearDecodeOptions* options)
{
    const DecoderDescriptor* d = Barcode1D_Decoder();
    GrayImage image{kGrayImageTag, kPixelFormatGray8,  0, frame.width, frame.width,
                    frame.height,  frame.pixels.data()};
    DecodeResult* results = nullptr;
    Reading r;
    r.code = d->decodeImage(d->create(0), const_cast<LinearDecodeOptions*>(options), &image,
                            &results, nullptr);
    if (r.code == 0) {
        r.symbology = results[0].symbologyId;
        r.text.assign(reinterpret_cast<const char*>(results[0].text),
                      static_cast<size_t>(results[0].length));
        EXPECT_EQ(d->freeResults(results, 1), 0);
        EXPECT_EQ(image.symbologyId, r.symbology);
    }
    return r;
}

constexpr LinearDecodeOptions kAllOn{kLinearOptionsTag, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};

struct SymbolCase {
    const char* label;
    int zint;
    const char* data;
    int symbology;
    const char* text;
};

const SymbolCase kSymbols[] = {
    {"code128", BARCODE_CODE128, "EMP-0042 ok", 18, "]C0EMP-0042 ok"},
    {"code128_digits", BARCODE_CODE128, "1200042613", 18, "]C01200042613"},
    {"code39", BARCODE_CODE39, "AB1-42", 17, "AB1-42"},
    {"code93", BARCODE_CODE93, "CODE93 x", 19, "CODE93 x"},
    {"ean13", BARCODE_EANX, "590123412345", 21, "5901234123457"},
    {"ean8", BARCODE_EANX, "9638507", 22, "96385074"},
    {"upce", BARCODE_UPCE, "0123456", 24, "01234565"},
    {"interleaved", BARCODE_C25INTER, "12345678", 20, "12345678"},
    {"codabar", BARCODE_CODABAR, "A40156B", 26, "40156"},
};

class LinearSymbol : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(LinearSymbol, ReadsAtSizesAndAngles)
{
    const SymbolCase& c = GetParam();
    GreyPicture modules = testing::ZintLinear(c.zint, c.data, 50);
    struct Pose {
        double module, angle;
    };
    for (Pose pose : {Pose{3, 0}, Pose{2, 5}, Pose{2.5, 90}, Pose{3, 180}, Pose{3.5, -20}}) {
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, modules, 320, 240, pose.module, pose.angle);
        Reading r = Decode(frame, &kAllOn);
        EXPECT_EQ(r.code, 0) << pose.module << " " << pose.angle;
        EXPECT_EQ(r.symbology, c.symbology);
        EXPECT_EQ(r.text, c.text) << pose.module << " " << pose.angle;
    }
}

INSTANTIATE_TEST_SUITE_P(Symbols, LinearSymbol, ::testing::ValuesIn(kSymbols),
                         [](const auto& info) { return std::string(info.param.label); });

// Distortions of the QR corpus applied to a frame after drawing.
struct Distortion {
    const char* label;
    int blur;
    double noise;
    double light;  // darkest share of the light gradient, 1 for none
    int contrast;  // level band, 0 for none
};

TEST(LinearDistortions, ReadThroughBlurNoiseAndLight)
{
    GreyPicture ean = testing::ZintLinear(BARCODE_EANX, "400638133393", 60);
    GreyPicture code128 = testing::ZintLinear(BARCODE_CODE128, "I12000451234", 60);
    std::mt19937 random(7);
    for (Distortion d : {Distortion{"blur", 1, 0, 1, 0}, Distortion{"noise", 0, 12, 1, 0},
                         Distortion{"light", 0, 0, 0.35, 0}, Distortion{"contrast", 0, 3, 1, 60}}) {
        for (const GreyPicture* modules : {&ean, &code128}) {
            GreyPicture frame = testing::Frame(640, 480);
            testing::DrawSymbol(frame, *modules, 300, 250, 3, 7);
            testing::QrPicture picture{frame.width, frame.height, frame.pixels};
            if (d.blur > 0)
                testing::BoxBlur(picture, d.blur);
            if (d.light < 1)
                testing::UnevenLight(picture, d.light);
            if (d.contrast > 0)
                testing::LowContrast(picture, d.contrast);
            if (d.noise > 0)
                testing::AddNoise(picture, d.noise, random);
            frame.pixels = picture.pixels;
            Reading r = Decode(frame, &kAllOn);
            EXPECT_EQ(r.text, modules == &ean ? "4006381333931" : "]C0I12000451234") << d.label;
        }
    }
}

TEST(LinearDecoder, EmptyAndClutteredFramesGiveNothing)
{
    std::mt19937 random(11);
    for (int i = 0; i < 6; ++i) {
        testing::QrPicture picture = testing::BlankFrame(640, 480, 200);
        testing::Clutter(picture, random);
        testing::AddNoise(picture, 6, random);
        GreyPicture frame{picture.width, picture.height, picture.pixels};
        Reading r = Decode(frame, &kAllOn);
        EXPECT_LT(r.code, 0) << i << " " << r.text;
    }
    // Six lines or fewer across the bars: the direction is found but no line is scanned.
    GreyPicture bars = testing::ZintLinear(BARCODE_CODE128, "SHORT", 6);
    GreyPicture frame = testing::Frame(200, 6, &bars, 20, 0);
    EXPECT_EQ(Decode(frame, &kAllOn).code, kLinearNothing);
}

TEST(LinearDecoder, StripeTexturesGiveNothing)
{
    // Each of these textures read as Code 39 ("OOOO...", "9O9O...", "PPPP...") while the
    // elements of a path counted as wide were barely wider than its narrow ones.
    struct Texture {
        double period, degrees, duty;
        bool patch;  // within a light surround (quiet zones on both sides)
        int blur;
    };
    for (Texture t : {Texture{4.75, 1, 0.5, false, 0}, Texture{5.5, 0.7, 0.5, false, 0},
                      Texture{5.5, 6, 0.35, false, 1}, Texture{5.5, 89, 0.5, true, 0},
                      Texture{7.5, 6, 0.5, true, 0}}) {
        GreyPicture frame = testing::Stripes(t.period, t.degrees, t.duty);
        if (t.blur > 0) {
            testing::QrPicture picture{frame.width, frame.height, frame.pixels};
            testing::BoxBlur(picture, t.blur);
            frame.pixels = picture.pixels;
        }
        if (t.patch)
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    if (x < 120 || x > 520 || y < 90 || y > 390)
                        frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] = 220;
        const Reading r = Decode(frame, &kAllOn);
        EXPECT_LT(r.code, 0) << t.period << " px at " << t.degrees << " degrees: " << r.text;
    }
}

TEST(LinearDecoder, GrainOnABareSurfaceEndsAtTheDirectionTest)
{
    // Grain alone cuts every test line into many elements: the frame ends before any scan line
    // is read, while a symbol under the same grain still reads.
    std::mt19937 random(13);
    GreyPicture code128 = testing::ZintLinear(BARCODE_CODE128, "I12000451234", 60);
    for (double sigma : {3.0, 8.0, 12.0}) {
        testing::QrPicture bare = testing::BlankFrame(640, 480, 180);
        testing::AddNoise(bare, sigma, random);
        GreyPicture frame{bare.width, bare.height, bare.pixels};
        EXPECT_EQ(Decode(frame, &kAllOn).code, kLinearNoScanDirection) << sigma;

        frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, code128, 320, 240, 3, 4);
        testing::QrPicture picture{frame.width, frame.height, frame.pixels};
        testing::AddNoise(picture, sigma, random);
        frame.pixels = picture.pixels;
        EXPECT_EQ(Decode(frame, &kAllOn).text, "]C0I12000451234") << sigma;
    }
}

TEST(LinearDecoder, UpcAAloneTakesEan13SymbolsBeginningWithZero)
{
    LinearDecodeOptions upcOnly{kLinearOptionsTag, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    GreyPicture upc = testing::ZintLinear(BARCODE_UPCA, "03600029145", 60);
    GreyPicture frame = testing::Frame(640, 480);
    testing::DrawSymbol(frame, upc, 320, 240, 3, 0);
    Reading r = Decode(frame, &upcOnly);
    EXPECT_EQ(r.symbology, 23);
    EXPECT_EQ(r.text, "036000291452");
    r = Decode(frame, &kAllOn);
    EXPECT_EQ(r.symbology, 21);
    EXPECT_EQ(r.text, "0036000291452");

    GreyPicture ean = testing::ZintLinear(BARCODE_EANX, "978020137962", 60);
    frame = testing::Frame(640, 480);
    testing::DrawSymbol(frame, ean, 320, 240, 3, 0);
    EXPECT_EQ(Decode(frame, &upcOnly).code, kLinearNothing);
    EXPECT_EQ(Decode(frame, &kAllOn).text, "9780201379624");
}

TEST(LinearDecoder, OptionsChooseSymbologiesAndChecks)
{
    const DecoderDescriptor* d = Barcode1D_Decoder();
    EXPECT_EQ(d->name(16), nullptr);
    EXPECT_STREQ(d->name(25), "EAN 128");
    EXPECT_STREQ(d->name(23), "UPC A");
    EXPECT_STREQ(d->name(26), "Codabar");
    EXPECT_STREQ(d->name(20), "Interleaved 2 of 5");

    // The decoder's own defaults leave Codabar off; the frame path switches it on.
    LinearDecodeOptions defaults{};
    defaults.tag = kLinearOptionsTag;
    ASSERT_EQ(d->defaultOptions(&defaults), 0);
    EXPECT_EQ(defaults.codabar, 0);
    GreyPicture codabar = testing::ZintLinear(BARCODE_CODABAR, "C2026D", 60);
    GreyPicture frame = testing::Frame(640, 480);
    testing::DrawSymbol(frame, codabar, 320, 240, 3, 0);
    EXPECT_EQ(Decode(frame, nullptr).code, kLinearNothing);
    EXPECT_EQ(Decode(frame, &kAllOn).text, "2026");

    // Code 39 with its check character: zint adds it, the decoder drops it after checking.
    GreyPicture code39 = testing::ZintLinear(BARCODE_CODE39, "AB1", 60, 1);
    frame = testing::Frame(640, 480);
    testing::DrawSymbol(frame, code39, 320, 240, 3, 0);
    LinearDecodeOptions checked = kAllOn;
    checked.code39CheckCharacter = 1;
    EXPECT_EQ(Decode(frame, &checked).text, "AB1");
    EXPECT_EQ(Decode(frame, &kAllOn).text, "AB1M");  // the check (10 + 11 + 1 = 22) kept
}

TEST(LinearDecoder, ShortInterleavedNeedsItsQuietZones)
{
    // Four digits read with quiet zones on both sides, not against the frame's edge nor with a
    // mark just beyond the stop, while eight digits still read from the frame's first columns.
    // Two digits never pair: the stop lies within two character widths of the start.
    struct Case {
        const char* data;
        double left;  // pixels between the frame's edge and the first bar; < 0: centred
        bool mark;    // a dark block nine modules beyond the stop
        const char* text;
    };
    for (Case c :
         {Case{"9004", -1, false, "9004"}, Case{"9004", 2, false, ""}, Case{"9004", -1, true, ""},
          Case{"12345678", 2, false, "12345678"}, Case{"42", -1, false, ""}}) {
        GreyPicture modules = testing::ZintLinear(BARCODE_C25INTER, c.data, 50);
        GreyPicture frame = testing::Frame(640, 480);
        const double module = 3;
        const double half = modules.width * module / 2;
        const double centre = c.left < 0 ? 320 : c.left + half;
        testing::DrawSymbol(frame, modules, centre, 240, module, 0);
        if (c.mark)
            for (int y = 150; y < 330; ++y)
                for (int x = 0; x < 12; ++x)
                    frame.pixels[size_t(y) * 640 + size_t(centre + half + 9 * module) + size_t(x)] =
                        30;
        const Reading r = Decode(frame, &kAllOn);
        EXPECT_EQ(r.text, c.text) << c.data << " at " << c.left << (c.mark ? " marked" : "");
    }
}

TEST(LinearDecoder, LongestTextOfTheFrameWins)
{
    // Two symbols above one another: whichever is read first, the longer text is the result,
    // and a pair of a fixed-length symbology that cannot be longer than the best is passed over.
    struct Placed {
        int zint;
        const char* data;
        double centreY;
    };
    struct Case {
        Placed first, second;
        const char* text;
    };
    const Case cases[] = {
        {{BARCODE_EANX, "9638507", 240}, {BARCODE_EANX, "590123412345", 100}, "5901234123457"},
        {{BARCODE_EANX, "590123412345", 240}, {BARCODE_EANX, "9638507", 380}, "5901234123457"},
        {{BARCODE_UPCE, "0123456", 240}, {BARCODE_EANX, "590123412345", 380}, "5901234123457"},
        {{BARCODE_EANX, "590123412345", 240},
         {BARCODE_CODE128, "ABCDEFGHIJKL", 100},
         "]C0ABCDEFGHIJKL"},
    };
    for (const Case& c : cases) {
        GreyPicture frame = testing::Frame(640, 480);
        for (const Placed& p : {c.first, c.second})
            testing::DrawSymbol(frame, testing::ZintLinear(p.zint, p.data, 30), 320, p.centreY, 2.5,
                                0);
        EXPECT_EQ(Decode(frame, &kAllOn).text, c.text) << c.first.data << " + " << c.second.data;
    }
}

TEST(LinearDecoder, GlareOnABarGivesNoOtherDigits)
{
    // A label on a bottle whose glare band turns the right half of a wide bar grey: every path
    // then measures the space beside it wide and the pattern of "12" as "17". The symbol has no
    // check digit, so the pair's edge distances must refuse it; the same label without glare reads.
    GreyPicture modules = testing::ZintLinear(BARCODE_C25INTER, "309030120107", 50);
    const testing::SymbolPlace place{348.8, 253.4, 2.64};
    for (bool glare : {false, true}) {
        GreyPicture frame = testing::Frame(640, 480);
        testing::DrawSymbol(frame, modules, place.centreX, place.centreY, 3.4, place.degrees);
        testing::CurvedWithGlare(frame, place, 390.9, 38.15, glare ? 11.4 : 0.01);
        const Reading r = Decode(frame, &kAllOn);
        EXPECT_EQ(r.text, glare ? "" : "309030120107") << (glare ? "glare" : "no glare");
    }
}

TEST(LinearDecoder, LowContrastReadsWhereBareLinesOutnumberTheBars)
{
    // A symbol at 40 to 70 grey levels on a surface whose rows alternate by 3 levels (a camera's
    // line noise): every bare column is cut into hundreds of elements, far more than the bars
    // give a row, so the test lines point the scan along the bars. Those columns span less than
    // the frame's least range and the scan would skip them; counted on the lines it takes, the
    // direction is across the bars, and the symbol is read that way.
    for (const SymbolCase& c : kSymbols) {
        const std::string label = c.label;
        if (label != "ean8" && label != "upce" && label != "ean13")
            continue;
        GreyPicture modules = testing::ZintLinear(c.zint, c.data, 50);
        for (int contrast : {40, 70}) {
            GreyPicture frame = testing::Frame(640, 480);
            testing::DrawSymbol(frame, modules, 320, 240, 3, 2);
            testing::QrPicture picture{frame.width, frame.height, frame.pixels};
            testing::LowContrast(picture, contrast);
            for (int y = 1; y < 480; y += 2)
                for (int x = 0; x < 640; ++x)
                    picture.pixels[size_t(y) * 640 + size_t(x)] += 3;
            frame.pixels = picture.pixels;
            const common::GreyRegion region{frame.pixels.data(), 640, 480, 640};
            const int32_t least = linear::LeastProfileRange(region);
            int32_t ranged = -1;
            EXPECT_EQ(linear::BarcodeOrientation(region, least, &ranged), 90) << label;
            EXPECT_EQ(ranged, 0) << label << " at " << contrast;
            EXPECT_EQ(Decode(frame, &kAllOn).text, c.text) << label << " at " << contrast;
        }
    }
}

TEST(LinearDecoder, APathVotesWholeBeforeItsLeadersAreTrusted)
{
    // Code 39 rows that read differently, three pixels a module, scanned by paths three rows
    // apart: six paths read "?85" ("?" unreadable), three "015", two "0L5", then "015" on. The
    // twelfth path settles the first character with its "0" while the "8" leads the second
    // 6 to 3; its own "1" then makes it 6 to 4, which no longer trusts the "8". The sweep reads
    // on until "1" leads twice over.
    auto runs = [](const char* data, bool garbled) {
        const GreyPicture modules = testing::ZintLinear(BARCODE_CODE39, data, 1);
        std::vector<int> out{1};
        for (int x = 1; x < modules.width; ++x) {
            if (modules.pixels[size_t(x)] == modules.pixels[size_t(x) - 1])
                ++out.back();
            else
                out.push_back(1);
        }
        if (garbled) {
            // The first data character keeps one wide element; the gap after it takes the rest.
            out[13] = out[14] = 1;
            out[19] += 2;
        }
        return out;
    };
    const std::vector<int> bands[] = {runs("085", true), runs("015", false), runs("0L5", false)};
    GreyPicture frame = testing::Frame(640, 480);
    for (int y = 120; y < 360; ++y) {
        const std::vector<int>& row = bands[y < 176 ? 0 : y < 185 ? 1 : y < 191 ? 2 : 1];
        int x = 100;
        for (size_t i = 0; i < row.size(); ++i) {
            for (int k = 0; k < 3 * row[i]; ++k, ++x)
                if (i % 2 == 0)
                    frame.pixels[size_t(y) * 640 + size_t(x)] = 0;
        }
    }
    EXPECT_EQ(Decode(frame, &kAllOn).text, "015");
}

// Sharp symbols at less than two pixels a module: whole-pixel widths cannot tell one module from
// two, so the decoder reads such frames again stretched along the scan lines.
TEST(LinearDecoder, ThinModulesAreReadStretched)
{
    for (const SymbolCase& c : kSymbols) {
        const std::string label = c.label;
        if (label == "ean13" || label == "ean8" || label == "codabar" || label == "code93")
            continue;  // not yet below 1.75 px a module (scanner/README.md)
        GreyPicture modules = testing::ZintLinear(c.zint, c.data, 50);
        for (double module : {1.25, 1.5, 1.75})
            for (double angle : {0.0, 3.0}) {
                GreyPicture frame = testing::Frame(640, 480);
                testing::DrawSymbol(frame, modules, 320, 240, module, angle);
                const Reading r = Decode(frame, &kAllOn);
                EXPECT_EQ(r.text, c.text) << label << " at " << module << " px, " << angle;
            }
    }
}

}  // namespace
}  // namespace marlox::kestrin
