// Format and version information and Reed-Solomon error correction of QR symbols.
#pragma once

#include <cstdint>

namespace marlox::kestrin::qr {

// Mask applied to the 15-bit format word in the symbol.
inline constexpr uint32_t kFormatMask = 0x5412;

// The 15-bit format word of a level (0 L, 1 M, 2 Q, 3 H) and mask, masked as it stands in the
// symbol: bits 14-13 level, 12-10 mask, 9-0 BCH check bits.
uint32_t EncodeFormatWord(int32_t level, int32_t mask);
// Decodes a format word read from the symbol (still masked), correcting up to three bit errors.
// False when no format word lies within three bits.
bool DecodeFormatWord(uint32_t word, int32_t& level, int32_t& mask);
// Decodes the two copies of the format word together: the level and mask whose word lies
// nearest to either copy, when that is within three bits.
bool DecodeFormatCopies(uint32_t first, uint32_t second, int32_t& level, int32_t& mask);

// The 18-bit version word: bits 17-12 the version, 11-0 the Golay check bits.
uint32_t EncodeVersionWord(int32_t version);
// Decodes a version word, correcting up to two bit errors; the version 7..40, or -1.
int32_t DecodeVersionWord(uint32_t word);

// Corrects one Reed-Solomon block in place: `dataCount` data codewords followed by `ecCount`
// error-correction codewords (together at most 255). At most `maxErrors` codewords are changed.
// False, with the block unchanged, when it cannot be corrected within that limit.
bool CorrectBlock(uint8_t* block, int32_t dataCount, int32_t ecCount, int32_t maxErrors);

}  // namespace marlox::kestrin::qr
