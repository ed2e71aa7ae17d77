/*
 * Fetches one page of rows through the server's paging stored procedure. The page index, page
 * size, select text and table expression go in as parameters, the total row count comes back in an
 * in/out parameter, and the first result set is copied into the caller's data set.
 */
#include "shell/util/PageDataSet.h"

#include "link/dataset/ClientDataSet.h"
#include "link/parcel/ParcelLayout.h"
#include "link/parcel/VelParcel.h"
#include "services/accessor/DBAccessor.h"

namespace marlox {

bool ReadPageDataSet(TDBAccessor& DBA, std::string_view SelectSql, std::string_view FromWhere,
                     TClientDataSet& Cds, int& Total, int PageSize, int PageIndex)
{
    TVelParcel params;
    params.PutStringGoods("@tableName", FromWhere, gdInput);
    params.PutStringGoods("@strsql", SelectSql, gdInput);
    params.PutIntegerGoods("@pageIndex", PageIndex, gdInput);
    params.PutIntegerGoods("@pageSize", PageSize, gdInput);
    params.PutIntegerGoods("@totalRecordCount", 0, gdInOut);

    int datasetCount = 0;
    if (!DBA.ReadStoredProcDataset("proc_GetPageDataSet", &params, datasetCount, false)) {
        Total = 0;
        return false;
    }
    Total = params.GetIntegerGoods("@totalRecordCount");
    const bool loaded = DBA.GetStoredProcDataset(0, Cds);
    // The accessor's result sets are cleared after the copy, whether or not loading them
    // succeeded.
    DBA.ClearStoredProcDatasets();
    return loaded;
}

}  // namespace marlox
