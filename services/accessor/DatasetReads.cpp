// Dataset reads of the accessor: whole results (task 61), a window of rows (74), one value
// (108), a table's fields (65), the kept result sets of a procedure read, and the paged reads
// over the server-side query of tasks 70, 71 and 73.
#include "services/accessor/DBAccessor.h"
#include "services/common/PackedDataset.h"

#include "link/connection/UserConnection.h"
#include "link/core/ExceptionText.h"
#include "link/core/VelMisc.h"
#include "link/dataset/ClientDataSet.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

namespace {

/// Pause between two pages of a paged read, in milliseconds, spent processing messages.
constexpr int kPagePauseMs = 10;

// Message for the case where LoadPackedGoods returns false without throwing; a thrown exception
// gets its own message instead.
constexpr std::string_view kLoadFailsText = "Load data from stream fails.";

/// Resets the paged-read state however the read ends.
class LargeReadScope {
public:
    // Sets the running flag and disables the dataset's controls on entry. The destructor undoes
    // both, so every return path in readPages clears w_ReadLargeDataset, including the early ones.
    LargeReadScope(bool& running, TDataSetCore& target) : running_(running), target_(target)
    {
        running_ = true;
        target_.DisableControls();
    }
    ~LargeReadScope()
    {
        target_.EnableControls();
        running_ = false;
    }
    // Copies are deleted because two copies would each re-enable the controls and clear the shared
    // flag.
    LargeReadScope(const LargeReadScope&) = delete;
    LargeReadScope& operator=(const LargeReadScope&) = delete;

private:
    bool& running_;
    TDataSetCore& target_;
};

}  // namespace

// ---- Whole results and windows of rows -----------------------------------------------------------

bool TDBAccessor::ReadDataset(std::string_view SqlCommand, TClientDataSet& Cds)
{
    // Passing a null allRecords selects the whole-result request; the zero start and row counts
    // are then never sent.
    return readInto(tasks::kReadDataset, SqlCommand, Cds, false, 0, 0, nullptr);
}

bool TDBAccessor::ReadDataset(std::string_view SqlCommand, TFDMemTable& FDMem)
{
    return readInto(tasks::kReadDataset, SqlCommand, FDMem, true, 0, 0, nullptr);
}

// The statement is taken from SQL() as list text, so the caller must fill SQL() before calling.
bool TDBAccessor::ReadDataset(TClientDataSet& Cds)
{
    return ReadDataset(ListText(SQL()), Cds);
}

bool TDBAccessor::ReadDataset(TFDMemTable& FDMem)
{
    return ReadDataset(ListText(SQL()), FDMem);
}

bool TDBAccessor::ReadPartofDataset(std::string_view SqlCommand, TClientDataSet& Cds, int StartRow,
                                    int Rows, int& AllRecords)
{
    return readInto(tasks::kReadPartofDataset, SqlCommand, Cds, false, StartRow, Rows, &AllRecords);
}

bool TDBAccessor::ReadPartofDataset(std::string_view SqlCommand, TFDMemTable& FDMem, int StartRow,
                                    int Rows, int& AllRecords)
{
    return readInto(tasks::kReadPartofDataset, SqlCommand, FDMem, true, StartRow, Rows,
                    &AllRecords);
}

bool TDBAccessor::ReadPartofDataset(TClientDataSet& Cds, int StartRow, int Rows, int& AllRecords)
{
    return ReadPartofDataset(ListText(SQL()), Cds, StartRow, Rows, AllRecords);
}

bool TDBAccessor::ReadPartofDataset(TFDMemTable& FDMem, int StartRow, int Rows, int& AllRecords)
{
    return ReadPartofDataset(ListText(SQL()), FDMem, StartRow, Rows, AllRecords);
}

