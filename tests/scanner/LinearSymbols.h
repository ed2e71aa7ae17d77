// 1-D symbols made with zint and grey frames drawn from them, for the 1-D tests and benchmark.
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <string>

namespace marlox::kestrin::testing {

// The modules of a zint 1-D symbol (zint's symbology number, e.g. BARCODE_CODE128) holding
// `data`: one pixel per module, `height` rows, 0 dark, 255 light, no quiet zone and no text.
// `option2` is zint's option_2 (check characters); `readable`, when given, receives zint's
// human-readable text (EAN/UPC with their check digits). Throws std::runtime_error when zint
// refuses.
GreyPicture ZintLinear(int symbology, const std::string& data, int height = 40, int option2 = 0,
                       std::string* readable = nullptr);

// A zint 1-D symbol holding `data` as it is printed on a label: two pixels a module, `height`
// modules tall, with zint's quiet zones and its human-readable text below the bars (zint's own
// font). `readable`, when given, receives that text. Throws std::runtime_error when zint refuses.
GreyPicture ZintLabel(int symbology, const std::string& data, int height,
                      std::string* readable = nullptr);

// `top` above `bottom` with `gap` light rows between them, left aligned, light around the
// narrower one.
GreyPicture Stack(const GreyPicture& top, const GreyPicture& bottom, int gap);

// A 640 x 480 frame of dark stripes `period` pixels apart (a `duty` share of each dark) turned by
// `degrees`, 4 x 4 supersampled: a fine texture without a symbol.
GreyPicture Stripes(double period, double degrees, double duty);

// Where a symbol was drawn: its centre and its turn clockwise in degrees.
struct SymbolPlace {
    double centreX = 0, centreY = 0, degrees = 0;
};
// A label on a bottle: the symbol drawn at `place` wrapped round a cylinder of `radius` pixels
// whose axis runs along its bars, darker toward the cylinder's sides, with a band of glare
// `glareWidth` pixels wide along the bars at `glare` pixels from the centre, washing out most of
// their contrast.
void CurvedWithGlare(GreyPicture& frame, const SymbolPlace& place, double radius, double glare,
                     double glareWidth);
// A crinkled wrapper: the bars of a symbol turned by `degrees` bent sideways by up to about
// `amplitude` pixels by folds across them, each fold shaded; the same `seed` gives the same folds.
void Crinkle(GreyPicture& frame, double degrees, double amplitude, uint32_t seed);

// The picture turned clockwise by `quarters` quarter turns, pixel for pixel.
GreyPicture Turned(const GreyPicture& picture, int quarters);
// The picture resampled to `width` x `height`, each new pixel the mean of the old pixels' areas it
// covers (a camera's view of the print at another resolution).
GreyPicture Resized(const GreyPicture& picture, int width, int height);
// A Gaussian blur of `sigma` pixels (defocus), the picture's edge pixels repeated beyond it.
void GaussianBlur(GreyPicture& picture, double sigma);
// Squeezes the levels into `low`..`high` and blends a round highlight of `strength` (0..1 of the
// way to white) at the centre, falling off over `radius` pixels: a glossy label under a lamp.
void Highlight(GreyPicture& picture, int low, int high, double strength, double radius);

// Kinds of Texture.
inline constexpr int kTextureKinds = 5;
// A 640 x 480 frame of a surface without a symbol, of kind 0 to kTextureKinds - 1: wood grain,
// woven cloth, random bars and spaces of one to four units, stripes broken into short pieces,
// and coarse blotches; the same `seed` gives the same frame.
GreyPicture Texture(int kind, uint32_t seed);

}  // namespace marlox::kestrin::testing
