/*
 * Builds QR and other square module grids with zint or libqrencode, draws them into grey frames,
 * and spoils those frames the way a camera would. ZintQr and QrencodeQr give a QrModules grid;
 * DrawQr maps each frame pixel back through a perspective fit onto that grid and blends 4 x 4
 * samples into what the frame already holds. BoxBlur, AddNoise, UnevenLight, LowContrast and
 * Clutter then change the pixels in place. PhotographCard chains these steps into one scene,
 * drawing every random value from the caller's generator in a fixed order, so the same seed gives
 * the same picture.
 */
#include "QrSymbols.h"

#include "scanner/decode/common/LinearSolver.h"

#include <qrencode.h>
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace marlox::kestrin::testing {

QrModules ZintSquareSymbol(int symbology, const ZintQrRequest& request)
{
    // The unique_ptr frees the zint symbol on the throw paths below as well as on return.
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(),
                                                                    ZBarcode_Delete);
    symbol->symbology = symbology;
    symbol->input_mode = request.gs1 ? GS1_MODE : request.utf8 ? UNICODE_MODE : DATA_MODE;
    symbol->option_1 = request.level;
    symbol->option_2 = request.version;
    if (request.mask >= 0)
        symbol->option_3 = (request.mask + 1) << 8;
    symbol->eci = request.eci;
    symbol->scale = 0.5f;  // one pixel per module
    symbol->whitespace_width = 0;
    symbol->whitespace_height = 0;
    if (request.appendCount > 0) {
        symbol->structapp.index = request.appendIndex;
        symbol->structapp.count = request.appendCount;
    }
    int rc = ZBarcode_Encode_and_Buffer(symbol.get(),
                                        reinterpret_cast<const unsigned char*>(request.data.data()),
                                        static_cast<int>(request.data.size()), 0);
    if (rc >= ZINT_ERROR)
        throw std::runtime_error(std::string("zint: ") + symbol->errtxt);
    // The bitmap holds the symbol alone, one pixel per module.
    QrModules out;
    out.size = symbol->bitmap_width;
    if (symbol->bitmap_height != out.size)
        throw std::runtime_error("zint: the bitmap is not square");
    out.modules.resize(size_t(out.size) * out.size);
    for (size_t i = 0; i < out.modules.size(); ++i)
        out.modules[i] = symbol->bitmap[3 * i] < 128 ? 1 : 0;
    return out;
}

QrModules ZintQr(const ZintQrRequest& request)
{
    return ZintSquareSymbol(BARCODE_QRCODE, request);
}

QrModules QrencodeQr(const std::string& data, int version, int level, bool eightBit)
{
    auto ecLevel = static_cast<QRecLevel>(level);
    // In 8-bit mode the bytes go in with their length, so zero bytes are kept; otherwise the C
    // string is used, case sensitive, with QR_MODE_8 as the hint.
    QRcode* code = eightBit ? QRcode_encodeData(static_cast<int>(data.size()),
                                                reinterpret_cast<const unsigned char*>(data.data()),
                                                version, ecLevel)
                            : QRcode_encodeString(data.c_str(), version, ecLevel, QR_MODE_8, 1);
    if (code == nullptr)
        throw std::runtime_error("libqrencode refused the data");
    QrModules out;
    out.size = code->width;
    out.modules.resize(size_t(out.size) * out.size);
    for (size_t i = 0; i < out.modules.size(); ++i)
        out.modules[i] = code->data[i] & 1;
    // The grid has been copied out, so the libqrencode result can be freed here.
    QRcode_free(code);
    return out;
}

QrPicture BlankFrame(int width, int height, uint8_t level)
{
    return {width, height, std::vector<uint8_t>(size_t(width) * height, level)};
}

