// QR symbols made with zint and libqrencode, and grey frames drawn from them, for the QR tests and
// the QR benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace marlox::kestrin::testing {

// A square module grid, one byte per module, row by row, 1 dark.
struct QrModules {
    int size = 0;
    std::vector<uint8_t> modules;
    bool at(int row, int column) const { return modules[size_t(row) * size + column] != 0; }
};

// What zint is asked to encode.
struct ZintQrRequest {
    std::string data;
    int version = 0;      // 0: the smallest that fits
    int level = 1;        // 1 L, 2 M, 3 Q, 4 H
    int mask = -1;        // -1: zint chooses
    bool utf8 = false;    // UNICODE_MODE (zint converts to Shift JIS / ECI as needed) else bytes
    int eci = 0;          // ECI number, 0 none
    bool gs1 = false;     // GS1 data (FNC1 in first position)
    int appendIndex = 0;  // structured append, 1-based; 0 none
    int appendCount = 0;
};

// The symbol zint makes; throws std::runtime_error when zint refuses.
QrModules ZintQr(const ZintQrRequest& request);

// The square symbol zint makes of its symbology `symbology` (a BARCODE_ number) with the request's
// settings; throws std::runtime_error when zint refuses.
QrModules ZintSquareSymbol(int symbology, const ZintQrRequest& request);

// The symbol libqrencode makes from bytes (8-bit mode) or from a string with its own mode choice;
// level 0 L .. 3 H; version 0 the smallest; throws when it refuses.
QrModules QrencodeQr(const std::string& data, int version, int level, bool eightBit);

// A grey picture, one byte per pixel, stride = width.
struct QrPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// How a symbol is drawn into a frame.
struct QrDrawing {
    double moduleSize = 4;  // pixels per module
    double centreX = 320;   // symbol centre in the frame
    double centreY = 240;
    double angle = 0;   // degrees
    double tilt = 0;    // perspective: relative shrink of the far edge (0..0.5)
    int quietZone = 4;  // light modules around the symbol (negative cuts into it)
    uint8_t dark = 20;
    uint8_t light = 235;
    bool inverted = false;  // light modules on dark
    bool mirrored = false;
};

// Draws `symbol` into `frame` (anti-aliased by 4 x 4 supersampling).
void DrawQr(QrPicture& frame, const QrModules& symbol, const QrDrawing& drawing);
// A frame of one level.
QrPicture BlankFrame(int width, int height, uint8_t level);

// Distortions applied after drawing.
void BoxBlur(QrPicture& frame, int radius);
void AddNoise(QrPicture& frame, double sigma, std::mt19937& random);
// Multiplies by a light gradient from `low` to 1.0 across the frame, and a dark corner.
void UnevenLight(QrPicture& frame, double low);
// Squeezes the levels to a band of `range` around mid grey.
void LowContrast(QrPicture& frame, int range);
// Random lines, text-like blobs and squares without a finder pattern.
void Clutter(QrPicture& frame, std::mt19937& random);

// How a card with a printed symbol lies on a dark table in front of the camera.
struct CardPhoto {
    QrDrawing drawing;        // the symbol on the card; its quiet zone is the card's margin
    uint8_t table = 40;       // the table's level around the card
    double grain = 0;         // how far the table's grain swings its level either way
    double wave = 0;          // how far the paper's waves and curl move the print, in pixels
    double waveLength = 240;  // pixels from crest to crest
    double falloff = 1;       // the light at the frame's far edge as a share of the near one
    double fallDegrees = 90;  // the direction the light falls off to (90: the bottom edge)
    int blur = 1;             // box blur radius
    double noise = 3;         // sensor noise sigma
};

// A 640 x 480 photograph of `symbol` printed on a card with only its margin around it: the card
// drawn onto the table, bent by smooth waves (each grid line of the symbol bows), shaded with the
// waves and darkened toward one edge, blurred and grained.
QrPicture PhotographCard(const QrModules& symbol, const CardPhoto& photo, std::mt19937& random);

}  // namespace marlox::kestrin::testing
