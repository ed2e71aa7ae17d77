// TDBAccessor: the door to the database. Every SQL statement, dataset read and write, record
// write and id request of the program goes through an accessor as one request task to the
// application server (services/common/RemoteRequest.h gives the shared request steps).
//
// Operations return a Boolean and leave an error pair (code, English text) on failure; they do
// not throw, with one exception: merge sessions. Inside a session a write that is not ready or
// cannot be built throws EDBAccessorError, a 129th queued write throws, ReadDataset and
// ReadPartofDataset throw, and every failure of CommitMergeTasks throws; the session then stays
// open until AbortMergeTasks.
//
// Node choice: writes go to TargetNodeId / TargetDatabaseId as stored; reads and id requests go
// where GetTargetId sends them (a read replica of SlaveDBList, "database@node").
//
// One accessor serves one request at a time on the thread that calls it; nothing is locked.
#pragma once

#include "link/core/MemoryStream.h"
#include "link/parcel/VelParcel.h"
#include "services/common/GoodsWriter.h"
#include "services/common/RemoteRequest.h"
#include "services/accessor/FenceStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

class TDBAccessor;
class TDataSetCore;
class TClientDataSet;
class TFDMemTable;

/// A list of text lines.
using TStringList = std::vector<std::string>;

/// Raised by merge sessions only; what() is the English message.
class EDBAccessorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Fired after a successful reply of the SQL execution calls.
using TCommandSuccessEvent = std::function<void(TDBAccessor& sender)>;
/// Fired after a failed reply (invalid, refused or not committed) of the same calls.
using TCommandFailEvent = std::function<void(TDBAccessor& sender)>;
/// Progress of a paged read: page CurrentPage of AllPages has arrived.
using TDatasetFetchProgressEvent =
    std::function<void(TDBAccessor& sender, int AllPages, int CurrentPage)>;
/// One page of a paged read, handed over as it arrives.
using TPageDataArriveEvent = std::function<void(TDBAccessor& sender, TDataSetCore& PageData)>;

/// What Notification is told about a component.
enum class TOperation {
    opInsert,
    opRemove
};

// Messages of merge sessions.
inline constexpr std::string_view kTaskLimitText = "Task count out of goods limit(128).";
inline constexpr std::string_view kReadInSessionText =
    "Do not allow read commands to be executed in a transaction";
inline constexpr std::string_view kMergeNotReadyText = "System not ready to commit merged tasks.";
inline constexpr std::string_view kNoMergedTasksText = "No merged tasks exists to commit.";
inline constexpr std::string_view kCompressTasksText = "Compress tasks fails.";
inline constexpr std::string_view kCreateRequestText = "Create request parcel failed.";
inline constexpr std::string_view kGenerateRequestText = "Generate request parcel failed.";
inline constexpr std::string_view kRemoteFailedText = "Remote processing failed: ";
inline constexpr std::string_view kZipParametersText = "Zip parameters failed.";
inline constexpr std::string_view kDecompressDatasetText = "Decompress the return dataset fail.";

class TDBAccessor : public TRemoteComponent {
public:
    /// Most requests one merge session queues.
    static constexpr int kMaxMergeTasks = 128;
    /// Most output parcels a merged commit takes from its reply (one per queued request).
    static constexpr int kMaxMergeOutputs = kMaxMergeTasks;
    /// Code page of the database server of a new accessor.
    static constexpr int kDefaultDBServerCodePage = 936;

    /// No connection, time-out 30, empty node and database ids, no replicas, code page 936,
    /// no session, no paged query, an empty error pair.
    TDBAccessor();
    ~TDBAccessor() override;

    // ---- Published properties ----------------------------------------------------------------

    /// Accepts 1..900; any other value is ignored silently and the old one stays.
    void SetTaskTimeout(int seconds) noexcept { AssignTaskTimeout(seconds); }

    /// Id of the database on the server; may carry "@" and a node id (see GetTargetId).
    const std::string& TargetDatabaseId() const noexcept { return fTargetDatabaseId; }
    /// Assigns only when the new text differs from the current one without regard to case.
    void SetTargetDatabaseId(std::string_view value);

    /// Read replicas, one a line: a database id, optionally followed by "@" and a node id.
    const TStringList& SlaveDBList() const noexcept { return fSlaveDBList; }
    void SetSlaveDBList(TStringList lines) { fSlaveDBList = std::move(lines); }

    /// Sent as "EnableBCD" / "EnableFMTBCD" with the tasks that list them.
    bool EnableBCD() const noexcept { return fEnableBCD; }
    void SetEnableBCD(bool value) noexcept { fEnableBCD = value; }
    bool EnableFMTBCD() const noexcept { return fEnableFMTBCD; }
    void SetEnableFMTBCD(bool value) noexcept { fEnableFMTBCD = value; }

    /// Statement of the overloads that take none.
    const TStringList& SQL() const noexcept { return fSQL; }
    void SetSQL(TStringList lines) { fSQL = std::move(lines); }