// Task 61 (allRecords null) or 74. Steps: ready, no session, build, parameters, commit, load.
bool TDBAccessor::readInto(int task, std::string_view statement, TDataSetCore& dataset,
                           bool memTable, int startRow, int rows, int* allRecords)
{
    // A window read is recognised only by a non-null allRecords, which the ReadPartofDataset
    // overloads always supply.
    const bool part = allRecords != nullptr;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    // Runs only after Ready succeeds and before any request is built.
    RefuseReadInSession();

    // The dataset is decompressed and read while the answer arrives.
    const std::string_view goods = part ? "PartofData" : "Dataset";
    // The same watch is given to SendRequest as AnswerWatch and later to LoadPackedGoods under the
    // same goods name, so the packed data can be consumed as it arrives.
    TArrivingDataset arriving(goods);
    const auto sent =
        SendRequest({.Task = task,
                     .InvalidStep = 5,
                     .InvalidReplyText = kInvalidResponseDataText,
                     .CommunicationDetail = true,
                     .BuildFailedStep = 5,
                     .BuildFailedError = "Generate request parcel failed: ",
                     .BuildFailedDetail = true,
                     .Statement = statement,
                     .ParametersStep = 4,
                     .ParametersText = part ? kZipParametersText : "Compress parameters failed.",
                     .AnswerWatch = &arriving.Watch()},
                    [&](TGoodsWriter& goods) {
                        // Goods are written in a fixed order: statement, column options, format
                        // flag, timeout, then the window bounds for window reads only.
                        goods.String("SqlCommand", statement);
                        PutColumnOptions(goods);
                        // UseFDMem goes only with memory tables, and IsAdoFormat=false only with
                        // window reads into a client dataset. A whole read into a client dataset
                        // sends neither flag.
                        if (memTable)
                            goods.Boolean("UseFDMem", true);
                        else if (part)
                            goods.Boolean("IsAdoFormat", false);
                        goods.Integer("CommandTimeout", TaskTimeout());
                        if (part)
                            goods.Integer("StartRow", startRow).Integer("Rows", rows);
                    });
    // With no reply the read ends here; no further error is set in this method.
    if (!sent.Reply)
        return false;
    const TVelParcel& reply = *sent.Reply;

    // AllRecords is stored before loading, so the caller gets the count even when the load below
    // fails.
    if (part)
        *allRecords = reply.GetIntegerGoods("AllRecords");
    // The two failure kinds are kept apart: a false load result uses error step 8, while a thrown
    // exception uses step 7 and carries the exception text.
    try {
        if (LoadPackedGoods(reply, goods, dataset, &arriving))
            return true;
        SetError(TaskErrorCode(task, 8), kLoadFailsText);
    } catch (const std::exception& e) {
        SetError(TaskErrorCode(task, 7), "Decompress the return dataset fail: " + ExceptionText(e));
    }
    return false;
}

// ---- One value -----------------------------------------------------------------------------------

bool TDBAccessor::ReadSimpleResult(std::string_view SqlCommand, std::string& RetValue)
{
    constexpr int task = tasks::kReadSimpleResult;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    // Cleared only after the Ready check, so a not-ready call leaves the caller's string
    // untouched, while a failed send leaves it empty.
    RetValue.clear();

    const auto sent =
        SendRequest({.Task = task, .InvalidStep = 5, .Statement = SqlCommand, .ParametersStep = 4},
                    [&](TGoodsWriter& goods) {
                        goods.String("SqlCommand", SqlCommand);
                        PutColumnOptions(goods);
                        // Unlike readInto, this request also sends the server code page.
                        goods.Integer("CommandTimeout", TaskTimeout())
                            .Integer("DBServerCodePage", DBServerCodePage());
                    });
    if (!sent.Reply)
        return false;
    RetValue = sent.Reply->GetStringGoods("ReturnValue");
    return true;
}

bool TDBAccessor::ReadSimpleResult(std::string& RetValue)
{
    return ReadSimpleResult(ListText(SQL()), RetValue);
}

// ---- Kept procedure results ----------------------------------------------------------------------

