#pragma once
// One page of a list through the server's paging procedure "proc_GetPageDataSet".

#include <string_view>

namespace marlox {

class TDBAccessor;
class TClientDataSet;

/// Reads page `PageIndex` (counted from 1) of `PageSize` rows: `SelectSql` is the column list or
/// the whole SELECT statement of the page, `FromWhere` the table expression with its joins and
/// conditions, whose rows the procedure counts into `Total`. Both texts are SQL that the caller
/// builds (values through SqlQuote). On success the page's rows are in `Cds`, open, and the
/// result is that of loading them. On failure false, `Total` 0, `Cds` untouched and the
/// accessor's error pair set.
bool ReadPageDataSet(TDBAccessor& DBA, std::string_view SelectSql, std::string_view FromWhere,
                     TClientDataSet& Cds, int& Total, int PageSize, int PageIndex);

}  // namespace marlox