    /// Code page of the database server, sent as "DBServerCodePage"; no range check.
    int DBServerCodePage() const noexcept { return fDBServerCodePage; }
    void SetDBServerCodePage(int value) noexcept { fDBServerCodePage = value; }

    const TCommandSuccessEvent& OnCommandSuccess() const noexcept { return onCommandSuccess_; }
    void SetOnCommandSuccess(TCommandSuccessEvent handler)
    {
        onCommandSuccess_ = std::move(handler);
    }
    const TCommandFailEvent& OnCommandFail() const noexcept { return onCommandFail_; }
    void SetOnCommandFail(TCommandFailEvent handler) { onCommandFail_ = std::move(handler); }
    const TDatasetFetchProgressEvent& OnDatasetFetchProgress() const noexcept
    {
        return onDatasetFetchProgress_;
    }
    void SetOnDatasetFetchProgress(TDatasetFetchProgressEvent handler)
    {
        onDatasetFetchProgress_ = std::move(handler);
    }
    const TPageDataArriveEvent& OnPageDataArrive() const noexcept { return onPageDataArrive_; }
    void SetOnPageDataArrive(TPageDataArriveEvent handler)
    {
        onPageDataArrive_ = std::move(handler);
    }

    /// The owner tells the accessor that a component goes away; opRemove for the bound
    /// connection sets the connection to none.
    void Notification(const TUserConnection* component, TOperation operation) noexcept;

    // ---- Public read-only state --------------------------------------------------------------

    /// Results of the last AppendRecord.
    std::int64_t AutoIncFieldValue() const noexcept { return fAutoIncFieldValue; }
    const std::string& AfterAppendValue() const noexcept { return fAfterAppendValue; }
    /// Query id of the open server-side paged query.
    int PageQueryId() const noexcept { return fPageQueryId; }
    /// Low 32 bits of the open paged query's session id.
    int PageQuerySessionId() const noexcept { return fPageQuerySessionId; }
    /// A server-side paged query is open.
    bool InPageQuery() const noexcept { return fInPageQuery; }
    /// A merge session is active.
    bool InMerging() const noexcept { return fInMerging; }

    /// Fence tokens of fenced batches sent through this accessor whose fate is not known yet
    /// (the connection was lost and the server did not answer again in time): each is settled
    /// before the next fenced batch or read-back, so that such a batch never lands after it.
    std::vector<std::string>& PendingFences() noexcept { return pendingFences_; }

    /// Keeps the tokens of PendingFences for the database written to from now on (none: they
    /// live in memory only); the pending tokens become those the store holds, so that tokens
    /// kept by an earlier run or for another database are settled against their own database.
    void SetFenceStore(std::unique_ptr<TFenceStore> store)
    {
        fenceStore_ = std::move(store);
        pendingFences_ = fenceStore_ ? fenceStore_->Tokens() : std::vector<std::string>{};
    }
    /// The store of the pending tokens; null when there is none.
    TFenceStore* FenceStore() noexcept { return fenceStore_.get(); }

    /// Named parameters for the next statement; owned by the accessor.
    TVelParcel& ParamParcel() noexcept { return paramParcel_; }
    /// Return values of the last merged commit, one per line; none until the first
    /// BeginMergeTasks, an empty list after each BeginMergeTasks, none again after
    /// AbortMergeTasks.
    const std::optional<TStringList>& RetValueList() const noexcept { return retValueList_; }

    // ---- Output parcels of the last merged commit ---------------------------------------------

    int OutputParcelCount() const noexcept { return static_cast<int>(outputs_.size()); }
    /// The parcel, still owned by the accessor; nullptr for an index outside 0..count-1.
    TVelParcel* GetOutputParcel(int parcelIndex) noexcept;
    /// Frees the output parcels.
    void ClearOutputParcels() noexcept { outputs_.clear(); }

    // ---- Node and database choice ---------------------------------------------------------------

    /// TargetDatabaseId when there are no replicas; the first replica for an id request or a
    /// single replica; else a replica drawn at random with equal chance for each request.
    std::string DBIdForRead(bool ForGenId);
    /// Splits DBIdForRead at its first "@" into database and node; without "@" the node is
    /// TargetNodeId.
    void GetTargetId(std::string& Node_Id, std::string& DB_id, bool ForGenId);
    /// Reads the read/write-splitting profile config/<aFileName> from the target node (task 166)
    /// and takes its master database and replicas. False with the error pair on failure.
    bool UseRWSProfile(std::string_view aFileName);

    // ---- SQL execution (tasks 54, 107, 55, 156, 158, 56) ----------------------------------------
    // Each returns false with the error pair set on failure; inside a merge session the writes
    // among them (ExecuteSql, ExecuteCommand, ExecuteBatchSql, ExecuteStoredProc) are queued, and
    // throw EDBAccessorError when not ready or not buildable. The overloads without a statement
    // take the SQL property's text (ListText).

