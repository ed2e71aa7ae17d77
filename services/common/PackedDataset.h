// Datasets that a reply carries as LZ-compressed stream goods (the dataset's packet,
// compressed), as the accessor's reads and the account manager's connection lists receive them.
#pragma once

#include <string_view>

namespace marlox {

class TDataSetCore;
class TVelParcel;

/// Decompresses the stream goods `name` and loads it into the dataset from its start. True when
/// the dataset is open afterwards; false for a missing or empty goods. Throws what
/// decompressing or loading throws.
bool LoadPackedGoods(const TVelParcel& reply, std::string_view name, TDataSetCore& dataset);

/// As LoadPackedGoods; false also for a goods that does not decompress or load.
bool TryLoadPackedGoods(const TVelParcel& reply, std::string_view name,
                        TDataSetCore& dataset) noexcept;

}  // namespace marlox
