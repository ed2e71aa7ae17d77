/*
 * Resolves the table that a request's "TableName" goods names: the text is trimmed and looked up
 * through the call's connection, and an unknown name raises DataError(NotFound).
 */
#include "appserver/records/RequestGoods.h"

#include <string>

#include "link/core/VelStrUtils.h"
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

}  // namespace marlox