    /// Runs a statement; RetValue receives the server's "ReturnValue" (empty when none). With
    /// HasResult it is a read request (replica rule). Queued in a session: RetValue empty, true.
    bool ExecuteSql(std::string_view SqlCommand, bool HasResult, std::string& RetValue);
    bool ExecuteSql(bool HasResult, std::string& RetValue);
    /// Runs a statement and hands back the rows it touched (unchanged when queued).
    bool ExecuteCommand(std::string_view SqlCommand, int& RecordsAffected);
    bool ExecuteCommand(int& RecordsAffected);
    bool ExecuteCommand(std::string_view SqlCommand);
    bool ExecuteCommand();
    /// Runs the lines as one batch ("AutoEscaping" = EscapingCRLF).
    bool ExecuteBatchSql(const TStringList& BatchSqlCommand, bool EscapingCRLF);
    bool ExecuteBatchSql(bool EscapingCRLF);
    /// Asks whether the statements find a value; a read that is never queued.
    bool CheckValueExists(const TStringList& BatchSqlToCheck, bool& ValueExists);
    bool CheckValueExists(bool& ValueExists);
    /// Asks whether a table exists; a read that is never queued.
    bool TableExists(std::string_view aTableName, bool& Exists);
    /// Calls a stored procedure with the caller's parameter parcel (may be null); its output
    /// values come back into that parcel. A success may leave the error pair empty.
    bool ExecuteStoredProc(std::string_view StoredProcName, TVelParcel* Parameters);

    // ---- Dataset reads (tasks 61, 74, 108, 56, 65; paged reads over 70, 71, 73) ----------------
    // Read requests (replica rule). ReadDataset and ReadPartofDataset throw inside a merge
    // session; the others run at once there. A failed read leaves the target dataset as it was.

    /// Loads the statement's result into the dataset; false with "0206104".."0206108".
    bool ReadDataset(std::string_view SqlCommand, TClientDataSet& Cds);
    bool ReadDataset(std::string_view SqlCommand, TFDMemTable& FDMem);
    bool ReadDataset(TClientDataSet& Cds);
    bool ReadDataset(TFDMemTable& FDMem);
    /// Loads the rows the server picks for StartRow / Rows; AllRecords is the whole count.
    bool ReadPartofDataset(std::string_view SqlCommand, TClientDataSet& Cds, int StartRow, int Rows,
                           int& AllRecords);
    bool ReadPartofDataset(std::string_view SqlCommand, TFDMemTable& FDMem, int StartRow, int Rows,
                           int& AllRecords);
    bool ReadPartofDataset(TClientDataSet& Cds, int StartRow, int Rows, int& AllRecords);
    bool ReadPartofDataset(TFDMemTable& FDMem, int StartRow, int Rows, int& AllRecords);
    /// One value ("ReturnValue"); RetValue is emptied once the accessor is ready.
    bool ReadSimpleResult(std::string_view SqlCommand, std::string& RetValue);
    bool ReadSimpleResult(std::string& RetValue);
    /// Calls a procedure for its result sets, which the accessor keeps (compressed) for
    /// GetStoredProcDataset; output parameters come back into Parameters (may be null).
    bool ReadStoredProcDataset(std::string_view StoredProcName, TVelParcel* Parameters,
                               int& DatasetCount, bool UseFDMem);
    /// Loads kept result aIndex; false for an index out of range, an empty or unreadable result.
    /// Touches no error pair.
    bool GetStoredProcDataset(int aIndex, TClientDataSet& aCds);
    bool GetStoredProcDataset(int aIndex, TFDMemTable& aFDMem);
    /// Frees the kept results.
    void ClearStoredProcDatasets() noexcept { DSS.clear(); }
    /// Number of kept results.
    int StoredProcDatasetCount() const noexcept { return static_cast<int>(DSS.size()); }
    /// Loads the table's fields (no rows).
    bool ReadTableHead(std::string_view TableName, TClientDataSet& Cds);
    bool ReadTableHead(std::string_view TableName, TFDMemTable& FDMem);
    /// Reads a result page by page into RetCDS (appended when it is open), firing
    /// OnDatasetFetchProgress per page and pumping messages between pages. False at once while
    /// another paged read of this accessor runs; false when cancelled or the connection is lost
    /// (the pages that arrived stay).
    bool ReadLargeDataset(std::string_view aSQLStr, int RecordsPerPage, TClientDataSet& RetCDS);
    bool ReadLargeDataset(std::string_view aSQLStr, int RecordsPerPage, TFDMemTable& RetFDMem);
    bool ReadLargeDataset(int RecordsPerPage, TClientDataSet& RetCDS);
    bool ReadLargeDataset(int RecordsPerPage, TFDMemTable& RetFDMem);
    /// As ReadLargeDataset, handing each page to OnPageDataArrive in one reused dataset.
    bool DownloadLargeDataset(std::string_view SqlCommand, int RecordsPerPage, bool UseFDMem);
    bool DownloadLargeDataset(int RecordsPerPage, bool UseFDMem);
    /// Asks a running paged read to stop before its next page; nothing without one.
    void ReadLargeCancel() noexcept;
    /// A paged read runs on this accessor.
    bool InLargeRead() const noexcept { return w_ReadLargeDataset; }

