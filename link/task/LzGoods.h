// The LZ wrappers for goods bodies that the remote services and the application server share:
// a stream, a parcel's image or a goods body in and out of one LZ block.
//
// Each replaces Target with the result (position 0) and returns false on any failure.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "link/core/MemoryStream.h"

namespace marlox {

class TVelParcel;

/// LZ block of the whole Source.
bool CompressStream(const TMemoryStream& Source, TMemoryStream& Target);
/// False for an empty Source (Target untouched), else the decompressed block.
bool DecompressStream(const TMemoryStream& Source, TMemoryStream& Target);
/// LZ block of the parcel's image; false when the parcel yields no image.
bool CompressParcel(TVelParcel& Parcel, TMemoryStream& Target);
/// False when the goods is missing or empty (Target untouched), else its body decompressed.
bool DecompressGoods(const TVelParcel& Parcel, std::string_view GoodsName, TMemoryStream& Target);
/// As above, into a byte vector (emptied on failure, except for a missing or empty goods).
bool DecompressGoods(const TVelParcel& Parcel, std::string_view GoodsName,
                     std::vector<std::uint8_t>& Target);

}  // namespace marlox
