/*
 * Renders, combines and degrades 8-bit greyscale test pictures for a linear barcode scanner.
 * Pictures are row-major buffers of width times height bytes, where 255 is white. Symbols come
 * from zint through EncodeZint, and synthetic stripes and background textures are drawn on a frame
 * from Frame(640, 480). Generators return new pictures, while the distortions change a frame in
 * place, so a caller draws first and then applies warps, shading, blur and glare in turn. Each
 * random distortion seeds its own mt19937, so a given seed always yields the same picture.
 */
#include "LinearSymbols.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace marlox::kestrin::testing {

// option2 goes to zint's option_2, whose meaning depends on the symbology. DATA_MODE has zint
// encode the bytes as given, and show_hrt 0 leaves out the human-readable text, so the picture
// holds bars only.
GreyPicture ZintLinear(int symbology, const std::string& data, int height, int option2,
                       std::string* readable)
{
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = symbology;
    symbol->input_mode = DATA_MODE;
    symbol->option_2 = option2;
    symbol->height = static_cast<float>(height);
    symbol->show_hrt = 0;
    symbol->scale = 0.5f;  // one pixel per module
    return EncodeZint(symbol, data, readable);
}

// Differs from ZintLinear only in printing the human-readable text and in using twice the scale;
// it passes no option_2.
GreyPicture ZintLabel(int symbology, const std::string& data, int height, std::string* readable)
{
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = symbology;
    symbol->input_mode = DATA_MODE;
    symbol->height = static_cast<float>(height);
    symbol->show_hrt = 1;
    symbol->scale = 1;  // two pixels a module, the least scale at which zint prints legible text
    return EncodeZint(symbol, data, readable);
}

GreyPicture Stack(const GreyPicture& top, const GreyPicture& bottom, int gap)
{
    // The narrower part is left-aligned and the rest is white, as are the gap rows. For example, a
    // 100x40 top over an 80x30 bottom with gap 5 gives 100x75, with the bottom in columns 0 to 79
    // of rows 45 to 74.
    GreyPicture out{std::max(top.width, bottom.width), top.height + gap + bottom.height, {}};
    out.pixels.assign(size_t(out.width) * out.height, 255);
    auto place = [&](const GreyPicture& part, int y0) {
        for (int y = 0; y < part.height; ++y)
            std::copy_n(part.pixels.begin() + ptrdiff_t(y) * part.width, part.width,
                        out.pixels.begin() + ptrdiff_t(y0 + y) * out.width);
    };
    place(top, 0);
    place(bottom, top.height + gap);
    return out;
}

// Each pixel is sampled on a 4x4 grid so that stripe edges at any angle are antialiased, and its
// grey runs from 210 with no dark samples to 40 with all 16 dark; for example, 8 dark samples give
// 210 - 1360/16 = 125.
GreyPicture Stripes(double period, double degrees, double duty)
{
    GreyPicture frame = Frame(640, 480);
    const double turn = degrees * 3.14159265358979 / 180;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            int dark = 0;
            for (int k = 0; k < 16; ++k) {
                // The offsets (k % 4 + 0.5) / 4 are 0.125, 0.375, 0.625 and 0.875, the centres of
                // the four sub-cells.
                const double u = (x + (k % 4 + 0.5) / 4) * std::cos(turn) +
                                 (y + (k / 4 + 0.5) / 4) * std::sin(turn);
                // The fractional part of u / period is the phase within one stripe period, so duty
                // 0.3 makes the first 30% of each period dark.
                dark += u / period - std::floor(u / period) < duty ? 1 : 0;
            }
            frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] =
                static_cast<uint8_t>(210 - dark * 170 / 16);
        }
    return frame;
}

