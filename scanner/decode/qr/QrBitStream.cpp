/*
 * Turns a QR data bit stream into text. QrBitStreamParser reads an optional structured-append
 * header, then calls ParseStep repeatedly with one shared bit position `p`. Each step may take an
 * FNC1 or ECI header, which writes its AIM prefix, and then decodes one segment through the mode's
 * decoder, which advances `p` past its characters. Flags set by a header persist into later steps
 * and change how later alphanumeric and byte segments are written. Any failing step clears the
 * text and returns its status.
 */
#include "scanner/decode/qr/QrBitStream.h"

#include "scanner/decode/qr/QrStatus.h"

#include <cstdio>

namespace marlox::kestrin::qr {
namespace {

// A character's index here is its alphanumeric value, 0 to 44.
constexpr char kAlphanumericSet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// Mode indicators.
enum Mode : int32_t {
    kTerminator = 0x0,
    kNumeric = 0x1,
    kAlphanumeric = 0x2,
    kStructuredAppend = 0x3,
    kByte = 0x4,
    kFnc1First = 0x5,
    kEci = 0x7,
    kKanji = 0x8,
    kFnc1Second = 0x9,
    kChinese = 0xD,
};
constexpr int32_t kGb2312Subset = 0x1;

class BitReader {
public:
    BitReader(const uint8_t* bits, int32_t count) : bits_(bits), count_(count) {}

