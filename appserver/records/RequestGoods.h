#pragma once
// The table a request names, as the record, blob and dataset-list tasks read it.
#include "appserver/data/DataCore.h"
#include "appserver/records/Catalogue.h"

namespace marlox {

class TVelParcel;

/// The table that the goods "TableName" of `parcel` names, from the catalogue; NotFound when it
/// is unknown.
TableInfo RequireTable(DataCall& call, const TVelParcel& parcel);

}  // namespace marlox
