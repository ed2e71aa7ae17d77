#include "services/common/PackedDataset.h"

#include "link/core/MemoryStream.h"
#include "link/dataset/DataSetCore.h"
#include "link/parcel/VelParcel.h"
#include "link/task/LzGoods.h"

#include <exception>

namespace marlox {

bool LoadPackedGoods(const TVelParcel& reply, std::string_view name, TDataSetCore& dataset)
{
    TMemoryStream packet;
    if (!DecompressGoods(reply, name, packet) || packet.Size() == 0)
        return false;
    packet.SetPosition(0);
    dataset.LoadFromStream(packet);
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