    // ---- Writes, records, ids, deltas (tasks 62, 145, 63, 64, 66, 67, 68, 157) ------------------
    // Write requests (queued in a merge session; not ready or unbuildable ones throw there),
    // except GenerateId and FreeUnusedId, which are sent at once and never throw.

    /// Inserts the whole active dataset into the table.
    bool WriteDataset(const TClientDataSet& Cds, std::string_view TableName,
                      std::string_view Condition);
    bool WriteDataset(const TFDMemTable& FDMem, std::string_view TableName,
                      std::string_view Condition);
    /// Updates the table from the whole active dataset by the key columns.
    bool UpdateDataset(const TClientDataSet& Cds, std::string_view TableName,
                       std::string_view KeyFieldList, std::string_view FilterCondition);
    bool UpdateDataset(const TFDMemTable& FDMem, std::string_view TableName,
                       std::string_view KeyFieldList, std::string_view FilterCondition);
    /// Appends one record (a parcel of one goods per column, or a dataset of exactly one
    /// record); on success AutoIncFieldValue and AfterAppendValue hold the server's answer.
    bool AppendRecord(std::string_view TableName, TVelParcel& RecordParcel,
                      std::string_view ReadAfterAppend = {});
    bool AppendRecord(std::string_view TableName, const TClientDataSet& RecordCds,
                      std::string_view ReadAfterAppend = {});
    bool AppendRecord(std::string_view TableName, const TFDMemTable& RecordFDMem,
                      std::string_view ReadAfterAppend = {});
    /// Updates the rows under FilterCondition with the parcel's columns, or with the one
    /// record of a dataset (IgnoreNull: null fields are not written).
    bool UpdateRecord(std::string_view TableName, std::string_view FilterCondition,
                      TVelParcel& RecordParcel);
    bool UpdateRecord(std::string_view TableName, std::string_view FilterCondition,
                      const TClientDataSet& RecordCds, bool IgnoreNull);
    bool UpdateRecord(std::string_view TableName, std::string_view FilterCondition,
                      const TFDMemTable& RecordFDMem, bool IgnoreNull);
    /// A new key value by the mask ("I", "XX", "XXXXX" ...) from the id replica.
    bool GenerateId(std::string_view TableName, std::string_view KeyFieldName,
                    std::string_view FilterCondition, std::string_view FieldMask,
                    std::string_view ConstList, std::string& NewId);
    /// `Count` new key values at once (1 to kMaxIdsPerRequest; under "I" consecutive numbers),
    /// in one request with the goods "IdCount"; they come back in "NewKeyFieldIds", one a line.
    /// False, with NewIds empty, when the server hands out fewer.
    bool GenerateIds(std::string_view TableName, std::string_view KeyFieldName,
                     std::string_view FilterCondition, std::string_view FieldMask, int Count,
                     std::vector<std::string>& NewIds);
    /// Most ids GenerateIds asks for in one request.
    static constexpr int kMaxIdsPerRequest = 10000;
    /// Gives an unused generated id back.
    bool FreeUnusedId(std::string_view TableName, std::string_view KeyFieldName,
                      std::string_view FilterCondition, std::string_view IdToFree);
    /// Gives unused generated ids back, up to kMaxIdsPerRequest of them in one request (the
    /// goods "IdsToFree", one a line): each is taken back as FreeUnusedId would take it, the
    /// others stay reserved. `TakenBack` gets those taken back. False when the request fails.
    bool FreeUnusedIds(std::string_view TableName, std::string_view KeyFieldName,
                       const std::vector<std::string>& IdsToFree,
                       std::vector<std::string>& TakenBack);
    /// Commits the dataset's change log to the table by the key columns; true at once without
    /// changes. On success the log is merged; on failure or when queued it stays.
    bool CommitCdsDelta(std::string_view TableName, std::string_view KeyFieldList,
                        TClientDataSet& Cds, bool UpdateNull);
    bool CommitCdsDelta(std::string_view TableName, std::string_view KeyFieldList,
                        TFDMemTable& FDMem, bool UpdateNull);
    /// As CommitCdsDelta with strict matching.
    bool CommitStrictDelta(std::string_view TableName, std::string_view KeyFieldList,
                           TClientDataSet& Cds, bool UpdateNull);
    bool CommitStrictDelta(std::string_view TableName, std::string_view KeyFieldList,
                           TFDMemTable& FDMem, bool UpdateNull);
    /// Commits the change log against a statement (uncompressed delta); the forms without a
    /// statement use the SQL property.
    bool CommitCdsDelta(std::string_view aSql, TClientDataSet& Cds);
    bool CommitCdsDelta(std::string_view aSql, TFDMemTable& FDMem);
    bool CommitCdsDelta(TClientDataSet& Cds);
    bool CommitCdsDelta(TFDMemTable& FDMem);

