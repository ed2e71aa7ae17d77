/*
 * Moves memory datasets and memory tables into and out of parcel goods through their stream form.
 * Each put saves the object into a TMemoryStream and hands those bytes to the parcel as a memory
 * block goods. Each get copies the goods' bytes into a new stream and loads the object from it.
 * The target is cleared or closed before the goods is looked up, so a failed get never leaves the
 * old content in place.
 */
#include "link/dataset/MemDataGoods.h"

#include <limits>
#include <optional>

namespace marlox {
namespace {

bool PutStream(TVelParcel& parcel, std::string_view name, const TMemoryStream& stream,
               std::uint8_t dir)
{
    // The parcel takes the block size as an int, so a stream larger than INT_MAX is refused here;
    // the cast below would otherwise cut the size.
    if (stream.Size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    return parcel.PutMemoryBlockGoods(name, stream.Memory(), static_cast<int>(stream.Size()), dir);
}

/// The goods' body as a stream; nothing for a missing or empty goods.
std::optional<TMemoryStream> Body(const TVelParcel& parcel, std::string_view name)
{
    const std::uint8_t* addr = nullptr;
    int size = 0;
    // A size of zero or less counts as no goods, so an empty body never reaches a loader.
    if (!parcel.GetGoodsAddress(name, addr, size) || size <= 0)
        return std::nullopt;
    // The bytes are copied into the stream's own vector, so the stream does not depend on the
    // parcel's storage.
    return TMemoryStream(std::vector<std::uint8_t>(addr, addr + size));
}

bool PutTable(TVelParcel& parcel, std::string_view name, const detail::TMemTableCore& table,
              std::uint8_t dir)
{
    TMemoryStream stream;
    // Short-circuit order: when SaveToStream fails, nothing is put.
    return table.SaveToStream(stream) && PutStream(parcel, name, stream, dir);
}

bool GetTable(const TVelParcel& parcel, std::string_view name, detail::TMemTableCore& table)
{
    // Closing comes before the lookup, so a missing goods also leaves the table closed.
    table.Close();
    const auto body = Body(parcel, name);
    return body && table.LoadFromStream(*body);
}

}  // namespace

bool PutMDSGoods(TVelParcel& parcel, std::string_view GoodsName, const TVelMemDataset& GoodsBody,
                 std::uint8_t GoodsDir)
{
    TMemoryStream stream;
    GoodsBody.SaveToStream(stream, true);
    return PutStream(parcel, GoodsName, stream, GoodsDir);
}

bool GetMDSGoods(const TVelParcel& parcel, std::string_view GoodsName, TVelMemDataset& aMds)
{
    aMds.Clear(true);
    auto body = Body(parcel, GoodsName);
    if (!body)
        return false;
    try {
        aMds.LoadFromStream(*body);
    } catch (const MDSError&) {
        return false;
    }
    return true;
}

bool PutMTabGoods(TVelParcel& parcel, std::string_view GoodsName, const TVelMemTable& GoodsBody,
                  std::uint8_t GoodsDir)
{
    return PutTable(parcel, GoodsName, GoodsBody, GoodsDir);
}

bool PutMBTableGoods(TVelParcel& parcel, std::string_view GoodsName, const TMBTable2& GoodsBody,
                     std::uint8_t GoodsDir)
{
    return PutTable(parcel, GoodsName, GoodsBody, GoodsDir);
}

bool GetMTabGoods(const TVelParcel& parcel, std::string_view GoodsName, TVelMemTable& aTab)
{
    return GetTable(parcel, GoodsName, aTab);
}

bool GetMBTableGoods(const TVelParcel& parcel, std::string_view GoodsName, TMBTable2& aMBTable)
{
    return GetTable(parcel, GoodsName, aMBTable);
}

}  // namespace marlox
