#include "appserver/records/RequestGoods.h"

#include <string>

#include "link/core/VelStrUtils.h"
#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

TableInfo RequireTable(DataCall& call, const TVelParcel& parcel)
{
    const std::string name(TrimControls(RequireString(parcel, "TableName")));
    auto table = FindTable(call.Conn(), name);
    if (!table)
        throw DataError(DataStep::NotFound, "Unknown table: " + name);
    return std::move(*table);
}

std::vector<std::uint8_t> DecompressedGoods(const TVelParcel& parcel, std::string_view name)
{
    const std::uint8_t* body = nullptr;
    int size = 0;
    if (!parcel.GetGoodsAddress(name, body, size) || size <= 0)
        throw DataError(DataStep::BadRequest, "The goods " + std::string(name) + " is missing.");
    std::vector<std::uint8_t> out;
    std::string error;
    if (!LZDecompressMemory(body, static_cast<std::size_t>(size), out, &error))
        throw DataError(DataStep::BadRequest,
                        "The goods " + std::string(name) + " does not decompress: " + error);
    return out;
}

detail::TPacketContents ReadDatasetPacket(std::span<const std::uint8_t> bytes,
                                          std::string_view name)
{
    try {
        return detail::ReadPacket(bytes);
    } catch (const EDataSetError& e) {
        throw DataError(DataStep::BadRequest,
                        "The goods " + std::string(name) + " holds no valid dataset: " + e.what());
    }
}

}  // namespace marlox
