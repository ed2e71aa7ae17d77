/*
 * Wraps LZCompressMemory and LZDecompressMemory for memory streams, a parcel's image and a named
 * goods body inside a parcel. Each function fills a local vector and moves it into a new
 * TMemoryStream only on success, so a failing call leaves Target as it was. The stream overload of
 * DecompressGoods builds on the vector overload.
 */
#include "link/task/LzGoods.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

bool CompressStream(const TMemoryStream& Source, TMemoryStream& Target)
{
    std::vector<std::uint8_t> out;
    if (!LZCompressMemory(Source.Memory(), Source.Size(), out))
        return false;
    Target = TMemoryStream(std::move(out));
    return true;
}

bool DecompressStream(const TMemoryStream& Source, TMemoryStream& Target)
{
    // An empty source is refused before the decompressor is called.
    if (Source.Size() == 0)
        return false;
    std::vector<std::uint8_t> out;
    if (!LZDecompressMemory(Source.Memory(), Source.Size(), out))
        return false;
    Target = TMemoryStream(std::move(out));
    return true;
}

bool CompressParcel(TVelParcel& Parcel, TMemoryStream& Target)
{
    const std::uint8_t* image = Parcel.GetDataAddress();
    // A null image or a length of zero or less counts as no image, so nothing is compressed.
    if (image == nullptr || Parcel.DataLength() <= 0)
        return false;
    std::vector<std::uint8_t> out;
    if (!LZCompressMemory(image, static_cast<std::size_t>(Parcel.DataLength()), out))
        return false;
    Target = TMemoryStream(std::move(out));
    return true;
}

bool DecompressGoods(const TVelParcel& Parcel, std::string_view GoodsName,
                     std::vector<std::uint8_t>& Target)
{
    const std::uint8_t* body = nullptr;
    int size = 0;
    // The int size is cast to size_t only after it is known to be positive.
    if (!Parcel.GetGoodsAddress(GoodsName, body, size) || size <= 0)
        return false;
    return LZDecompressMemory(body, static_cast<std::size_t>(size), Target);
}

bool DecompressGoods(const TVelParcel& Parcel, std::string_view GoodsName, TMemoryStream& Target)
{
    // Decompresses into a local vector so that Target is replaced only on success.
    std::vector<std::uint8_t> out;
    if (!DecompressGoods(Parcel, GoodsName, out))
        return false;
    Target = TMemoryStream(std::move(out));
    return true;
}

}  // namespace marlox