    // ---- Server-side files and blobs (tasks 57, 58, 81, 105, 106, 131, 132) --------------------
    // A blob is one column of the rows LocateCondition selects. FileToBlobField, ClearBlobField
    // and StreamToBlobField are writes (queued in a merge session, where a not-ready or
    // unbuildable one throws); the others are reads (replica rule) that run at once.

    /// The server stores its file aFilename (below its file root) into the blob.
    bool FileToBlobField(std::string_view aFilename, std::string_view TableName,
                         std::string_view BlobFieldName, std::string_view LocateCondition);
    /// The server writes the blob to its file aFilename.
    bool BlobFieldToFile(std::string_view TableName, std::string_view BlobFieldName,
                         std::string_view LocateCondition, std::string_view aFilename);
    /// Empties the blob (NULL).
    bool ClearBlobField(std::string_view TableName, std::string_view BlobFieldName,
                        std::string_view LocateCondition);
    /// The blob into aStream (cleared, position 0); a committed request that fails leaves it
    /// empty.
    bool BlobFieldToStream(std::string_view TableName, std::string_view BlobFieldName,
                           std::string_view LocateCondition, TMemoryStream& aStream);
    /// The whole content of aStream into the blob.
    bool StreamToBlobField(const TMemoryStream& aStream, std::string_view TableName,
                           std::string_view BlobFieldName, std::string_view LocateCondition);
    /// The blob's digest as the server computes it (lower-case hexadecimal).
    bool GetBlobFieldMd5(std::string_view TableName, std::string_view BlobFieldName,
                         std::string_view LocateCondition, std::string& Md5);
    bool GetBlobFieldSha1(std::string_view TableName, std::string_view BlobFieldName,
                          std::string_view LocateCondition, std::string& Sha1);

    /// The server runs the statement and writes its result to its file RemoteFilename as a
    /// dataset packet (the memory-table form with UseFDMem); a read. The form without a
    /// statement takes the SQL property. Named parameters come from ParamParcel.
    bool SaveToFile(std::string_view SqlCommand, std::string_view RemoteFilename, int DataFormat,
                    bool UseFDMem);
    bool SaveToFile(std::string_view RemoteFilename, int DataFormat, bool UseFDMem);
    /// The server inserts the records of its dataset file RemoteFilename into the table; a write.
    bool LoadFromFile(std::string_view RemoteFilename, std::string_view TableName, bool UseFDMem);

    // ---- Multiple datasets (tasks 124, 125) ------------------------------------------------------

    /// Runs every statement of BatchSQL (one a line) in one request (a read, replica rule) and
    /// keeps the result sets compressed; the form without a list takes the SQL property. False
    /// with "0212405" when BatchSQL is empty (the previous results stay).
    bool ReadMultipleDatasets(const TStringList& BatchSQL, bool UseFDMem);
    bool ReadMultipleDatasets(bool UseFDMem);
    /// Loads kept result aIndex (from 0); false for an index out of range or a result that does
    /// not load. Touches no error pair.
    bool GetResultDataset(int aIndex, TClientDataSet& aCds);
    bool GetResultDataset(int aIndex, TFDMemTable& aFDMem);
    /// Number of kept results; ClearResultDatasets frees them.
    int ResultDatasetCount() const noexcept { return static_cast<int>(RDSS.size()); }
    void ClearResultDatasets() noexcept { RDSS.clear(); }
    /// Queues a dataset for WriteMultipleDatasets: the table, a statement the server runs
    /// before the rows go in (may be empty) and the dataset, compressed now. False when the
    /// dataset cannot be saved (closed); nothing is queued then.
    bool AddWriteDataset(std::string_view TableName, std::string_view ClearSql,
                         const TClientDataSet& aCds);
    bool AddWriteDataset(std::string_view TableName, std::string_view ClearSql,
                         const TFDMemTable& aFDMem);
    /// Writes every queued dataset in one request (a write: queued in a merge session, where
    /// the datasets stay queued). On success the queue is emptied; on failure it stays.
    bool WriteMultipleDatasets(bool UseFDMem);
    /// Number of queued datasets; ClearWriteDatasets drops them.
    int WriteDatasetCount() const noexcept { return static_cast<int>(WDSS.size()); }
    void ClearWriteDatasets() noexcept { WDSS.clear(); }

    // ---- Merge sessions -------------------------------------------------------------------------

    /// Starts a session when the accessor is ready and none is active; otherwise changes
    /// nothing (a begin during a session joins it). Never throws.
    void BeginMergeTasks();
    /// Sends the queued writes as one batch (task 128) and ends the session. Throws
    /// EDBAccessorError on every failure; the session then stays open with its queue.
    void CommitMergeTasks();
    /// Drops the queued writes and ends the session; works in any state, never throws.
    void AbortMergeTasks() noexcept;
    /// BeginMergeTasks, CommitMergeTasks, AbortMergeTasks; always True (failures throw).
    bool BeginTrans();
    bool CommitTrans();
    bool RollbackTrans();

