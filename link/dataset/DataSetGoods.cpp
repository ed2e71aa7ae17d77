/*
 * Stores datasets in a parcel as binary goods and reads them back. The put functions save the
 * dataset's packet and hand its bytes to the parcel. The get functions close and clear the
 * dataset, then load the goods' bytes. Each public function forwards to one shared helper, because
 * both dataset classes pass as TDataSetCore.
 */
#include "link/dataset/DataSetGoods.h"

#include <limits>

namespace marlox {
namespace {

bool PutPacket(TVelParcel& parcel, std::string_view name, const TDataSetCore& ds, std::uint8_t dir)
{
    const auto bytes = ds.SaveToBytes();
    // The parcel's put takes an int size, so a larger packet returns false instead of being
    // truncated.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    return parcel.PutMemoryBlockGoods(name, bytes.data(), static_cast<int>(bytes.size()), dir);
}

bool GetPacket(const TVelParcel& parcel, std::string_view name, TDataSetCore& ds)
{
    // Resetting first means every false return below leaves the dataset closed with no field
    // definitions.
    ds.Close();
    ds.FieldDefs().Clear();
    const std::uint8_t* addr = nullptr;
    int size = 0;
    if (!parcel.GetGoodsAddress(name, addr, size) || size <= 0)
        return false;
    try {
        ds.LoadFromBytes({addr, static_cast<std::size_t>(size)});
    } catch (const std::exception&) {
        return false;
    }
    return ds.Active();
}

}  // namespace

bool PutCDSGoods(TVelParcel& parcel, std::string_view GoodsName, const TClientDataSet& GoodsBody,
                 std::uint8_t GoodsDir)
{
    return PutPacket(parcel, GoodsName, GoodsBody, GoodsDir);
}

bool PutFDMemGoods(TVelParcel& parcel, std::string_view GoodsName, const TFDMemTable& GoodsBody,
                   std::uint8_t GoodsDir)
{
    return PutPacket(parcel, GoodsName, GoodsBody, GoodsDir);
}

bool GetCDSGoods(const TVelParcel& parcel, std::string_view GoodsName, TClientDataSet& aCds)
{
    return GetPacket(parcel, GoodsName, aCds);
}

bool GetFDMemGoods(const TVelParcel& parcel, std::string_view GoodsName, TFDMemTable& aFDMem)
{
    return GetPacket(parcel, GoodsName, aFDMem);
}

}  // namespace marlox
