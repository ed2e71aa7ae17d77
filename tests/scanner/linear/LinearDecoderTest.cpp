// The 1-D decoder on zint symbols drawn into camera-sized frames.
#include "../LinearSymbols.h"
#include "scanner/decode/DecoderApi.h"

#include <gtest/gtest.h>
#include <zint.h>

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

}  // namespace
}  // namespace marlox::kestrin