    /// Requests queued in the running session.
    int MergeTaskCount() const noexcept { return static_cast<int>(mergeTasks_.size()); }

protected:
    /// Ready for a request: the target node and database ids, trimmed, are not empty, and the
    /// connection is assigned and connected.
    bool Ready() const noexcept;

    /// A new empty request parcel keyed with the connection's transfer key.
    std::unique_ptr<TVelParcel> NewRequest() const;

    // ---- One request ---------------------------------------------------------------------------
    // An operation checks its readiness (WriteNotReady for a write), describes its request with
    // a TRequestForm and the goods it puts, calls SendRequest and reads its result goods from
    // the reply:
    //
    //     if (!Ready())
    //         return WriteNotReady(TaskErrorCode(tasks::kAppendRecord, 5));
    //     const auto sent = SendRequest({.Task = tasks::kAppendRecord, .Rule = TRequestRule::Write},
    //                                   [&](TGoodsWriter& goods) { goods.String("TableName", t); });
    //     if (!sent.Reply)
    //         return sent.Ok();  // queued in a session, or failed with the error pair set

    /// Read or write: the request model's two kinds of request.
    enum class TRequestRule {
        /// Goes to the stored target node and database; queued inside a merge session, where a
        /// request that cannot be built (or whose parameters do not compress) throws.
        Write,
        /// Goes where the replica rule sends it; sent at once, also inside a session.
        Read,
    };

    /// Where a request goes, when not where its rule sends it.
    enum class TRequestTarget {
        ByRule,        ///< a write to the stored target, a read by the replica rule
        Stored,        ///< TargetNodeId and TargetDatabaseId as stored
        Replica,       ///< the replica rule (GetTargetId)
        FirstReplica,  ///< the replica rule of an id request (the first replica)
        Node,          ///< TRequestForm::Node, without "DatabaseId"
    };

    /// How one request is built, sent and reported.
    struct TRequestForm {
        int Task = 0;
        TRequestRule Rule = TRequestRule::Read;
        TRequestTarget Target = TRequestTarget::ByRule;
        /// The node of TRequestTarget::Node.
        std::string_view Node{};
        /// "TaskId" goes before the common header (after it otherwise).
        bool TaskIdFirst = false;

        /// Task number the reply codes name (0: Task), the step of a reply without goods, the
        /// step of a failed commit (-1: the step after), and how they read.
        int CodeTask = 0;
        int InvalidStep = 7;
        int CommunicationStep = -1;
        std::string_view InvalidReplyText = kInvalidResponseText;
        bool CommunicationDetail = false;

        /// A build failure sets the error pair to this step (0: leaves the pair) and text; with
        /// BuildFailedDetail the text is followed by the failure's class name and message.
        int BuildFailedStep = 0;
        std::string_view BuildFailedError{};
        bool BuildFailedDetail = false;
        /// What a write that cannot be built throws inside a session.
        std::string_view BuildFailedText = kGenerateRequestText;

        /// The statement whose named parameters go along as "Parameters" (see
        /// PutStatementParameters), with the step and text of a failed compression; ParamParcel
        /// is emptied once the request was sent or queued. Empty optional: no parameter step.
        std::optional<std::string_view> Statement{};
        int ParametersStep = 0;
        std::string_view ParametersText = kZipParametersText;
        /// A write queued in a session empties ParamParcel although it sends none.
        bool QueueEmptiesParameters = false;
        /// Sees the answer while it arrives (none: not watched).
        const TAnswerWatch* AnswerWatch = nullptr;
    };

    /// What became of a request.
    struct TRequestResult {
        /// The reply, when the server processed the request.
        std::unique_ptr<TVelParcel> Reply;
        /// A write went into the session's queue instead of being sent.
        bool Queued = false;
        /// The request was committed (whatever the outcome).
        bool Sent = false;
        /// The node the request went (or would go) to.
        std::string Node;
        /// Processed or queued: the result of an operation that reads nothing from the reply.
        bool Ok() const noexcept { return Reply != nullptr || Queued; }
    };

    /// Writes the goods of a request after its head, in order.
    using TPutGoods = std::function<void(TGoodsWriter& goods)>;

    /// Puts "EnableBCD" and "EnableFMTBCD", in that order.
    void PutColumnOptions(TGoodsWriter& goods) const
    {
        goods.Boolean("EnableBCD", fEnableBCD).Boolean("EnableFMTBCD", fEnableFMTBCD);
    }

