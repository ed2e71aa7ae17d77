// Finder-pattern search on a binary frame (0 dark, 255 light) and the finder triples formed from
// the patterns found: hypotheses of which three finders, or two and an inferred or missing third,
// make one symbol.
#pragma once

#include "scanner/decode/common/Geometry.h"
#include "scanner/decode/common/GreyImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace marlox::kestrin::qr {

// Window values after the flood fill of a finder's dark core.
inline constexpr uint8_t kBlobValue = 127;
inline constexpr uint8_t kDark = 0;
inline constexpr uint8_t kLight = 255;

// One finder pattern.
struct QrFinderCandidate {
    int32_t x = -1;  // centre, whole pixels
    int32_t y = -1;
    int32_t x256 = 0;  // centre in 1/256 pixel
    int32_t y256 = 0;
    int32_t ringJoined = 0;  // 1 when the dark core and the dark ring form one blob
    int32_t blobLeft = -1, blobTop = -1, blobRight = -1, blobBottom = -1;
    double moduleFirst = -1.0;   // module size along the triple's first side
    double moduleSecond = -1.0;  // module size along the triple's second side
    double weight = 0;           // 0: no finder in this slot; 0.5 an inferred corner
    // Flood-filled local window (blob 127, other dark 0, light 255), shared by every copy.
    std::shared_ptr<std::vector<uint8_t>> window;
    int32_t windowWidth = -1;
    int32_t windowHeight = -1;

    bool Present() const { return weight != 0; }
    double MeanModule() const { return (moduleFirst + moduleSecond) / 2; }
};

// A line from (x1, y1) toward (x2, y2).
struct QrSide {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// One hypothesis: F1 the corner (top-left) finder, F0 the one below it, F2 the one to its right.
struct QrFinderTriple {
    QrSide first;   // from F1 toward F2: the symbol's row direction
    QrSide second;  // from F0 toward F1: the column direction, pointing to row 0
    QrFinderCandidate f0, f1, f2;
};

// The finder's module size along the direction of `side`, in pixels; -5 without a finder or
// window, or for a side without length; 0 when nothing could be measured.
double ModuleSize(const QrFinderCandidate& finder, const QrSide& side);

// Fills the finder's window, blob box and centre by flood-filling the dark region at the centre of
// a window of `width` x `height` cut from the binary image around (cx, cy). Returns the number of
// pixels filled (0 when the centre is not dark); with `insideOnly`, a region that reaches the
// window's border is not measured and gives -2.
int32_t MeasureBlob(const uint8_t* binary, int32_t width, int32_t height, int32_t stride,
                    int32_t cx, int32_t cy, int32_t windowWidth, int32_t windowHeight,
                    QrFinderCandidate& finder, common::Box& box, int32_t& filled,
                    bool insideOnly = false);

// Searches the binary image for finder patterns. Returns the number of candidates, -5 for a
// missing image, a size not above 0 or fewer than two stacks of scan hits, -4 out of memory.
int32_t FindFinderCandidates(const uint8_t* binary, int32_t width, int32_t height, int32_t stride,
                             std::vector<QrFinderCandidate>& candidates);

// The finder search of one frame for finders of both colours: every row and column is scanned
// once, and the candidates of each colour are found from that scan when asked for.
class QrFinderSearch {
public:
    // Scans the binary image (0 dark, 255 light, sizes above 0); throws std::bad_alloc when
    // memory is short.
    QrFinderSearch(const uint8_t* binary, int32_t width, int32_t height, int32_t stride);
    ~QrFinderSearch();
    QrFinderSearch(const QrFinderSearch&) = delete;
    QrFinderSearch& operator=(const QrFinderSearch&) = delete;

    // The candidates of the finders printed dark on light, or with `lightOnDark` of those printed
    // light on dark; `binary` is the scanned image, or for `lightOnDark` its reverse. Each colour
    // is asked for once. Returns as FindFinderCandidates.
    int32_t Find(const uint8_t* binary, bool lightOnDark,
                 std::vector<QrFinderCandidate>& candidates);

private:
    struct Scans;
    std::unique_ptr<Scans> scans_;
};

// Forms triples from the candidates: mode 0 one per three candidates, any other mode three per
// three and six per two. Returns the number of triples, -5 with fewer than two candidates.
int32_t FormTriples(const std::vector<QrFinderCandidate>& candidates, int32_t mode,
                    std::vector<QrFinderTriple>& triples);

// The triples FormTriples forms, in its order, each with its sides and module sizes measured only
// when asked for: a frame with many candidates has hundreds of hypotheses and reads few of them.
class QrTripleList {
public:
    // Hypothesis: three candidates as (F0, F1, F2), or a pair (a, b) and which of its six
    // triples (c).
    struct Hypothesis {
        enum Kind : uint8_t {
            kThree,
            kTwo
        };
        double score;
        Kind kind;
        uint16_t a, b, c;
    };

    // Forms the hypotheses of `candidates`, which must outlive the list. Returns their number,
    // -5 with fewer than two candidates, -4 out of memory.
    int32_t Form(const std::vector<QrFinderCandidate>& candidates, int32_t mode);
    size_t Size() const { return hypotheses_.size(); }
    // Triple i (below Size()).
    QrFinderTriple At(size_t i);

private:
    const std::vector<QrFinderCandidate>* candidates_ = nullptr;
    std::vector<double> along_, across_;  // module sizes between candidates, measured once
    std::vector<Hypothesis> hypotheses_;
};

}  // namespace marlox::kestrin::qr
