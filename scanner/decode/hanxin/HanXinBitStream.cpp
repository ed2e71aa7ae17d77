/*
 * Splits Han Xin data bits into segments in two passes. HanXinSplitSegments reads each 4-bit mode
 * indicator, and the matching segment class's static FindEnd moves a BitReader past that segment's
 * values, so only where the values start and end is recorded. HanXinSegmentParser then calls each
 * segment's Decode, which rereads its own bit range with a fresh reader and appends bytes to one
 * shared text. FindEnd has already shown that each segment ends inside the data, so the Decode
 * methods do not check their ReadUntil results.
 */
#include "scanner/decode/hanxin/HanXinBitStream.h"

#include <cstddef>

namespace marlox::kestrin::hanxin {
namespace {

// Width of each mode indicator; the split loop needs at least one bit beyond it before it reads
// another.
constexpr int32_t kModeBits = 4;

// Values of the 4-bit mode indicator; 9 to 15 fall to the default case and count as bad data.
enum Mode : int32_t {
    kTerminator = 0,
    kNumeric = 1,
    kText = 2,
    kBinary = 3,
    kRegion1 = 4,
    kRegion2 = 5,
    kDoubleByte = 6,
    kFourByte = 7,
    kEci = 8,
};

// Reads values of a few bits from [position, end), most significant bit first.
class BitReader {
public:
    // `bits` holds one bit per byte, only the lowest bit of each byte is used, and `end` is
    // exclusive.
    BitReader(const uint8_t* bits, int32_t position, int32_t end)
        : bits_(bits), position_(position), end_(end)
    {}
    // False, with nothing read, when fewer than `count` bits remain.
    bool Read(int32_t count, uint32_t& value)
    {
        // Checked before any bit is touched, so a failed read leaves position_ where it was.
        if (count > end_ - position_)
            return false;
        value = 0;
        // Shifts in one bit per step, most significant first: bits 1, 0, 1 give 5. The callers
        // read at most 21 bits at a time, which fits the 32-bit value.
        for (int32_t i = 0; i < count; ++i)
            value = value << 1 | (bits_[position_++] & 1u);
        return true;
    }
    int32_t Position() const { return position_; }

private:
    const uint8_t* bits_;
    int32_t position_;
    int32_t end_;
};

// Values of `width` bits up to and including the first one at or above `stop`; the reader stops
// after it. False when the data ends first.
template <class Visit>
bool ReadUntil(BitReader& reader, int32_t width, uint32_t stop, Visit visit)
{
    uint32_t value = 0;
    do {
        // A segment cut off before its terminator fails here, after the values read so far have
        // already been visited.
        if (!reader.Read(width, value))
            return false;
        // The terminator is visited too, so each decoder must skip or use it; the numeric segment
        // takes its digit count from it.
        visit(value);
    } while (value < stop);
    return true;
}

// Three digits per full 10-bit group; the group before the terminator 1021, 1022 or 1023 holds
// one, two or three digits.
class HanXinNumericSegment : public HanXinSegment {
public:
    using HanXinSegment::HanXinSegment;
    static bool FindEnd(BitReader& reader)
    {
        // Only moves the reader to just after the terminator group.
        return ReadUntil(reader, 10, 1021, [](uint32_t) {});
    }
    int32_t Decode(const uint8_t* bits, std::string& text) const override
    {
        BitReader reader(bits, start, end);
        std::vector<uint32_t> groups;
        // The result is ignored because FindEnd already read this same range to its terminator;
        // `groups` ends with the terminator.
        ReadUntil(reader, 10, 1021, [&](uint32_t v) { groups.push_back(v); });
        if (groups.size() < 2)  // no data group before the terminator
            return kHanXinBadData;
        // 1021, 1022 and 1023 give 1, 2 and 3 digits for the last data group. Example: groups 123,
        // 45, 1022 give lastDigits 2 and the text "12345".
        const int32_t lastDigits = int32_t(groups.back()) - 1020;
        for (size_t i = 0; i + 1 < groups.size(); ++i) {
            const bool last = i + 2 == groups.size();
            const int32_t digits = last ? lastDigits : 3;
            // A group must fit in its digit count: a last group of one digit must be below 10, a
            // full group below 1000.
            const uint32_t limit = digits == 1 ? 10 : digits == 2 ? 100 : 1000;
            if (groups[i] >= limit)
                return kHanXinBadData;
            AppendDigits(groups[i], digits, text);
        }
        return 0;
    }

private:
    static void AppendDigits(uint32_t value, int32_t digits, std::string& text)
    {
        char out[3];
        // Fills from the right, so leading zeros are kept: value 7 with three digits writes "007".
        for (int32_t i = digits - 1; i >= 0; --i) {
            out[i] = char('0' + value % 10);
            value /= 10;
        }
        text.append(out, size_t(digits));
    }
};

// 6-bit values in two subsets; 62 switches the subset, 63 ends.
class HanXinTextSegment : public HanXinSegment {
public:
    using HanXinSegment::HanXinSegment;
    static bool FindEnd(BitReader& reader)
    {
        return ReadUntil(reader, 6, 63, [](uint32_t) {});
    }
    int32_t Decode(const uint8_t* bits, std::string& text) const override
    {
        BitReader reader(bits, start, end);
        // Each text segment starts in the first subset; a switch is not carried over into the next
        // segment.
        bool second = false;
        ReadUntil(reader, 6, 63, [&](uint32_t v) {
            // 62 toggles the subset and the terminator 63 adds nothing, so only 0 to 61 produce a
            // byte.
            if (v == 62)
                second = !second;
            else if (v < 62)
                text.push_back(char(second ? Text2(v) : Text1(v)));
        });
        return 0;
    }

private:
    static uint8_t Text1(uint32_t v)
    {
        // First subset: 0 to 9 digits, 10 to 35 upper case, 36 to 61 lower case; 11 gives 'B'.
        if (v < 10)
            return uint8_t('0' + v);
        if (v < 36)
            return uint8_t('A' + v - 10);
        return uint8_t('a' + v - 36);
    }
    static uint8_t Text2(uint32_t v)
    {
        // Second subset: 0 to 27 as the byte itself, then four ranges of punctuation; 30 gives
        // 0x22.
        if (v < 28)
            return uint8_t(v);
        if (v < 44)
            return uint8_t(0x20 + v - 28);
        if (v < 51)
            return uint8_t(0x3A + v - 44);
        if (v < 57)
            return uint8_t(0x5B + v - 51);
        return uint8_t(0x7B + v - 57);
    }
};

// A 13-bit count, then that many bytes.
class HanXinBinarySegment : public HanXinSegment {
public:
    using HanXinSegment::HanXinSegment;
    static bool FindEnd(BitReader& reader)
    {
        uint32_t count = 0, byte = 0;
        // FindEnd fails when fewer than `count` whole bytes follow the count, so Decode can read
        // them all.
        if (!reader.Read(13, count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (!reader.Read(8, byte))
                return false;
        }
        return true;
    }
    int32_t Decode(const uint8_t* bits, std::string& text) const override
    {
        BitReader reader(bits, start, end);
        uint32_t count = 0, byte = 0;
        // Not checked, because FindEnd proved that the count and every byte fit; a count of 0 adds
        // nothing.
        reader.Read(13, count);
        for (uint32_t i = 0; i < count && reader.Read(8, byte); ++i)
            text.push_back(char(byte));
        return 0;
    }
};

// 12-bit values of GB 2312 region 1 or 2; 4094 switches the region, 4095 ends.
class HanXinRegionSegment : public HanXinSegment {
public:
    using HanXinSegment::HanXinSegment;
    static bool FindEnd(BitReader& reader)
    {
        return ReadUntil(reader, 12, 4095, [](uint32_t) {});
    }
    int32_t Decode(const uint8_t* bits, std::string& text) const override
    {
        BitReader reader(bits, start, end);
        // Mode 4 starts in region 1 and mode 5 in region 2; 4094 flips between them through 3 -
        // region.
        int32_t region = mode == kRegion1 ? 1 : 2;
        uint8_t first = 0, second = 0;  // the pair written last
        ReadUntil(reader, 12, 4095, [&](uint32_t v) {
            if (v == 4094) {
                region = 3 - region;
                return;
            }
            if (v == 4095)
                return;
            // Region 2: lead bytes from 0xD8 and trail bytes from 0xA1, 94 values per lead byte.
            if (region == 2) {
                first = uint8_t(v / 94 + 0xD8);
                second = uint8_t(v % 94 + 0xA1);
            } else if (v < 3760) {
                first = uint8_t(v / 94 + 0xB0);
                second = uint8_t(v % 94 + 0xA1);
            } else if (v < 4042) {
                first = uint8_t((v - 3760) / 94 + 0xA1);
                second = uint8_t((v - 3760) % 94 + 0xA1);
            } else if (v < 4074) {
                first = 0xA8;
                second = uint8_t(v - 4042 + 0xA1);
            }  // 4074 to 4093 name no character: the previous pair again
            // Before any pair has been written, first and second are 0, so a value from 4074 to
            // 4093 then appends two zero bytes.
            text.push_back(char(first));
            text.push_back(char(second));
        });
        return 0;
    }
};

// 15-bit values of two-byte GB 18030 codes; 32767 ends.
class HanXinDoubleByteSegment : public HanXinSegment {
public:
    using HanXinSegment::HanXinSegment;
    static bool FindEnd(BitReader& reader)
    {
        return ReadUntil(reader, 15, 32767, [](uint32_t) {});
    }
    int32_t Decode(const uint8_t* bits, std::string& text) const override
    {
        BitReader reader(bits, start, end);
        ReadUntil(reader, 15, 32767, [&](uint32_t v) {
            if (v == 32767)
                return;
            // 190 trail values per lead byte. Example: 200 gives lead 0x82 and trail 0x4A; a low
            // of 63 gives trail 0x80.
            const uint32_t low = v % 190;
            text.push_back(char(uint8_t(v / 190 + 0x81)));
            text.push_back(char(uint8_t(low + 0x40 + (low > 62 ? 1 : 0))));  // 0x7F is skipped
        });
        return 0;
    }
};

// One 21-bit value: a four-byte GB 18030 code.
class HanXinFourByteSegment : public HanXinSegment {
public:
    using HanXinSegment::HanXinSegment;
    static bool FindEnd(BitReader& reader)
    {
        uint32_t v = 0;
        return reader.Read(21, v);
    }
    int32_t Decode(const uint8_t* bits, std::string& text) const override
    {
        BitReader reader(bits, start, end);
        uint32_t v = 0;
        // Mixed radix of 126, 10, 126 and 10 from the top: 15154 gives 0x82 0x32 0x84 0x34.
        reader.Read(21, v);
        text.push_back(char(uint8_t(v / 12600 + 0x81)));
        text.push_back(char(uint8_t(v % 12600 / 1260 + 0x30)));
        text.push_back(char(uint8_t(v % 1260 / 10 + 0x81)));
        text.push_back(char(uint8_t(v % 10 + 0x30)));
        return 0;
    }
};

// Skips the ECI designator after mode indicator 8: 8, 16 or 24 bits, told apart by the leading
// bits 0, 10 and 110. The character set is not switched: the text stays bytes.
bool SkipEciDesignator(BitReader& reader)
{
    uint32_t first = 0, rest = 0;
    // A leading bit of 0 means a one-byte designator, 10 one more byte and 110 two more bytes; 111
    // is rejected. Example: a first byte of 0x85 reads 8 more bits.
    if (!reader.Read(8, first))
        return false;
    if ((first & 0x80) == 0)
        return true;
    if ((first & 0xC0) == 0x80)
        return reader.Read(8, rest);
    if ((first & 0xE0) == 0xC0)
        return reader.Read(16, rest);
    return false;
}

template <class Segment>
int32_t Append(BitReader& reader, int32_t mode,
               std::vector<std::unique_ptr<HanXinSegment>>& segments)
{
    // Taken after the mode indicator, so the segment's range covers only its values.
    const int32_t start = reader.Position();
    if (!Segment::FindEnd(reader))
        return kHanXinBadData;
    // The reader is left at the segment's end, where the next mode indicator begins.
    segments.push_back(std::make_unique<Segment>(mode, start, reader.Position()));
    return 0;
}

}  // namespace

int32_t HanXinSplitSegments(const uint8_t* bits, int32_t bitCount,
                            std::vector<std::unique_ptr<HanXinSegment>>& segments)
{
    // Cleared first, so segments from an earlier call never stay in the list.
    segments.clear();
    BitReader reader(bits, 0, bitCount);
    // Another segment needs its mode indicator and at least one more bit.
    while (reader.Position() < bitCount - kModeBits) {
        uint32_t mode = 0;
        // Cannot fail: the loop condition leaves at least five bits.
        reader.Read(kModeBits, mode);
        int32_t result = 0;
        switch (mode) {
        case kTerminator:
            // Keeps the segments collected so far; any bits after the terminator are ignored.
            return 0;
        case kNumeric:
            result = Append<HanXinNumericSegment>(reader, kNumeric, segments);
            break;
        case kText:
            result = Append<HanXinTextSegment>(reader, kText, segments);
            break;
        case kBinary:
            result = Append<HanXinBinarySegment>(reader, kBinary, segments);
            break;
        case kRegion1:
        case kRegion2:
            result = Append<HanXinRegionSegment>(reader, int32_t(mode), segments);
            break;
        case kDoubleByte:
            result = Append<HanXinDoubleByteSegment>(reader, kDoubleByte, segments);
            break;
        case kFourByte:
            result = Append<HanXinFourByteSegment>(reader, kFourByte, segments);
            break;
        case kEci:
            // A designator cut off by the end of the data ends the data.
            if (!SkipEciDesignator(reader))
                return 0;
            break;
        default:
            result = kHanXinBadData;
            break;
        }
        // Any error discards every segment, so the caller never sees a partial list.
        if (result != 0) {
            segments.clear();
            return result;
        }
    }
    // Reached when four or fewer bits remain without a terminator; those bits are ignored and the
    // segments stay.
    return 0;
}

int32_t HanXinSegmentParser(const uint8_t* bits, int32_t bitCount, std::string& text)
{
    text.clear();
    std::vector<std::unique_ptr<HanXinSegment>> segments;
    if (int32_t result = HanXinSplitSegments(bits, bitCount, segments); result != 0)
        return result;
    for (const auto& segment : segments) {
        // Each Decode appends to the shared `text`, so segment order is text order.
        if (int32_t result = segment->Decode(bits, text); result != 0) {
            // Cleared on failure so that a partial text is never returned.
            text.clear();
            return result;
        }
    }
    return 0;
}

}  // namespace marlox::kestrin::hanxin