    // w bits (1..32) at position p, first bit most significant; false past the end.
    bool Read(int32_t p, int32_t w, uint32_t& value) const
    {
        // A read that would pass the end fails and leaves `value` unchanged.
        if (w < 1 || w > 32 || p < 0 || p + w > count_)
            return false;
        value = 0;
        for (int32_t i = 0; i < w; ++i)
            value = (value << 1) | (bits_[p + i] & 1u);
        return true;
    }
    int32_t Count() const { return count_; }

private:
    const uint8_t* bits_;
    int32_t count_;
};

// Character-count width of a mode for a version.
int32_t CountWidth(int32_t mode, int32_t version)
{
    // Bands are versions 1 to 9, 10 to 26 and 27 to 40. For example, numeric at version 10 gives
    // 10 + 2 = 12 bits.
    int32_t band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    switch (mode) {
    case kNumeric:
        return 10 + 2 * band;
    case kAlphanumeric:
        return 9 + 2 * band;
    case kByte:
        return band == 0 ? 8 : 16;
    default:
        // Kanji and Chinese get 8, 10 or 12 bits by band.
        return 8 + 2 * band;  // kanji and Chinese
    }
}

// "%%" becomes "%", any other "%" the group separator.
std::string RewritePercents(const std::string& in)
{
    // For example, "A%%B%C" becomes "A%B", then the group separator, then "C".
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
        } else if (i + 1 < in.size() && in[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += '\x1D';
        }
    }
    return out;
}

// `eciEscaping` doubles backslashes in byte segments. `fnc1Percent` rewrites percents in
// alphanumeric and byte segments.
struct Flags {
    bool eciEscaping = false;
    bool fnc1Percent = false;
};

int32_t DecodeNumeric(const BitReader& r, int32_t& p, uint32_t count, std::string& out)
{
    uint32_t v = 0;
    // Each 10-bit group holds three digits with leading zeros kept, so 7 gives "007".
    for (; count >= 3; count -= 3, p += 10) {
        if (!r.Read(p, 10, v))
            return kQrStreamEnded;
        // 10 bits reach 1023, so groups from 1000 up are not digits.
        if (v > 999)
            return kQrBadCharacter;
        out += char('0' + v / 100);
        out += char('0' + v / 10 % 10);
        out += char('0' + v % 10);
    }
    // A remainder of two digits takes 7 bits, and one digit takes 4 bits.
    if (count == 2) {
        if (!r.Read(p, 7, v))
            return kQrStreamEnded;
        if (v > 99)
            return kQrBadCharacter;
        out += char('0' + v / 10);
        out += char('0' + v % 10);
        p += 7;
    } else if (count == 1) {
        if (!r.Read(p, 4, v))
            return kQrStreamEnded;
        if (v > 9)
            return kQrBadCharacter;
        out += char('0' + v);
        p += 4;
    }
    return kQrOk;
}

int32_t DecodeAlphanumeric(const BitReader& r, int32_t& p, uint32_t count, Flags flags,
                           std::string& out)
{
    // The whole segment is collected first, so a "%%" split across two pairs is still seen by the
    // rewrite.
    std::string chars;
    uint32_t v = 0;
    // Each 11-bit group is 45 * first + second. For example, 461 gives index 10 ('A') then 11
    // ('B').
    for (; count >= 2; count -= 2, p += 11) {
        if (!r.Read(p, 11, v))
            return kQrStreamEnded;
        // Values 2025 to 2047 fit in 11 bits but are no pair.
        if (v >= 45 * 45)
            return kQrBadCharacter;
        chars += kAlphanumericSet[v / 45];
        chars += kAlphanumericSet[v % 45];
    }
    if (count == 1) {
        if (!r.Read(p, 6, v))
            return kQrStreamEnded;
        if (v >= 45)
            return kQrBadCharacter;
        chars += kAlphanumericSet[v];
        p += 6;
    }
    out += flags.fnc1Percent ? RewritePercents(chars) : chars;
    return kQrOk;
}

int32_t DecodeBytes(const BitReader& r, int32_t& p, uint32_t count, Flags flags, std::string& out)
{
    std::string bytes;
    uint32_t v = 0;
    for (; count > 0; --count, p += 8) {
        if (!r.Read(p, 8, v))
            return kQrStreamEnded;
        bytes += char(v);
        // Doubling keeps a literal backslash apart from the "\nnnnnn" escapes that Escape writes.
        if (flags.eciEscaping && v == '\\')
            bytes += '\\';
    }
    out += flags.fnc1Percent ? RewritePercents(bytes) : bytes;
    return kQrOk;
}

// Kanji (Shift JIS) or, for mode 1101, GB 2312: 13 bits give two bytes, high byte first.
int32_t DecodeDoubleByte(const BitReader& r, int32_t& p, uint32_t count, bool chinese,
                         std::string& out)
{
    uint32_t v = 0;
    for (; count > 0; --count, p += 13) {
        if (!r.Read(p, 13, v))
            return kQrStreamEnded;
        uint32_t code;
        if (chinese) {
            // The 13 bits split into a row h and a column l of 96. For example, 0 gives 0xA1A1,
            // and rows 10 to 84 are shifted by 0xA6 instead of 0xA1.
            uint32_t h = v / 0x60, l = v % 0x60;
            if (h <= 9)
                code = ((h + 0xA1) << 8) | (l + 0xA1);
            else if (h <= 84)
                code = ((h + 0xA6) << 8) | (l + 0xA1);
            else
                code = (h << 8) | l;
        } else {
            // The value v = high * 0xC0 + low becomes high * 256 + low. It is then offset by
            // 0x8140 when that stays within 0x9FFC, else by 0xC140 when that lands in 0xE040 to
            // 0xEBBF. For example, 0 gives 0x8140.
            uint32_t w = v / 0xC0 * 256 + v % 0xC0;
            if (w + 0x8140 <= 0x9FFC)
                code = w + 0x8140;
            else if (w + 0xC140 >= 0xE040 && w + 0xC140 <= 0xEBBF)
                code = w + 0xC140;
            else
                code = w;
        }
        // The high byte goes first.
        out += char(code >> 8);
        out += char(code & 0xFF);
    }
    return kQrOk;
}

// The ECI designator at q: 1, 2 or 3 bytes by its leading bits. False when it cannot be read.
bool ReadEciDesignator(const BitReader& r, int32_t q, uint32_t& value, int32_t& next)
{
    // Lead bit 0 gives a 7-bit value in one byte, bits 10 give 14 bits in two bytes, and bits 110
    // give 21 bits in three bytes.
    uint32_t lead = 0, a = 0, b = 0, c = 0;
    if (!r.Read(q, 1, lead))
        return false;
    if (lead == 0) {
        next = q + 8;
        return r.Read(q + 1, 7, value);
    }
    if (!r.Read(q, 2, lead))
        return false;
    if (lead == 2) {
        next = q + 16;
        if (!r.Read(q + 2, 6, a) || !r.Read(q + 8, 8, b))
            return false;
        value = a << 8 | b;
        return true;
    }
    if (!r.Read(q, 3, lead) || lead != 6)
        return false;
    next = q + 24;
    if (!r.Read(q + 3, 5, a) || !r.Read(q + 8, 8, b) || !r.Read(q + 16, 8, c))
        return false;
    value = a << 16 | b << 8 | c;
    return true;
}

std::string Escape(uint32_t eci)
{
    char buffer[16];
    // Six zero-padded digits follow a backslash, so 26 gives "\000026".
    std::snprintf(buffer, sizeof buffer, "\\%06u", eci);
    return buffer;
}

std::string ApplicationIndicator(uint32_t value, bool trailingSpace)
{
    char buffer[8];
    // The value is right-aligned in three places, so 5 gives two spaces then "5".
    std::snprintf(buffer, sizeof buffer, trailingSpace ? "%3u " : "%3u", value);
    return buffer;
}

// One step: an optional FNC1 or ECI header with its AIM prefix, then one segment.
int32_t ParseStep(const BitReader& r, int32_t version, int32_t& p, Flags& flags, bool& done,
                  std::string& text)
{
    uint32_t mode = 0;
    if (!r.Read(p, 4, mode))
        return kQrStreamEnded;
    // FNC1 in first position turns percent rewriting on and backslash escaping off for the rest of
    // the stream.
    if (mode == kFnc1First) {
        text += "]Q3";
        flags = {false, true};
        p += 4;
    } else if (mode == kFnc1Second) {
        uint32_t application = 0;
        if (!r.Read(p + 4, 8, application))
            return kQrStreamEnded;
        text += "]Q5" + ApplicationIndicator(application, true);
        flags = {false, false};
        p += 12;
    } else if (mode == kEci) {
        uint32_t eci = 0, following = 0;
        int32_t next = 0;
        uint32_t lead = 0;
        // Lead bits 111 are rejected before the designator is read.
        if (r.Read(p + 4, 3, lead) && lead == 7)
            return kQrBadMode;  // a designator form the symbology does not define
        if (!ReadEciDesignator(r, p + 4, eci, next) || !r.Read(next, 4, following))
            return kQrStreamEnded;
        flags.eciEscaping = true;
        if (following == kFnc1First) {
            text += "]Q4" + Escape(eci);
            flags.fnc1Percent = true;
            p = next + 4;
        } else if (following == kFnc1Second) {
            uint32_t application = 0;
            if (!r.Read(next + 4, 8, application))
                return kQrStreamEnded;
            text += "]Q6" + ApplicationIndicator(application, false) + Escape(eci);
            flags.fnc1Percent = false;
            p = next + 12;
        } else {
            text += "]Q2" + Escape(eci);
            flags.fnc1Percent = false;
            p = next;
        }
    }

    // The segment mode is read after any header. A second header, or structured append, falls to
    // the default case as a bad mode.
    if (!r.Read(p, 4, mode))
        return kQrStreamEnded;
    uint32_t count = 0;
    switch (mode) {
    case kTerminator:
        // Only the terminator ends parsing before the bits run short.
        done = true;
        return kQrOk;
    case kNumeric:
    case kAlphanumeric:
    case kByte:
    case kKanji: {
        int32_t width = CountWidth(int32_t(mode), version);
        if (!r.Read(p + 4, width, count))
            return kQrStreamEnded;
        // `p` moves past the mode and the count before the decoder reads characters.
        p += 4 + width;
        if (mode == kNumeric)
            return DecodeNumeric(r, p, count, text);
        if (mode == kAlphanumeric)
            return DecodeAlphanumeric(r, p, count, flags, text);
        if (mode == kByte)
            return DecodeBytes(r, p, count, flags, text);
        return DecodeDoubleByte(r, p, count, false, text);
    }
    case kChinese: {
        uint32_t subset = 0;
        int32_t width = CountWidth(int32_t(mode), version);
        // Mode 1101 carries a 4-bit subset before its count. A failed read of either is also
        // reported as a bad subset.
        if (!r.Read(p + 4, 4, subset) || subset != kGb2312Subset || !r.Read(p + 8, width, count))
            return kQrBadChineseSubset;
        p += 8 + width;
        return DecodeDoubleByte(r, p, count, true, text);
    }
    default:
        return kQrBadMode;
    }
}

}  // namespace

