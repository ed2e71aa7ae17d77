// Turns the corrected data codewords of one QR symbol into its text.
//
// The text is a byte string: byte segments are copied unchanged, kanji come out as Shift JIS and
// the Chinese mode 1101 (GB 2312 subset) as GB 2312. ECI and FNC1 indicators write the AIM
// identifiers "]Q2" to "]Q6" at their place; a structured-append header fills the caller's record
// and leaves no trace in the text.
#pragma once

#include <cstdint>
#include <string>

namespace marlox::kestrin::qr {

// The structured-append header of a symbol.
struct StructuredAppendInfo {
    uint8_t parity = 0;    // the header's 8-bit parity of the whole message
    int32_t present = 0;   // 1 when the symbol carries the header
    int32_t total = 0;     // symbols in the sequence, 1..16
    int32_t position = 0;  // this symbol's position, 0..15
};

// Parses `dataCodewords` codewords given as 8 bits each (one byte per bit, most significant bit
// first) of a symbol of `version`. Returns 0 with the text (empty for a stream without segments),
// or a status with `text` cleared: -5 bad argument, -1670 mode 1101 without the GB 2312 subset,
// -1671 a mode not allowed at its place, -1674 the stream ends inside a field, -1675 a numeric or
// alphanumeric group outside its character set.
int32_t QrBitStreamParser(int32_t version, const uint8_t* bits, int32_t dataCodewords,
                          std::string& text, StructuredAppendInfo* info);

inline constexpr int32_t kQrBadCharacter = -1675;

}  // namespace marlox::kestrin::qr
