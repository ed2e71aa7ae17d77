// Turns the corrected data bits of a Han Xin symbol into its text.
//
// The data is a list of segments, each opened by a 4-bit mode indicator: 1 numeric, 2 text,
// 3 binary, 4 and 5 Chinese of GB 2312 region 1 and 2, 6 double byte, 7 four byte (GB 18030),
// 8 ECI, 0 the end. The text is the segments' bytes one after the other; Chinese characters come
// out as their GB 2312 / GB 18030 byte codes, never converted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace marlox::kestrin::hanxin {

// Bad data: an unknown mode indicator, a numeric group out of range, or a segment that runs past
// the end of the data.
inline constexpr int32_t kHanXinBadData = -10;

// One segment of the data bits: its values start after the mode indicator at `start` and end
// before `end`.
class HanXinSegment {
public:
    HanXinSegment(int32_t mode, int32_t start, int32_t end) : mode(mode), start(start), end(end) {}
    virtual ~HanXinSegment() = default;
    // Appends the segment's bytes to `text`; 0, or kHanXinBadData.
    virtual int32_t Decode(const uint8_t* bits, std::string& text) const = 0;

    int32_t mode;
    int32_t start;
    int32_t end;
};

// Splits `bitCount` data bits (one byte each, 0 or 1, most significant first) into segments.
// Returns 0 with the list (empty when the first mode indicator is 0 or there are fewer than five
// bits), or kHanXinBadData.
int32_t HanXinSplitSegments(const uint8_t* bits, int32_t bitCount,
                            std::vector<std::unique_ptr<HanXinSegment>>& segments);

// Splits the data bits and decodes every segment. Returns 0 with the text (which may be empty),
// or kHanXinBadData with `text` cleared.
int32_t HanXinSegmentParser(const uint8_t* bits, int32_t bitCount, std::string& text);

}  // namespace marlox::kestrin::hanxin