namespace {

// The frame resampled (bilinear) through `source`, which gives for each frame pixel the point
// of the old frame it shows; points outside it are white.
template <typename Source>
void Warp(GreyPicture& frame, Source source)
{
    // The result goes to a separate buffer because source points are read from the unchanged old
    // pixels.
    std::vector<uint8_t> out(frame.pixels.size());
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const auto [sx, sy] = source(double(x), double(y));
            // Bilinear weights: sx = 10.25 gives x0 = 10 and fx = 0.25, which mixes 75% of column
            // 10 with 25% of column 11.
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            auto at = [&](int xx, int yy) {
                if (xx < 0 || yy < 0 || xx >= frame.width || yy >= frame.height)
                    return 255.0;
                return double(frame.pixels[size_t(yy) * size_t(frame.width) + size_t(xx)]);
            };
            const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                             (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
            out[size_t(y) * size_t(frame.width) + size_t(x)] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    frame.pixels = std::move(out);
}

}  // namespace

// Models a symbol printed on a cylinder of the given radius whose axis runs across direction
// degrees through the place centre. t is the distance from the centre along that direction.
void CurvedWithGlare(GreyPicture& frame, const SymbolPlace& place, double radius, double glare,
                     double glareWidth)
{
    const double cx = place.centreX, cy = place.centreY, degrees = place.degrees;
    const double turn = degrees * 3.14159265358979 / 180;
    const double ux = std::cos(turn), uy = std::sin(turn);
    Warp(frame, [&](double x, double y) {
        // A pixel at projected distance t shows the print at arc length radius * asin(t / radius);
        // with radius 100 and t = 50, it samples 52.36, so content crowds toward the edges. The
        // clamp keeps asin finite, and every pixel beyond the radius samples the same arc length.
        const double t = (x - cx) * ux + (y - cy) * uy;
        const double ratio = std::clamp(t / radius, -0.999, 0.999);
        const double printed = radius * std::asin(ratio);
        return std::pair{x + (printed - t) * ux, y + (printed - t) * uy};
    });
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const double t = (x - cx) * ux + (y - cy) * uy;
            const double ratio = std::min(std::abs(t) / radius, 1.0);
            double v = frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)];
            // Shading falls from 1 at the axis to 0.55 where |t| reaches the radius.
            v *= 0.55 + 0.45 * std::sqrt(1 - ratio * ratio);
            // The glare band is centred at t = glare and reaches glareWidth to either side. At its
            // centre it closes 80% of the gap to white, so v = 100 becomes 224, and the effect
            // falls quadratically to nothing at the band edges.
            const double d = (t - glare) / glareWidth;
            if (std::abs(d) < 1)
                v += (255 - v) * 0.8 * (1 - d * d);
            frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] =
                uint8_t(std::clamp(v, 0.0, 255.0));
        }
}

void Crinkle(GreyPicture& frame, double degrees, double amplitude, uint32_t seed)
{
    // Three folds, each with a wavelength of 25 to 75 pixels, a random phase and a weight of 0.4
    // to 1.0, so bend stays within about ±1.5.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double turn = degrees * 3.14159265358979 / 180;
    const double ux = std::cos(turn), uy = std::sin(turn);
    struct Fold {
        double wavelength, phase, weight;
    };
    std::vector<Fold> folds;
    for (int i = 0; i < 3; ++i)
        folds.push_back({25 + 50 * unit(random), 6.28 * unit(random), 0.4 + 0.6 * unit(random)});
    auto bend = [&](double along) {
        double sum = 0;
        for (const Fold& f : folds)
            sum += f.weight * std::sin(along / f.wavelength * 6.283 + f.phase);
        return sum / 2;
    };
    Warp(frame, [&](double x, double y) {
        // along runs perpendicular to direction degrees, and the shift is applied along that
        // direction, so each bar is pushed sideways by an amount that changes along its length.
        const double along = -(x * uy) + y * ux;  // position along the bars
        const double shift = amplitude * bend(along);
        return std::pair{x + shift * ux, y + shift * uy};
    });
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const double along = -(x * uy) + y * ux;
            uint8_t& p = frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)];
            // Brightness follows the same bend, scaled by 0.85 + 0.15 * bend, so the folds also
            // show as light and dark creases.
            p = uint8_t(std::clamp(p * (0.85 + 0.15 * bend(along)), 0.0, 255.0));
        }
}

GreyPicture Texture(int kind, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    // Every random value is drawn before the pixel loop, whatever the kind, so a seed fixes the
    // orientation, period and widths regardless of kind. Output is 128 ± 90, from 38 to 218.
    GreyPicture frame = Frame(640, 480);
    const double turn = unit(random) * 3.14159265358979;
    const double c = std::cos(turn), s = std::sin(turn);
    const double period = 2 + 6 * unit(random);
    const double unitWidth = 1 + 2 * unit(random);
    // Random bar and space widths for kind 2, and a phase per piece for kind 3.
    std::vector<double> edges{0};
    // Successive run widths are 1 to 4 times unitWidth, which is barcode-like, and the runs
    // continue until they pass 1200.
    while (edges.back() < 1200)
        edges.push_back(edges.back() + unitWidth * (1 + std::floor(4 * unit(random))));
    std::vector<double> phases(64);
    for (double& phase : phases)
        phase = 6.283 * unit(random);
    const int cell = 6 + int(10 * unit(random));
    std::vector<double> blotches(size_t(640 / cell + 2) * size_t(480 / cell + 2));
    for (double& b : blotches)
        b = unit(random) * 2 - 1;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            // The offset of 700 keeps along at 61 or more within the 640x480 frame, so along falls
            // inside the edges that start at 0.
            const double along = x * c + y * s + 700, across = -x * s + y * c + 700;
            double v = 0;
            switch (kind) {
            case 0:
                v = std::sin(along / period * 6.283 + 3 * std::sin(across / 37));
                break;
            case 1:
                v = std::sin(x / period * 6.283) * std::sin(y / (1.3 * period) * 6.283);
                break;
            case 2: {
                const auto at = std::upper_bound(edges.begin(), edges.end(), along);
                // The parity of the run index picks bar or space; with edges {0, 2, 5}, along = 3
                // gives index 2, which is even, so v = 1.
                v = (at - edges.begin()) % 2 == 0 ? 1 : -1;
                break;
            }
            case 3:
                v = std::sin(along / period * 6.283 +
                             phases[size_t(std::floor(across / 8) + 1000) % phases.size()]);
                break;
            default:
                // The blotches form a grid of cell-sized squares with one random level each; the
                // grid has two spare cells in each dimension.
                v = blotches[size_t(y / cell) * size_t(640 / cell + 2) + size_t(x / cell)];
                break;
            }
            frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] =
                static_cast<uint8_t>(std::clamp(128 + 90 * v, 0.0, 255.0));
        }
    return frame;
}