int32_t QrBitStreamParser(int32_t version, const uint8_t* bits, int32_t dataCodewords,
                          std::string& text, StructuredAppendInfo* info)
{
    text.clear();
    // Only the low 8 bits of `version` are used.
    version &= 0xFF;
    if (version < 1 || version > 40 || bits == nullptr || dataCodewords <= 0)
        return kQrBadArgument;
    // Each codeword gives 8 bits.
    BitReader r(bits, 8 * dataCodewords);
    uint32_t mode = 0;
    if (!r.Read(0, 4, mode))
        return kQrStreamEnded;
    // `present` is reset here, so a stream without the header reports 0.
    if (info != nullptr)
        info->present = 0;
    int32_t p = 0;
    if (mode == kStructuredAppend) {
        uint32_t position = 0, total = 0, parity = 0;
        if (!r.Read(4, 4, position) || !r.Read(8, 4, total) || !r.Read(12, 8, parity))
            return kQrStreamEnded;
        // The 4-bit total field holds one less than the count, so 0 to 15 gives 1 to 16 symbols.
        // Position, total and parity sit at bits 4, 8 and 12.
        if (info != nullptr)
            *info = {uint8_t(parity), 1, int32_t(total) + 1, int32_t(position)};
        p = 20;
    }
    Flags flags;
    bool done = false;
    // With fewer than 5 bits left, the rest counts as the end of the stream, and no mode is read.
    while (r.Count() - p >= 5 && !done) {
        if (int32_t code = ParseStep(r, version, p, flags, done, text); code != kQrOk) {
            // A failure never returns a partial text.
            text.clear();
            return code;
        }
    }
    return kQrOk;
}

}  // namespace marlox::kestrin::qr