    /// Builds the request of `form`: "TaskId", the common header for the target node and the
    /// encrypted "DatabaseId" in the form's order, then the goods `putGoods` writes. Null when a
    /// put fails or throws; `failure` (when given) then receives the class name and message.
    /// Touches no error pair and never throws.
    std::unique_ptr<TVelParcel> BuildRequest(const TRequestForm& form, const TPutGoods& putGoods,
                                             std::string& node, std::string* failure = nullptr);
    /// One whole request: BuildRequest, the named parameters, then queued (a write inside a
    /// merge session) or committed and checked with the form's codes. Every failure leaves the
    /// error pair as the form says; a write that cannot be built throws inside a session.
    TRequestResult SendRequest(const TRequestForm& form, const TPutGoods& putGoods);

    /// Sets the error pair to code and the not-ready text; inside a session then throws with
    /// that text. Returns false.
    bool WriteNotReady(std::string_view code);
    /// A write could not build its request: inside a session throws `sessionText`; outside
    /// returns false (the caller has set or kept the error pair as its operation says).
    bool WriteBuildFailed(std::string_view sessionText = kGenerateRequestText);
    /// Appends a built request to the session's queue (the accessor owns it from here). Throws
    /// "Task count out of goods limit(128)." when 128 are queued already (the parcel is freed).
    void QueueMergeTask(std::unique_ptr<TVelParcel> request);
    /// A read that may not run inside a session (ReadDataset, ReadPartofDataset): throws.
    void RefuseReadInSession() const;

    /// Empties ParamParcel when it holds goods.
    void EmptyParamParcel();
    /// Puts the compressed ParamParcel as the stream goods "Parameters" when the statement
    /// names parameters (holds ":") and ParamParcel holds goods. False when compressing or
    /// putting fails.
    bool PutStatementParameters(TVelParcel& request, std::string_view statement);

    void FireCommandSuccess();
    void FireCommandFail();

    // ---- Paged cursor (tasks 70, 71, 73), for the large-dataset reads ---------------------------

    /// Opens a server-side query on the node the read rule chooses (returned in NodeId).
    bool OpenPageQuery(std::string_view SqlCommand, int PageSize, std::string& NodeId, int& QueryId,
                       std::int64_t& QuerySessionId, int& AllRecords);
    /// Fetches the next page into Cds; the result is whether the dataset is then open.
    bool FetchQueryPage(std::string_view NodeId, int QueryId, std::int64_t QuerySessionId,
                        int& PageNumber, TClientDataSet& Cds);
    /// As above into a memory table (the request adds "UseFDMem").
    bool FetchQueryPage(std::string_view NodeId, int QueryId, std::int64_t QuerySessionId,
                        int& PageNumber, TFDMemTable& Cds);
    /// Closes the query on the server.
    bool ClosePageQuery(std::string_view NodeId, int QueryId, std::int64_t QuerySessionId);

    /// The results that AppendRecord stores.
    void SetAppendResults(std::int64_t autoIncValue, std::string afterAppendValue);

private:
    // Shared steps of the operations above (services/accessor/*.cpp).
    /// The id request of GenerateId (NewIds null: no "IdCount" sent) and GenerateIds.
    bool RequestIds(std::string_view TableName, std::string_view KeyFieldName,
                    std::string_view FilterCondition, std::string_view FieldMask,
                    std::string_view ConstList, int Count, std::string& NewId,
                    std::vector<std::string>* NewIds);
    bool readInto(int task, std::string_view statement, TDataSetCore& dataset, bool memTable,
                  int startRow, int rows, int* allRecords);
    bool readHead(std::string_view tableName, TDataSetCore& dataset, bool memTable);
    /// Takes one fetched page with the page count and its number (0 of 0 for a result read
    /// whole); false stops the read as failed.
    using TakePage = std::function<bool(TDataSetCore& page, int pages, int number)>;
    /// The page loop of the large reads: opens the page query, fetches each page into a scratch
    /// dataset for `takePage` and closes the query. A result without rows is read whole into
    /// `target`, or without a target into the scratch dataset for `takePage`. `target`, else the
    /// scratch dataset, has its controls disabled meanwhile.
    bool readPages(std::string_view statement, int recordsPerPage, bool memTable,
                   TDataSetCore* target, const TakePage& takePage);
    bool largeRead(std::string_view statement, int recordsPerPage, TDataSetCore& target,
                   bool memTable);
    bool writeDataset(int task, const TDataSetCore& dataset, bool memTable,
                      std::string_view tableName, std::string_view keyFieldList,
                      std::string_view condition);
    bool appendRecord(std::string_view tableName, const TDataSetCore* dataset, TVelParcel* parcel,
                      bool memTable, std::string_view readAfterAppend);
    bool updateRecord(std::string_view tableName, std::string_view filter,
                      const TDataSetCore* dataset, TVelParcel* parcel, bool memTable,
                      bool ignoreNull);
    bool commitDelta(std::string_view tableName, std::string_view keyFieldList,
                     TDataSetCore& dataset, bool memTable, bool updateNull, bool strict);
    bool commitSqlDelta(std::string_view sql, TDataSetCore& dataset, bool memTable);
    bool runSql(int task, std::string_view sql, bool hasResult, std::string* retValue,
                int* recordsAffected);
    bool checkRead(int task, std::string_view goodsName, std::string_view text,
                   std::string_view resultName, bool& result, bool withTimeout);
    /// The output of a processed procedure call: its "Parameters" into `parameters`, or the
    /// reply's (empty) error pair when it has none. False with "0205611" when they do not load.
    bool takeProcOutput(TVelParcel& reply, TVelParcel* parameters);
    /// The result of an SQL call that fires the command events: success for a processed or
    /// queued request, OnCommandFail for one that was sent and failed.
    bool Reported(const TRequestResult& sent);
    TRequestResult blobRequest(int task, TRequestRule rule, std::string_view tableName,
                               std::string_view blobFieldName, std::string_view locateCondition,
                               const TPutGoods& putGoods);