GreyPicture Turned(const GreyPicture& picture, int quarters)
{
    GreyPicture out = picture;
    // Quarter turns are reduced to 0 to 3, so -1 becomes 3, three clockwise turns.
    for (int q = 0; q < (quarters % 4 + 4) % 4; ++q) {
        GreyPicture next{out.height, out.width, std::vector<uint8_t>(out.pixels.size())};
        // Clockwise: the source's bottom-left pixel comes to the top left.
        for (int y = 0; y < next.height; ++y)
            for (int x = 0; x < next.width; ++x)
                next.pixels[size_t(y) * next.width + x] =
                    out.pixels[size_t(out.height - 1 - x) * out.width + y];
        out = std::move(next);
    }
    return out;
}

// Area averaging: each output pixel weights every source pixel by how much of it the output
// pixel's footprint covers. Shrinking width 4 to 3 gives sx = 4/3, so output 0 takes source 0 with
// weight 1 and source 1 with weight 1/3.
GreyPicture Resized(const GreyPicture& picture, int width, int height)
{
    GreyPicture out{width, height, std::vector<uint8_t>(size_t(width) * height)};
    const double sx = double(picture.width) / width, sy = double(picture.height) / height;
    // The share of the source span [a, a + 1) that [from, to) covers.
    auto cover = [](double from, double to, int a) {
        return std::max(0.0, std::min(to, a + 1.0) - std::max(from, double(a)));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
            double sum = 0, area = 0;
            for (int v = int(y0); v < std::min(picture.height, int(std::ceil(y1))); ++v)
                for (int u = int(x0); u < std::min(picture.width, int(std::ceil(x1))); ++u) {
                    const double a = cover(x0, x1, u) * cover(y0, y1, v);
                    sum += a * picture.pixels[size_t(v) * picture.width + u];
                    area += a;
                }
            out.pixels[size_t(y) * width + x] = uint8_t(std::lround(sum / area));
        }
    return out;
}

void GaussianBlur(GreyPicture& picture, double sigma)
{
    // The kernel spans 3 sigma each side, so sigma 1 gives 7 taps, and it is normalised by total
    // rather than in place.
    const int reach = int(std::ceil(3 * sigma));
    std::vector<double> kernel;
    double total = 0;
    for (int k = -reach; k <= reach; ++k) {
        kernel.push_back(std::exp(-k * k / (2 * sigma * sigma)));
        total += kernel.back();
    }
    std::vector<uint8_t> out(picture.pixels.size());
    for (int pass = 0; pass < 2; ++pass) {
        // The blur is separable, horizontal then vertical, and out-of-range neighbours repeat the
        // edge pixel. Values are rounded to 8 bits between the two passes.
        const bool across = pass == 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                double sum = 0;
                for (int k = -reach; k <= reach; ++k) {
                    const int u = across ? std::clamp(x + k, 0, picture.width - 1) : x;
                    const int v = across ? y : std::clamp(y + k, 0, picture.height - 1);
                    sum +=
                        kernel[size_t(k + reach)] * picture.pixels[size_t(v) * picture.width + u];
                }
                out[size_t(y) * picture.width + x] = uint8_t(std::lround(sum / total));
            }
        // The swap makes this pass's result the next pass's input, and after the second pass it
        // leaves the final result in picture.
        picture.pixels.swap(out);
    }
}

void Highlight(GreyPicture& picture, int low, int high, double strength, double radius)
{
    const double cx = picture.width / 2.0, cy = picture.height / 2.0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            uint8_t& p = picture.pixels[size_t(y) * picture.width + x];
            // Contrast is first remapped linearly into [low, high]; for example, low 40 and high
            // 200 turn 255 into 200.
            const double level = low + (high - low) * p / 255.0;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
            // The glare is a Gaussian spot at the picture centre whose size is set by radius. It
            // pulls the level toward white by strength at the centre, so with strength 1 the
            // centre becomes 255.
            const double glare = strength * std::exp(-d * d);
            p = uint8_t(std::lround(level + (255 - level) * glare));
        }
}

}  // namespace marlox::kestrin::testing
