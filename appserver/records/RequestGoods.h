#pragma once
// Goods that the record, blob and dataset-list tasks read alike: the table a request names, an
// LZ-compressed stream goods, and a dataset packet. Each throws DataError (BadRequest or
// NotFound) with a text naming the goods or table.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "appserver/data/DataCore.h"
#include "appserver/records/Catalogue.h"
#include "link/dataset/DataPacket.h"

namespace marlox {

class TVelParcel;

/// The table that the goods "TableName" of `parcel` names, from the catalogue; NotFound when it
/// is unknown.
TableInfo RequireTable(DataCall& call, const TVelParcel& parcel);

/// The body of the LZ-compressed stream goods `name`; BadRequest when it is missing, empty or
/// does not decompress.
std::vector<std::uint8_t> DecompressedGoods(const TVelParcel& parcel, std::string_view name);

/// The dataset packet in `bytes` (the body of the goods `name`); BadRequest when it is not one.
detail::TPacketContents ReadDatasetPacket(std::span<const std::uint8_t> bytes,
                                          std::string_view name);

}  // namespace marlox