    bool w_ReadLargeDataset = false;       ///< a paged read runs
    std::atomic<bool> LargeCancel{false};  ///< the running paged read was asked to stop
    std::vector<TMemoryStream> DSS;        ///< compressed result sets of the last procedure read
    std::vector<TMemoryStream> RDSS;       ///< compressed result sets of the last multiple read
    std::vector<TMemoryStream> WDSS;       ///< write-dataset parcels queued for one request
    bool addWriteDataset(std::string_view tableName, std::string_view clearSql,
                         const TMemoryStream& packed);

    bool fetchPage(std::string_view nodeId, int queryId, std::int64_t querySessionId,
                   int& pageNumber, TDataSetCore& dataset, bool memTable);
    void takeMergeReply(TVelParcel& reply);

    std::string fTargetDatabaseId;                     ///< database id as stored
    bool fEnableBCD = false;                           ///< sent as "EnableBCD"
    bool fEnableFMTBCD = false;                        ///< sent as "EnableFMTBCD"
    TStringList fSlaveDBList;                          ///< read replicas
    TStringList fSQL;                                  ///< statement of the overloads without one
    int fDBServerCodePage = kDefaultDBServerCodePage;  ///< sent as "DBServerCodePage"
    std::int64_t fAutoIncFieldValue = 0;               ///< last AppendRecord's auto-increment value
    std::string fAfterAppendValue;                     ///< last AppendRecord's after-append value
    bool fInMerging = false;                           ///< a merge session is active
    int fPageQueryId = 0;                              ///< query id of the open paged query
    int fPageQuerySessionId = 0;                       ///< low 32 bits of its session id
    bool fInPageQuery = false;                         ///< a paged query is open
    TCommandSuccessEvent onCommandSuccess_;
    TCommandFailEvent onCommandFail_;
    TDatasetFetchProgressEvent onDatasetFetchProgress_;
    TPageDataArriveEvent onPageDataArrive_;
    std::vector<std::unique_ptr<TVelParcel>> mergeTasks_;  ///< requests queued in the session
    std::vector<std::unique_ptr<TVelParcel>>
        outputs_;                              ///< output parcels of the last merged commit
    TVelParcel paramParcel_;                   ///< named parameters of the next statement
    std::vector<std::string> pendingFences_;   ///< tokens of batches of unknown fate
    std::unique_ptr<TFenceStore> fenceStore_;  ///< keeps the pending tokens on disk
    std::optional<TStringList> retValueList_;  ///< return values of the last merged commit
    std::mt19937 random_;                      ///< draws the replica of a read
};

namespace detail {

/// A read/write-splitting profile as far as it could be read.
struct TRWSProfile {
    std::optional<std::string> MasterDBId;   ///< set once "MasterDBId" was read
    std::optional<TStringList> SlaveDBList;  ///< set once the whole array was read
};

/// Reads profile text: one JSON object with the string "MasterDBId" and the array of strings
/// "SlaveDBList". Throws for anything else; what was read before the fault stays in `out`.
void ReadRWSProfile(std::string_view text, TRWSProfile& out);

/// Reads the results of a merged commit's reply: the lines of "RetValueList", and for
/// j = 1 .. "_Output_Count" (at most `maxOutputs`) the parcel goods "Task<j>_Output" into a new
/// parcel keyed with `key` (empty when missing or unreadable).
void ReadMergeReply(const TVelParcel& reply, std::string_view key, int maxOutputs,
                    TStringList& retValues, std::vector<std::unique_ptr<TVelParcel>>& outputs);

}  // namespace detail

/// The text of a string list: every line followed by CR LF (what the server splits batches at).
std::string ListText(const TStringList& lines);

/// Saves the dataset as its packet and LZ-compresses it into Target (replaced, position 0);
/// false when saving or compressing fails (a closed dataset, for one).
bool CdsToZipStream(const TClientDataSet& Cds, TMemoryStream& Target) noexcept;
bool FDMemToZipStream(const TFDMemTable& FDMem, TMemoryStream& Target) noexcept;

/// Splits a text into lines as a string list does: at CR LF, LF or CR; a break at the very end
/// opens no further line; the empty text has no lines.
TStringList SplitLines(std::string_view text);

}  // namespace marlox
