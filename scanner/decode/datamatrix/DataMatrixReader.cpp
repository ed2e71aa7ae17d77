#include "scanner/decode/datamatrix/DataMatrixReader.h"

#include "scanner/decode/datamatrix/BusyRegions.h"
#include "scanner/decode/datamatrix/RegionLook.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace marlox::kestrin::detail {
namespace {

// Regions larger than this (in square pixels) get no shifted crops: a symbol that fills them has
// modules large enough for the plain crop, and clutter would cost several crops each.
constexpr int kLargestShiftedArea = 320 * 320;
// Busy cells one flat cell apart join: the inside of a symbol with large modules holds flat cells.
constexpr int kRegionGap = 1;
// Regions whose dark block share (RegionLook.h) lies below this hold thin marks only, such as
// text: no symbol of modules of two pixels or more.
constexpr double kThinMarksShare = 0.15;
// A region whose own crop reads nothing gets the widened crops only with at least this many cells
// in one group that look like modules (RegionLook.h); it is split into pieces only when its dark
// block share is below that of solid areas, and a piece is read only when it is not thin marks and
// has at least kLeastPieceModuleCells such cells in one group.
constexpr int kLeastModuleCells = 9;
constexpr double kSolidAreaShare = 0.88;
constexpr int kLeastPieceModuleCells = 3;

ZXing::DecodeHints DataMatrixHints()
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
    hints.setTryHarder(true);      // also the older detector when the edge tracer finds nothing
    hints.setTryRotate(true);      // trace from the centre lines in all four directions
    hints.setTryDownscale(false);  // the regions are small; the frame never needs it
    hints.setIsPure(false);
    hints.setReturnErrors(false);  // a symbol whose error correction fails gives nothing
    hints.setMaxNumberOfSymbols(0xff);
    return hints;
}

std::vector<uint8_t> HostText(const ZXing::Result& result)
{
    if (result.hasECI()) {
        ZXing::ByteArray escaped = result.bytesECI();
        return {escaped.begin(), escaped.end()};
    }
    const ZXing::ByteArray& bytes = result.bytes();
    return {bytes.begin(), bytes.end()};
}

// True when `symbol` was already read from an overlapping region: the same text with its centre
// within `reach` pixels.
bool AlreadyRead(const std::vector<DataMatrixSymbol>& symbols, const DataMatrixSymbol& symbol,
                 int reach)
{
    return std::any_of(symbols.begin(), symbols.end(), [&](const DataMatrixSymbol& s) {
        return s.text == symbol.text && std::abs(s.centreX - symbol.centreX) <= reach &&
               std::abs(s.centreY - symbol.centreY) <= reach;
    });
}

// `region` widened by two thirds of its width to the right, then to the left, then by two thirds
// of its height downwards and upwards, each clipped to the image; their centre lines lie a third
// of the region away from its own.
std::array<Region, 4> ShiftedCrops(const Region& region, int width, int height)
{
    auto clipped = [&](int left, int top, int right, int bottom) {
        left = std::max(0, left);
        top = std::max(0, top);
        return Region{left, top, std::min(width, right) - left, std::min(height, bottom) - top};
    };
    const int dx = region.width * 2 / 3, dy = region.height * 2 / 3;
    const int right = region.left + region.width, bottom = region.top + region.height;
    return {clipped(region.left, region.top, right + dx, bottom),
            clipped(region.left - dx, region.top, right, bottom),
            clipped(region.left, region.top, right, bottom + dy),
            clipped(region.left, region.top - dy, right, bottom)};
}

}  // namespace

std::vector<DataMatrixSymbol> ReadDataMatrixSymbols(const uint8_t* pixels, int width, int height,
                                                    int stride,
                                                    std::chrono::steady_clock::time_point deadline)
{
    static const ZXing::DecodeHints hints = DataMatrixHints();
    std::vector<DataMatrixSymbol> symbols;
    // Reads one crop; true when it held a symbol.
    auto read = [&](const Region& crop) {
        ZXing::ImageView view(pixels + size_t(crop.top) * stride + crop.left, crop.width,
                              crop.height, ZXing::ImageFormat::Lum, stride);
        bool found = false;
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
            if (!result.isValid())
                continue;
            found = true;
            int sumX = 0, sumY = 0, extent = 1;
            for (const ZXing::PointI& p : result.position()) {
                sumX += p.x;
                sumY += p.y;
                for (const ZXing::PointI& q : result.position())
                    extent = std::max({extent, std::abs(p.x - q.x), std::abs(p.y - q.y)});
            }
            DataMatrixSymbol symbol{HostText(result), crop.left + sumX / 4, crop.top + sumY / 4};
            if (!AlreadyRead(symbols, symbol, extent / 2))
                symbols.push_back(std::move(symbol));
        }
        return found;
    };
    auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
    const CellRanges cells = MeasureCells(pixels, width, height, stride);
    // Regions whose own crop read nothing but that may hold a symbol, likeliest first: the
    // further crops cost several times the first, and clutter fills most frames that have any.
    struct Doubtful {
        Region region;
        RegionLook look;
    };
    std::vector<Doubtful> doubtful;
    bool first = true;
    for (const Region& region : FindBusyRegions(cells, {0, 0, width, height}, kRegionGap)) {
        const RegionLook look = LookAt(pixels, stride, cells, region);
        // A region of thin marks is not read whole; a symbol among them is read as a piece.
        if (look.darkBlockShare < kThinMarksShare) {
            doubtful.push_back({region, look});
            continue;
        }
        // The largest region is always read, however short the time limit.
        if (!std::exchange(first, false) && !timeLeft())
            break;
        if (!read(region))
            doubtful.push_back({region, look});
    }
    std::stable_sort(doubtful.begin(), doubtful.end(), [](const Doubtful& a, const Doubtful& b) {
        return a.look.moduleCells > b.look.moduleCells;
    });
    for (const auto& [region, look] : doubtful) {
        if (!timeLeft())
            break;
        // The centre lines of the region cross a rectangular or turned symbol in its middle,
        // where the detector may not find the corner it traces from; crops widened to one side
        // move those lines towards the symbol's ends.
        bool found = false;
        if (region.width * region.height <= kLargestShiftedArea &&
            look.moduleCells >= kLeastModuleCells) {
            for (const Region& crop : ShiftedCrops(region, width, height))
                if (!timeLeft() || (found = read(crop)))
                    break;
        }
        if (found)
            continue;
        // A symbol beside text or other marks shares their region, and the region's centre lines
        // may miss it: without joining across flat cells the region falls apart into its pieces,
        // each read on its own.
        if (look.darkBlockShare > kSolidAreaShare)
            continue;
        const std::vector<Region> pieces = FindBusyRegions(cells, region, 0);
        for (size_t i = 0; pieces.size() > 1 && i < pieces.size() && timeLeft(); ++i) {
            const RegionLook pieceLook = LookAt(pixels, stride, cells, pieces[i]);
            if (pieceLook.darkBlockShare >= kThinMarksShare &&
                pieceLook.moduleCells >= kLeastPieceModuleCells)
                read(pieces[i]);
        }
    }
    std::sort(symbols.begin(), symbols.end(),
              [](const DataMatrixSymbol& a, const DataMatrixSymbol& b) {
                  return a.centreY != b.centreY ? a.centreY < b.centreY : a.centreX < b.centreX;
              });
    return symbols;
}

}  // namespace marlox::kestrin::detail
