// Reading and saving the model's text as parcel goods.

#include "link/json/VelJSon.h"
#include "link/parcel/VelParcel.h"

namespace marlox {
namespace {

// Passed as the last argument of both goods puts below.
constexpr std::uint8_t kGoodsDirection = 1;

// OutFormat 1 gives the one-argument ValueToString form, 2 gives (value, 3, 0), and any other
// value gives (value, 3, 3).
std::string Formatted(const TVelJSonAbstractObject* value, int OutFormat)
{
    if (OutFormat == 1)
        return TVelJSon::ValueToString(value);
    return TVelJSon::ValueToString(value, 3, OutFormat == 2 ? 0 : 3);
}

}  // namespace

// The goods text is a temporary that lives until the delegated constructor returns, so the view
// stays valid while it is read.
TVelJSon::TVelJSon(const TVelParcel& aVelParcel, std::string_view GoodsName)
    : TVelJSon(std::string_view(aVelParcel.GetAnsiStringGoods(GoodsName)))
{}

TVelJSonArray::TVelJSonArray(const TVelParcel& aVelParcel, std::string_view GoodsName)
    : TVelJSonArray()
{
    const std::string text = aVelParcel.GetAnsiStringGoods(GoodsName);
    if (text.empty())
        return;  // missing goods: an empty array
    TVelJSonTokener x(text);
    readFrom(x);
}

bool TVelJSon::SaveToParcel(TVelParcel& aVelParcel, std::string_view GoodsName, int OutFormat) const
{
    // Any std::exception from formatting or from the put becomes false. The object is put with
    // PutStringGoods, while the array below uses PutAnsiStringGoods.
    try {
        return aVelParcel.PutStringGoods(GoodsName, Formatted(this, OutFormat), kGoodsDirection);
    } catch (const std::exception&) {
        return false;
    }
}

bool TVelJSonArray::SaveToParcel(TVelParcel& aVelParcel, std::string_view GoodsName,
                                 int OutFormat) const
{
    try {
        return aVelParcel.PutAnsiStringGoods(GoodsName, Formatted(this, OutFormat),
                                             kGoodsDirection);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace marlox
