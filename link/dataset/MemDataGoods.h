#pragma once
// Memory dataset and memory table goods of the parcel: the object's stream form stored as a binary
// goods (gtBinary).

#include <cstdint>
#include <string_view>

#include "link/dataset/VelMemDataset.h"
#include "link/dataset/VelMemTable.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

/// Stores the dataset with its records; the result is the parcel's put. A failure to save
/// (MDSError) reaches the caller.
bool PutMDSGoods(TVelParcel& parcel, std::string_view GoodsName, const TVelMemDataset& GoodsBody,
                 std::uint8_t GoodsDir = gdInput);
/// Clears the dataset and loads the goods' body; false for a missing or empty goods and for a
/// body that does not load.
bool GetMDSGoods(const TVelParcel& parcel, std::string_view GoodsName, TVelMemDataset& aMds);

/// Store a table's image; false (nothing stored) for a closed table, else the parcel's put.
bool PutMTabGoods(TVelParcel& parcel, std::string_view GoodsName, const TVelMemTable& GoodsBody,
                  std::uint8_t GoodsDir = gdInput);
bool PutMBTableGoods(TVelParcel& parcel, std::string_view GoodsName, const TMBTable2& GoodsBody,
                     std::uint8_t GoodsDir = gdInput);
/// Close the table and load the goods' body; false for a missing or empty goods and for a body
/// the table refuses.
bool GetMTabGoods(const TVelParcel& parcel, std::string_view GoodsName, TVelMemTable& aTab);
bool GetMBTableGoods(const TVelParcel& parcel, std::string_view GoodsName, TMBTable2& aMBTable);

}  // namespace marlox
