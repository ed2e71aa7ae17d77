// Puts the goods of a request in order, every one with direction 1, and remembers whether all
// of them went in: a request builder writes its goods one after the other and asks once at the
// end, without a check (or an exception) after every put.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "link/core/MemoryStream.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

class TGoodsWriter {
public:
    explicit TGoodsWriter(TVelParcel& parcel) noexcept : parcel_(parcel) {}

    TGoodsWriter& Integer(std::string_view name, std::int32_t value)
    {
        return put([&] { return parcel_.PutIntegerGoods(name, value); });
    }
    TGoodsWriter& Int64(std::string_view name, std::int64_t value)
    {
        return put([&] { return parcel_.PutInt64Goods(name, value); });
    }
    TGoodsWriter& Boolean(std::string_view name, bool value)
    {
        return put([&] { return parcel_.PutBooleanGoods(name, value); });
    }
    TGoodsWriter& String(std::string_view name, std::string_view value)
    {
        return put([&] { return parcel_.PutStringGoods(name, value); });
    }
    TGoodsWriter& AnsiString(std::string_view name, std::string_view value)
    {
        return put([&] { return parcel_.PutAnsiStringGoods(name, value); });
    }
    /// The Blowfish text form under the parcel's EncryptKey.
    TGoodsWriter& EncryptString(std::string_view name, std::string_view value)
    {
        return put([&] { return parcel_.PutEncryptStringGoods(name, value); });
    }
    TGoodsWriter& Binary(std::string_view name, std::string_view value)
    {
        return put([&] { return parcel_.PutBinaryGoods(name, value); });
    }
    TGoodsWriter& ByteArray(std::string_view name, std::span<const std::uint8_t> value)
    {
        return put([&] { return parcel_.PutByteArrayGoods(name, value); });
    }
    /// The whole content of the stream as binary goods.
    TGoodsWriter& Stream(std::string_view name, const TMemoryStream& value)
    {
        return put([&] { return parcel_.PutStreamGoods(name, value); });
    }

    /// Every put so far succeeded; after the first failure the later puts are skipped.
    bool Ok() const noexcept { return ok_; }

private:
    template <class Put>
    TGoodsWriter& put(Put&& once)
    {
        ok_ = ok_ && once();
        return *this;
    }

    TVelParcel& parcel_;
    bool ok_ = true;
};

}  // namespace marlox