namespace {

// Returns false for an out-of-range index instead of throwing. With three kept streams, index 3 or
// -1 gives false and index 2 loads the last one.
bool LoadKept(const std::vector<TMemoryStream>& kept, int index, TDataSetCore& dataset) noexcept
{
    if (index < 0 || index >= static_cast<int>(kept.size()))
        return false;
    try {
        TMemoryStream packet;
        // An empty decompressed packet is treated as a failure before any load is tried.
        if (!DecompressStream(kept[static_cast<std::size_t>(index)], packet) || packet.Size() == 0)
            return false;
        // The stream is rewound so the load starts at the first byte, wherever decompression left
        // the position.
        packet.SetPosition(0);
        dataset.LoadFromStream(packet);
        // Success means the dataset became active, not only that LoadFromStream returned.
        return dataset.Active();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool TDBAccessor::GetStoredProcDataset(int aIndex, TClientDataSet& aCds)
{
    return LoadKept(DSS, aIndex, aCds);
}

bool TDBAccessor::GetStoredProcDataset(int aIndex, TFDMemTable& aFDMem)
{
    return LoadKept(DSS, aIndex, aFDMem);
}

bool TDBAccessor::GetResultDataset(int aIndex, TClientDataSet& aCds)
{
    return LoadKept(RDSS, aIndex, aCds);
}

bool TDBAccessor::GetResultDataset(int aIndex, TFDMemTable& aFDMem)
{
    return LoadKept(RDSS, aIndex, aFDMem);
}

// ---- Table head ----------------------------------------------------------------------------------

bool TDBAccessor::ReadTableHead(std::string_view TableName, TClientDataSet& Cds)
{
    return readHead(TableName, Cds, false);
}

bool TDBAccessor::ReadTableHead(std::string_view TableName, TFDMemTable& FDMem)
{
    return readHead(TableName, FDMem, true);
}

bool TDBAccessor::readHead(std::string_view tableName, TDataSetCore& dataset, bool memTable)
{
    constexpr int task = tasks::kReadTableHead;
    // A table name that is empty after TrimControls is rejected with the same not-ready text and
    // step.
    if (!Ready() || TrimControls(tableName).empty()) {
        SetError(TaskErrorCode(task, 4), kNotReadyText);
        return false;
    }
    const auto sent = SendRequest({.Task = task, .InvalidStep = 5}, [&](TGoodsWriter& goods) {
        goods.String("TableName", tableName);
        PutColumnOptions(goods);
        if (memTable)
            goods.Boolean("UseFDMem", true);
        goods.Integer("CommandTimeout", TaskTimeout());
    });
    if (!sent.Reply)
        return false;
    // No arrival watch is used here; the head is loaded from the complete reply.
    const bool loaded = TryLoadPackedGoods(*sent.Reply, "TableHead", dataset);
    if (!loaded)
        SetError(TaskErrorCode(task, 7), "Decompress the return data fail.");
    return loaded;
}

// ---- Paged reads ---------------------------------------------------------------------------------

bool TDBAccessor::ReadLargeDataset(std::string_view aSQLStr, int RecordsPerPage,
                                   TClientDataSet& RetCDS)
{
    return largeRead(aSQLStr, RecordsPerPage, RetCDS, false);
}

bool TDBAccessor::ReadLargeDataset(std::string_view aSQLStr, int RecordsPerPage,
                                   TFDMemTable& RetFDMem)
{
    return largeRead(aSQLStr, RecordsPerPage, RetFDMem, true);
}

bool TDBAccessor::ReadLargeDataset(int RecordsPerPage, TClientDataSet& RetCDS)
{
    return ReadLargeDataset(ListText(SQL()), RecordsPerPage, RetCDS);
}

bool TDBAccessor::ReadLargeDataset(int RecordsPerPage, TFDMemTable& RetFDMem)
{
    return ReadLargeDataset(ListText(SQL()), RecordsPerPage, RetFDMem);
}

void TDBAccessor::ReadLargeCancel() noexcept
{
    // Setting the flag has effect only while a paged read runs, and readPages clears it again at
    // the start of each read.
    if (w_ReadLargeDataset)
        LargeCancel = true;
}

namespace {

/// Number of pages of `all` rows, `perPage` to a page.
int PageCount(int all, int perPage)
{
    // Rounds up: 25 rows at 10 per page gives 2 + 1 = 3 pages, while 20 rows gives exactly 2.
    // perPage is always positive here because readPages checks it first.
    return all / perPage + (all % perPage != 0 ? 1 : 0);
}

}  // namespace

bool TDBAccessor::readPages(std::string_view statement, int recordsPerPage, bool memTable,
                            TDataSetCore* target, const TakePage& takePage)
{
    // A paged read started while another runs returns false without setting an error.
    if (w_ReadLargeDataset)
        return false;
    if (recordsPerPage <= 0) {
        // A page size below one would never end the page loop.
        SetError(TaskErrorCode(tasks::kOpenPageQuery, 4), "Invalid page size.");
        return false;
    }
    // Cleared first so that a cancel left over from an earlier read cannot stop this one.
    LargeCancel = false;
    TClientDataSet tempCds;
    TFDMemTable tempMem;
    // The page refers to whichever temporary matches memTable, and the fetch below fills that same
    // temporary.
    TDataSetCore& page = memTable ? static_cast<TDataSetCore&>(tempMem) : tempCds;
    // The guard covers the target when one is given, otherwise the temporary page. In both cases
    // w_ReadLargeDataset stays set until this method returns.
    LargeReadScope scope(w_ReadLargeDataset, target != nullptr ? *target : page);
    if (target != nullptr)
        page.DisableControls();

    std::string node;
    int queryId = 0;
    std::int64_t querySession = 0;
    int allRecords = 0;
    // Supplies the node, query id, session and total row count that every later fetch and the
    // close must use.
    if (!OpenPageQuery(statement, recordsPerPage, node, queryId, querySession, allRecords))
        return false;

    // The server query is closed before the fallback read, so it is not left open on this path.
    if (allRecords <= 0) {
        ClosePageQuery(node, queryId, querySession);
        // One plain read gives the target the result's fields, or is the only page.
        if (target != nullptr)
            return readInto(tasks::kReadDataset, statement, *target, memTable, 0, 0, nullptr);
        // Without a target, the single plain read is handed to takePage as page 0 of 0.
        return readInto(tasks::kReadDataset, statement, page, memTable, 0, 0, nullptr) &&
               takePage(page, 0, 0);
    }

    const int pages = PageCount(allRecords, recordsPerPage);
    bool complete = true;
    // Pages are numbered from 1. Cancel and the connection state are checked before each fetch, so
    // a cancel stops the read at the next page boundary.
    for (int i = 1; i <= pages; ++i) {
        if (LargeCancel || UserConnection() == nullptr || !UserConnection()->Connected()) {
            complete = false;
            break;
        }
        int pageNumber = 0;
        const bool fetched = memTable
                                 ? FetchQueryPage(node, queryId, querySession, pageNumber, tempMem)
                                 : FetchQueryPage(node, queryId, querySession, pageNumber, tempCds);
        // A failed fetch or a takePage returning false ends the loop, and the read then reports
        // false.
        if (!fetched || !takePage(page, pages, i)) {
            complete = false;
            break;
        }
        // Messages are processed during the pause, so a ReadLargeCancel made then is seen at the
        // next check.
        WaitWithMessages(kPagePauseMs);
    }
    // Both the complete and the interrupted paths reach this point, so the server query is closed
    // either way. A failed OpenPageQuery returns earlier with nothing to close.
    page.Close();
    ClosePageQuery(node, queryId, querySession);
    return complete;
}

bool TDBAccessor::largeRead(std::string_view statement, int recordsPerPage, TDataSetCore& target,
                            bool memTable)
{
    return readPages(statement, recordsPerPage, memTable, &target,
                     [this, &target](TDataSetCore& page, int pages, int number) {
                         try {
                             const std::vector<std::uint8_t> packet = page.SaveToBytes();
                             // The first page loads an inactive target and later pages are
                             // appended. A target that is already active before the call keeps its
                             // old rows, and every page is appended to them.
                             if (target.Active())
                                 target.AppendData(packet);
                             else
                                 target.LoadFromBytes(packet);
                             target.MergeChangeLog();  // CommitUpdates for a memory table
                             // The progress callback gets the total and the current page; with 3
                             // pages it is called with (3,1), (3,2) and (3,3).
                             if (OnDatasetFetchProgress())
                                 OnDatasetFetchProgress()(*this, pages, number);
                             return true;
                         } catch (const std::exception&) {
                             return false;
                         }
                     });
}

bool TDBAccessor::DownloadLargeDataset(std::string_view SqlCommand, int RecordsPerPage,
                                       bool UseFDMem)
{
    // With no target, each page is only offered to OnPageDataArrive. If no handler is set, the
    // pages are fetched and dropped, and the read can still return true.
    return readPages(SqlCommand, RecordsPerPage, UseFDMem, nullptr,
                     [this](TDataSetCore& page, int, int) {
                         try {
                             if (OnPageDataArrive())
                                 OnPageDataArrive()(*this, page);
                             return true;
                         } catch (const std::exception&) {
                             return false;
                         }
                     });
}

bool TDBAccessor::DownloadLargeDataset(int RecordsPerPage, bool UseFDMem)
{
    return DownloadLargeDataset(ListText(SQL()), RecordsPerPage, UseFDMem);
}

}  // namespace marlox
