// Status codes of the QR decoder's stages. None of them leaves the decoder: a decode that fails
// anywhere reports "nothing decoded" to its caller.
#pragma once

#include <cstdint>

namespace marlox::kestrin::qr {

inline constexpr int32_t kQrOk = 0;
inline constexpr int32_t kQrNoMemory = -4;
inline constexpr int32_t kQrBadArgument = -5;
inline constexpr int32_t kQrNoDecodableGrid = -9;
inline constexpr int32_t kQrNoCandidates = -1537;
inline constexpr int32_t kQrNoTriples = -1538;
inline constexpr int32_t kQrNoCornerFinder = -1539;
inline constexpr int32_t kQrNoVersionBlock = -1540;
inline constexpr int32_t kQrNoVersion = -1541;
inline constexpr int32_t kQrNoFormatInImage = -1542;
inline constexpr int32_t kQrTooManyUnknown = -1544;
inline constexpr int32_t kQrWordNotDecoded = -1545;
inline constexpr int32_t kQrModuleTooSmall = -1546;
inline constexpr int32_t kQrFindersTooClose = -1547;
inline constexpr int32_t kQrFindersCollinear = -1548;
inline constexpr int32_t kQrFindersMissing = -1549;
inline constexpr int32_t kQrTooFewAlignment = -1551;
inline constexpr int32_t kQrNoFormatInGrid = -1665;
inline constexpr int32_t kQrPlacementOverrun = -1668;
inline constexpr int32_t kQrBlockUncorrectable = -1669;
inline constexpr int32_t kQrBadChineseSubset = -1670;
inline constexpr int32_t kQrBadMode = -1671;
inline constexpr int32_t kQrStreamEnded = -1674;

}  // namespace marlox::kestrin::qr
