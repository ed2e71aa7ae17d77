#include "services/common/PackedDataset.h"

#include "link/dataset/DataSetCore.h"
#include "link/parcel/VelParcel.h"
#include "link/task/LzGoods.h"

#include <cstdint>
#include <exception>
#include <vector>

namespace marlox {

bool LoadPackedGoods(const TVelParcel& reply, std::string_view name, TDataSetCore& dataset)
{
    std::vector<std::uint8_t> packet;
    if (!DecompressGoods(reply, name, packet) || packet.empty())
        return false;
    dataset.LoadFromBytes(std::move(packet));
    return dataset.Active();
}

bool TryLoadPackedGoods(const TVelParcel& reply, std::string_view name,
                        TDataSetCore& dataset) noexcept
{
    try {
        return LoadPackedGoods(reply, name, dataset);
    } catch (const std::exception&) {
        return false;  // a packet that does not decompress or load
    }
}

}  // namespace marlox
