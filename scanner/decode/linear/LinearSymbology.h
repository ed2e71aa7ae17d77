// What the 1-D engine needs of each symbology: its parameters, the character decoders, the start,
// stop and count rules, data decoding and the checks that turn settled values into a text.
#pragma once

#include "scanner/decode/linear/CharacterMemo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marlox::kestrin::linear {

inline constexpr int32_t kCode39 = 17;
inline constexpr int32_t kCode128 = 18;
inline constexpr int32_t kCode93 = 19;
inline constexpr int32_t kInterleaved2of5 = 20;
inline constexpr int32_t kEan13 = 21;
inline constexpr int32_t kEan8 = 22;
inline constexpr int32_t kUpcA = 23;
inline constexpr int32_t kUpcE = 24;
inline constexpr int32_t kEan128 = 25;
inline constexpr int32_t kCodabar = 26;

// Character decoder results beyond a value of 0 or more.
inline constexpr int32_t kNoCharacter = -1;
inline constexpr int32_t kBadStartGuard = -513;
inline constexpr int32_t kBadStopGuard = -514;
inline constexpr int32_t kUnknownPattern = -515;
// An unreadable character position in decoded data.
inline constexpr uint8_t kUnreadable = 255;

// Which part of a symbol a character is read as.
enum class PatternKind {
    Start = 0,
    Data = 1,
    Stop = 2
};

struct LinearSymbologyParams {
    int32_t maxModules;  // widest element, in modules
    int32_t elements;    // elements per character
    int32_t modules;     // modules per character
    int32_t startExtraElements, startExtraModules;
    int32_t stopExtraElements, stopExtraModules;
    int32_t quietLeft, quietRight;  // quiet zones in modules
    int32_t startDivisor, stopDivisor;
};

// Flags of one decode that change how symbologies read.
struct LinearFlags {
    bool code39Check = false;
    bool code39FullAscii = false;
    bool interleavedCheck = false;
};

struct LinearSymbology {
    int32_t id;
    const char* name;
    LinearSymbologyParams params;
    int32_t alphabetSize;  // distinct character values taking part in the vote

    bool StartAccepted(int32_t value) const;
    bool StopAccepted(int32_t value) const;
    // False when no start (or stop) pattern that the symbology accepts can be read from the
    // elements from `widths[0]` on (mirrored when `reversed`): the neighbouring elements of every
    // such pattern widen and narrow against its module counts. A quick test before the character
    // decoder, which would refuse them for the same reason.
    bool MayBeStartStop(std::span<const int32_t> widths, PatternKind kind, bool reversed) const;
    // A key that two symbologies share for a pattern kind when their character decoders read
    // every pattern of that kind alike.
    int32_t PatternDecoderKey(PatternKind kind) const;
    // MayBeStartStop at every bar of a line at once: `marks[j]` for the elements from `widths[j]`
    // on, for each odd j below the size of both.
    void MarkStartStops(std::span<const int32_t> widths, PatternKind kind, bool reversed,
                        std::span<uint8_t> marks) const;
    // Characters of a symbol of `elementCount` elements (first bar to the end of the stop), or
    // nothing when that count is not one this symbology can have.
    std::optional<int32_t> CharacterCount(int32_t elementCount) const;
    // The length of every text of the symbology when it has only one (EAN-13, EAN-8, UPC-E),
    // else nothing.
    std::optional<size_t> FixedTextLength() const;
    // Character value of the elements from `widths[0]` on (mirrored when `reversed`), or a negative
    // code; `width` receives the character's width in samples.
    int32_t DecodeCharacter(std::span<const int32_t> widths, int32_t& width, PatternKind kind,
                            bool reversed) const;
    // How many of its ends (an accepted start pattern first, an accepted stop pattern last) read
    // on the elements of a reading path from the start's first bar to the space after the stop.
    int32_t FramingEnds(std::span<const int32_t> symbol) const;
    // Decodes the `count` characters of the symbol whose first bar is widths[0]; unreadable
    // positions hold kUnreadable. The data characters' decodes are taken from and kept in `memo`
    // when one is given.
    void DecodeData(std::span<const int32_t> widths, std::span<uint8_t> values,
                    CharacterMemo* memo = nullptr) const;
    // The text of settled character values, or nothing when a check fails.
    std::optional<std::string> Text(std::span<const uint8_t> values,
                                    const LinearFlags& flags) const;
};

// The eight symbologies in the order the scan tries them: Code 128, Code 39, Code 93, EAN-13,
// EAN-8, UPC-E, Interleaved 2 of 5, Codabar.
const std::array<LinearSymbology, 8>& SymbologyTable();
// The entry of `id`, or null.
const LinearSymbology* FindSymbology(int32_t id);

// The module widths of an EAN/UPC digit (0 to 9) in odd parity, as four characters '1' to '4'
// from its first element: a space on the left of the middle guard, a bar on the right. Even parity
// is the same widths reversed.
const char* EanDigitModules(int32_t digit);

// The shared character decoder: quantises the widths into module counts five ways and returns the
// value of the best one that the symbology's table knows, or a negative code.
int32_t DecodeModuleCharacter(const LinearSymbology& symbology, std::span<const int32_t> widths,
                              int32_t& width, PatternKind kind, bool reversed);
// What the decoder reads when only the values below 10 count (EAN-8's digits in EAN-13's table),
// with the width it then gives.
struct LeftDigit {
    int32_t value = kNoCharacter;
    int32_t width = 0;
};
// The shared character decoder that, for an EAN-13 or UPC-E pattern, also reads in `left` what
// EAN-8's decoder reads from the same widths, without quantising them again.
int32_t DecodeModuleCharacter(const LinearSymbology& symbology, std::span<const int32_t> widths,
                              int32_t& width, PatternKind kind, bool reversed, LeftDigit* left);
// False when two neighbouring elements' module counts change against their widths.
bool CheckWidthOrder(std::span<const int32_t> modules, std::span<const int32_t> widths);
// Codabar's own decoder of 7 wide/narrow elements.
int32_t DecodeCodabarCharacter(std::span<const int32_t> widths, int32_t& width, PatternKind kind,
                               bool reversed);

}  // namespace marlox::kestrin::linear