void DrawQr(QrPicture& frame, const QrModules& symbol, const QrDrawing& d)
{
    const double n = symbol.size;
    // The side in modules, quiet zone included on both sides: 21 modules with quiet zone 4 give
    // 29, and at 4 pixels a module `half` is 58 pixels.
    const double extent = n + 2.0 * std::max(d.quietZone, 0);
    const double half = extent * d.moduleSize / 2;
    const double radians = d.angle * M_PI / 180;
    const double c = std::cos(radians), s = std::sin(radians);
    const uint8_t darkLevel = d.inverted ? d.light : d.dark;
    const uint8_t lightLevel = d.inverted ? d.dark : d.light;
    // The drawn square (symbol and quiet zone) lands on a quadrilateral: rotated, and with its
    // lower edge shortened by the tilt as a plane leaning away from the camera. Frame points map
    // back to module coordinates (u, v) through the projective mapping between the two.
    const double q = std::max(d.quietZone, 0);
    marlox::kestrin::common::PointF corners[4] = {
        {-half, -half}, {half, -half}, {half, half}, {-half, half}};
    // Only the two lower corners are pulled in, so tilt 0.2 makes the lower edge 80% as wide as
    // the upper one.
    corners[2].x *= 1 - d.tilt;
    corners[3].x *= 1 - d.tilt;
    for (auto& p : corners) {
        double x = c * p.x - s * p.y, y = s * p.x + c * p.y;
        p = {d.centreX + x, d.centreY + y};
    }
    const marlox::kestrin::common::PointF square[4] = {
        {-q, -q}, {n + q, -q}, {n + q, n + q}, {-q, n + q}};
    marlox::kestrin::common::PerspectiveTransform back;
    // A nonzero result means no mapping could be fitted, as when tilt 1 folds both lower corners
    // onto one point.
    if (marlox::kestrin::common::FitPerspective(square, corners, back) != 0)
        throw std::runtime_error("DrawQr: degenerate drawing");
    auto toModule = [&](double x, double y, double& u, double& v) {
        marlox::kestrin::common::PointF m = back.Map(x, y);
        // Mirroring flips the columns after the mapping, so the outline drawn is the same and only
        // the modules swap sides.
        u = d.mirrored ? n - m.x : m.x;
        v = m.y;
    };
    auto darkAt = [&](double u, double v) -> int {
        // -1 outside the drawn area, else 1 dark, 0 light.
        if (u < -q || v < -q || u >= n + q || v >= n + q)
            return -1;
        int column = int(std::floor(u)), row = int(std::floor(v));
        if (column < 0 || row < 0 || column >= symbol.size || row >= symbol.size)
            return 0;
        return symbol.at(row, column) ? 1 : 0;
    };
    // 1.5 times the half side is more than the half diagonal (about 1.414 times), so the rotated
    // square fits inside this box; the bounds are then clamped to the frame.
    const double reach = half * 1.5 + 2;
    int x0 = std::max(0, int(d.centreX - reach)),
        x1 = std::min(frame.width - 1, int(d.centreX + reach));
    int y0 = std::max(0, int(d.centreY - reach)),
        y1 = std::min(frame.height - 1, int(d.centreY + reach));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            int inside = 0, dark = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    double u, v;
                    toModule(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4, u, v);
                    int m = darkAt(u, v);
                    if (m < 0)
                        continue;
                    ++inside;
                    dark += m;
                }
            }
            if (inside == 0)
                continue;
            uint8_t& pixel = frame.pixels[size_t(y) * frame.width + x];
            double covered = inside / 16.0;
            double level = (dark * darkLevel + (inside - dark) * lightLevel) / double(inside);
            // Partly covered pixels are blended with the frame beneath them: 8 of 16 samples
            // inside, all light 235, over a table of 40 gives 0.5 * 235 + 0.5 * 40 = 137.5,
            // rounded to 138.
            pixel = uint8_t(std::lround(covered * level + (1 - covered) * pixel));
        }
    }
}

void BoxBlur(QrPicture& frame, int radius)
{
    if (radius <= 0)
        return;
    std::vector<uint8_t> out(frame.pixels.size());
    // A separable blur: the first pass averages along rows into `out`, and the swap makes the
    // second pass average that result along columns. After two swaps the result is back in
    // frame.pixels.
    for (int pass = 0; pass < 2; ++pass) {
        bool horizontal = pass == 0;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                int sum = 0, count = 0;
                for (int k = -radius; k <= radius; ++k) {
                    int xx = horizontal ? x + k : x, yy = horizontal ? y : y + k;
                    // Near the border only the neighbours inside the frame are averaged. count is
                    // never zero, because k = 0 is always in range.
                    if (xx < 0 || yy < 0 || xx >= frame.width || yy >= frame.height)
                        continue;
                    sum += frame.pixels[size_t(yy) * frame.width + xx];
                    ++count;
                }
                out[size_t(y) * frame.width + x] = uint8_t(sum / count);
            }
        }
        frame.pixels.swap(out);
    }
}

void AddNoise(QrPicture& frame, double sigma, std::mt19937& random)
{
    std::normal_distribution<double> noise(0, sigma);
    for (uint8_t& p : frame.pixels)
        p = uint8_t(std::clamp(p + noise(random), 0.0, 255.0));
}

void UnevenLight(QrPicture& frame, double low)
{
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // The gain is `low` at the top left and rises toward 1 at the bottom right, with x
            // weighted 0.7 and y 0.3.
            double gain =
                low + (1 - low) * (double(x) / frame.width * 0.7 + double(y) / frame.height * 0.3);
            uint8_t& p = frame.pixels[size_t(y) * frame.width + x];
            p = uint8_t(std::clamp(p * gain, 0.0, 255.0));
        }
    }
}

void LowContrast(QrPicture& frame, int range)
{
    for (uint8_t& p : frame.pixels)
        p = uint8_t(128 - range / 2 + p * range / 255);
}

