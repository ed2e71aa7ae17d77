#pragma once
// Dataset goods of the parcel: a client dataset or memory table stored as a binary goods
// (gtBinary) whose body is the dataset's packet (link/dataset/FORMAT.md).

#include <cstdint>
#include <string_view>

#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

/// Stores the dataset's packet (change log included) as a binary goods; the result is the
/// parcel's put. Throws EDataSetError when the dataset cannot be saved (it is closed).
bool PutCDSGoods(TVelParcel& parcel, std::string_view GoodsName, const TClientDataSet& GoodsBody,
                 std::uint8_t GoodsDir = gdInput);
bool PutFDMemGoods(TVelParcel& parcel, std::string_view GoodsName, const TFDMemTable& GoodsBody,
                   std::uint8_t GoodsDir = gdInput);

/// Closes the dataset, clears its field definitions and loads the goods' body as a packet.
/// False for a missing or empty goods (the dataset is left closed) and for a body that does
/// not load (the dataset stays closed; the reason is lost, as with the platform's call).
bool GetCDSGoods(const TVelParcel& parcel, std::string_view GoodsName, TClientDataSet& aCds);
/// As GetCDSGoods; the memory table takes either packet form.
bool GetFDMemGoods(const TVelParcel& parcel, std::string_view GoodsName, TFDMemTable& aFDMem);

}  // namespace marlox