void Clutter(QrPicture& frame, std::mt19937& random)
{
    std::uniform_int_distribution<int> xs(0, frame.width - 1), ys(0, frame.height - 1);
    std::uniform_int_distribution<int> sizes(2, 40), levels(0, 255), shape(0, 2);
    // 120 rectangles, 2 to 40 pixels a side, clipped at the right and bottom edges: kind 0 is
    // solid, kind 1 is a checker of 3 x 5 pixel cells, and kind 2 is one row lit in every four.
    for (int i = 0; i < 120; ++i) {
        int x = xs(random), y = ys(random), w = sizes(random), h = sizes(random);
        uint8_t level = uint8_t(levels(random));
        int kind = shape(random);
        for (int yy = y; yy < std::min(frame.height, y + h); ++yy) {
            for (int xx = x; xx < std::min(frame.width, x + w); ++xx) {
                bool on = kind == 0 || (kind == 1 && ((xx - x) / 3 + (yy - y) / 5) % 2 == 0) ||
                          (kind == 2 && (yy - y) % 4 < 1);
                if (on)
                    frame.pixels[size_t(yy) * frame.width + xx] = level;
            }
        }
    }
}

QrPicture PhotographCard(const QrModules& symbol, const CardPhoto& photo, std::mt19937& random)
{
    constexpr double kTurn = 2 * M_PI;
    std::uniform_real_distribution<double> unit(0, 1);
    // The table: its level swung by grain of a few random directions and lengths.
    QrPicture flat = BlankFrame(640, 480, photo.table);
    struct Swing {
        double kx, ky, phase;
    };
    std::vector<Swing> grain;
    for (int i = 0; i < 6; ++i) {
        // Six sine waves with wavelengths of 6 to 36 pixels in random directions. Their sum stays
        // within -6..6, so after dividing by 3 the table moves at most 2 * grain from its level.
        const double turn = M_PI * unit(random), length = 6 + 30 * unit(random);
        grain.push_back({std::cos(turn) * kTurn / length, std::sin(turn) * kTurn / length,
                         kTurn * unit(random)});
    }
    for (int y = 0; y < flat.height; ++y)
        for (int x = 0; x < flat.width; ++x) {
            double swing = 0;
            for (const Swing& g : grain)
                swing += std::sin(g.kx * x + g.ky * y + g.phase);
            flat.pixels[size_t(y) * flat.width + x] =
                uint8_t(std::clamp(photo.table + photo.grain * swing / 3, 0.0, 255.0));
        }
    // The symbol is drawn onto the flat table first; the warp below then bends card and table
    // together.
    DrawQr(flat, symbol, photo.drawing);
    // Waves of two directions with random phases; each moves the print across its crests, so
    // straight rows and columns of modules bow.
    const double phase[3] = {kTurn * unit(random), kTurn * unit(random), kTurn * unit(random)};
    const double k = kTurn / photo.waveLength;
    const auto shift = [&](double x, double y) {
        const double dx = photo.wave * (0.6 * std::sin(k * y + phase[0]) +
                                        0.4 * std::sin(1.7 * k * x + phase[1]));
        const double dy = photo.wave * std::sin(1.3 * k * x + phase[2]);
        return std::pair{dx, dy};
    };
    // The warp reads from `flat` and writes to the copy, so every output pixel samples the
    // unwarped picture.
    QrPicture frame = flat;
    const double fall = photo.fallDegrees * M_PI / 180;
    const double fx = std::cos(fall), fy = std::sin(fall);
    // The light fades across the frame: from full at its near edge to `falloff` at its far edge.
    const double reach = std::abs(fx) * 640 + std::abs(fy) * 480;
    // The smallest value of fx * x + fy * y over the frame's corners, so `along` runs from 0 at
    // the near edge to 1 at the far one. With fallDegrees 90, fx = 0, fy = 1, reach = 480 and
    // start = 0, so along = y / 480.
    const double start = std::min(0.0, fx * 640) + std::min(0.0, fy * 480);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // Each output pixel takes the colour found at its shifted position in `flat`, by
            // bilinear interpolation, with coordinates clamped at the frame's edges.
            const auto [dx, dy] = shift(x, y);
            const double sx = x + dx, sy = y + dy;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            const double ax = sx - x0, ay = sy - y0;
            const auto at = [&](int xx, int yy) {
                xx = std::clamp(xx, 0, flat.width - 1);
                yy = std::clamp(yy, 0, flat.height - 1);
                return double(flat.pixels[size_t(yy) * flat.width + xx]);
            };
            double v = (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
                       (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
            // The slopes of the paper catch more or less light; the light fades toward the edge.
            const double along = (fx * x + fy * y - start) / reach;
            const double gain = 1 - (1 - photo.falloff) * along;
            const double slope = photo.wave * k * std::cos(k * y + phase[0]);
            // The slope term comes from the first wave only and changes the level by at most 15%
            // either way.
            v *= gain * (1 + 0.5 * std::clamp(slope, -0.3, 0.3));
            frame.pixels[size_t(y) * frame.width + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
    // Blur comes before noise, so the grain of the noise stays sharp.
    BoxBlur(frame, photo.blur);
    AddNoise(frame, photo.noise, random);
    return frame;
}

}  // namespace marlox::kestrin::testing
