// Server-side files and blobs: a file of the server into a blob and back (tasks 57, 58), a blob
// emptied (81), a blob to and from a stream (105, 106), its digests (131, 132), and a query
// result saved to a server file and loaded back into a table (59, 60).
#include "link/connection/UserConnection.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "services/accessor/CallSupport.h"
#include "services/accessor/DBAccessor.h"

namespace marlox {

using detail::Require;
using detail::TaskReplyCodes;

namespace {

constexpr int kTaskFileToBlob = 57;
constexpr int kTaskBlobToFile = 58;
constexpr int kTaskClearBlob = 81;
constexpr int kTaskBlobToStream = 105;
constexpr int kTaskStreamToBlob = 106;
constexpr int kTaskBlobMd5 = 131;
constexpr int kTaskBlobSha1 = 132;

}  // namespace

// One body for the seven: a write goes to the target node and database as stored, header first
// (task 106: "TaskId" first too, after the header), and is queued in a merge session; a read
// takes the replica rule, "TaskId" before the header. Returns the reply when the server
// processed the request, nullptr otherwise (queued set when it went into the session's queue).
std::unique_ptr<TVelParcel>
TDBAccessor::blobRequest(int task, bool write, std::string_view tableName,
                         std::string_view blobFieldName, std::string_view locateCondition,
                         const std::function<void(TVelParcel&)>& putGoods, bool& queued)
{
    queued = false;
    const int notReadyStep = write ? 5 : 3;
    if (!Ready()) {
        if (write)
            WriteNotReady(TaskErrorCode(task, notReadyStep));
        else
            SetError(TaskErrorCode(task, notReadyStep), kNotReadyText);
        return nullptr;
    }
    TUserConnection& conn = *UserConnection();
    std::string node = TargetNodeId();
    std::string database = TargetDatabaseId();
    if (!write)
        GetTargetId(node, database, false);

    auto request = NewRequest();
    try {
        if (write) {
            PutRequestHeader(*request, conn, node);
            Require(request->PutIntegerGoods("TaskId", task));
        } else {
            Require(request->PutIntegerGoods("TaskId", task));
            PutRequestHeader(*request, conn, node);
        }
        Require(request->PutEncryptStringGoods("DatabaseId", database));
        Require(request->PutStringGoods("TableName", tableName));
        Require(request->PutStringGoods("BlobFieldName", blobFieldName));
        Require(request->PutStringGoods("LocateCondition", locateCondition));
        putGoods(*request);
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
    } catch (const std::exception&) {
        if (write)
            WriteBuildFailed(task == kTaskStreamToBlob ? kCreateRequestText : kGenerateRequestText);
        return nullptr;  // the error pair stays as it was
    }
    if (write && InMerging()) {
        QueueMergeTask(std::move(request));
        queued = true;
        return nullptr;
    }
    if (!CommitAndCheck(*request, node, TaskReplyCodes(task, notReadyStep + 2).Codes()))
        return nullptr;
    return request;
}

bool TDBAccessor::FileToBlobField(std::string_view aFilename, std::string_view TableName,
                                  std::string_view BlobFieldName, std::string_view LocateCondition)
{
    bool queued = false;
    const auto reply = blobRequest(
        kTaskFileToBlob, true, TableName, BlobFieldName, LocateCondition,
        [&](TVelParcel& r) { Require(r.PutStringGoods("DataFilename", aFilename)); }, queued);
    return queued || reply != nullptr;
}

bool TDBAccessor::BlobFieldToFile(std::string_view TableName, std::string_view BlobFieldName,
                                  std::string_view LocateCondition, std::string_view aFilename)
{
    bool queued = false;
    return blobRequest(
               kTaskBlobToFile, false, TableName, BlobFieldName, LocateCondition,
               [&](TVelParcel& r) { Require(r.PutStringGoods("DataFilename", aFilename)); },
               queued) != nullptr;
}

bool TDBAccessor::ClearBlobField(std::string_view TableName, std::string_view BlobFieldName,
                                 std::string_view LocateCondition)
{
    bool queued = false;
    const auto reply = blobRequest(
        kTaskClearBlob, true, TableName, BlobFieldName, LocateCondition, [](TVelParcel&) {},
        queued);
    return queued || reply != nullptr;
}

bool TDBAccessor::BlobFieldToStream(std::string_view TableName, std::string_view BlobFieldName,
                                    std::string_view LocateCondition, TMemoryStream& aStream)
{
    bool queued = false;
    const bool ready = Ready();
    const auto reply = blobRequest(
        kTaskBlobToStream, false, TableName, BlobFieldName, LocateCondition, [](TVelParcel&) {},
        queued);
    if (!reply) {
        if (ready)
            aStream.Clear();
        return false;
    }
    return reply->GetStreamGoods("StreamData", aStream);
}

bool TDBAccessor::StreamToBlobField(const TMemoryStream& aStream, std::string_view TableName,
                                    std::string_view BlobFieldName,
                                    std::string_view LocateCondition)
{
    bool queued = false;
    const auto reply = blobRequest(
        kTaskStreamToBlob, true, TableName, BlobFieldName, LocateCondition,
        [&](TVelParcel& r) { Require(r.PutStreamGoods("StreamData", aStream)); }, queued);
    return queued || reply != nullptr;
}

bool TDBAccessor::GetBlobFieldMd5(std::string_view TableName, std::string_view BlobFieldName,
                                  std::string_view LocateCondition, std::string& Md5)
{
    bool queued = false;
    const auto reply = blobRequest(
        kTaskBlobMd5, false, TableName, BlobFieldName, LocateCondition, [](TVelParcel&) {}, queued);
    if (!reply)
        return false;
    Md5 = reply->GetAnsiStringGoods("BlobMd5");
    return true;
}

bool TDBAccessor::GetBlobFieldSha1(std::string_view TableName, std::string_view BlobFieldName,
                                   std::string_view LocateCondition, std::string& Sha1)
{
    bool queued = false;
    const auto reply = blobRequest(
        kTaskBlobSha1, false, TableName, BlobFieldName, LocateCondition, [](TVelParcel&) {},
        queued);
    if (!reply)
        return false;
    Sha1 = reply->GetAnsiStringGoods("BlobSha1");
    return true;
}

}  // namespace marlox

namespace marlox {

namespace {
constexpr int kTaskSaveToFile = 59;
constexpr int kTaskLoadFromFile = 60;
}  // namespace

bool TDBAccessor::SaveToFile(std::string_view SqlCommand, std::string_view RemoteFilename,
                             int DataFormat, bool UseFDMem)
{
    constexpr int task = kTaskSaveToFile;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 3), kNotReadyText);
        return false;
    }
    TUserConnection& conn = *UserConnection();
    std::string node;
    std::string database;
    GetTargetId(node, database, false);

    auto request = NewRequest();
    try {
        Require(request->PutIntegerGoods("TaskId", task));
        PutRequestHeader(*request, conn, node);
        Require(request->PutEncryptStringGoods("DatabaseId", database));
        Require(request->PutStringGoods("SqlCommand", SqlCommand));
        Require(request->PutStringGoods("DataFilename", RemoteFilename));
        Require(request->PutIntegerGoods("DataFormat", DataFormat));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutBooleanGoods("UseFDMem", UseFDMem));
    } catch (const std::exception&) {
        return false;  // the error pair stays as it was
    }
    bool parametersPut = false;
    try {
        parametersPut = PutStatementParameters(*request, SqlCommand);
    } catch (const std::exception&) {
    }
    if (!parametersPut) {
        SetError(TaskErrorCode(task, 3), kZipParametersText);
        ParamParcel().Clear2();
        return false;
    }
    const bool processed = CommitAndCheck(*request, node, TaskReplyCodes(task, 5).Codes());
    EmptyParamParcel();
    return processed;
}

bool TDBAccessor::SaveToFile(std::string_view RemoteFilename, int DataFormat, bool UseFDMem)
{
    return SaveToFile(ListText(SQL()), RemoteFilename, DataFormat, UseFDMem);
}

bool TDBAccessor::LoadFromFile(std::string_view RemoteFilename, std::string_view TableName,
                               bool UseFDMem)
{
    constexpr int task = kTaskLoadFromFile;
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 5));
    TUserConnection& conn = *UserConnection();
    const std::string node = TargetNodeId();
    auto request = NewRequest();
    try {
        PutRequestHeader(*request, conn, node);
        Require(request->PutIntegerGoods("TaskId", task));
        Require(request->PutEncryptStringGoods("DatabaseId", TargetDatabaseId()));
        Require(request->PutStringGoods("TableName", TableName));
        Require(request->PutStringGoods("DataFilename", RemoteFilename));
        Require(request->PutBooleanGoods("EnableBCD", EnableBCD()));
        Require(request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD()));
        Require(request->PutIntegerGoods("CommandTimeout", TaskTimeout()));
        Require(request->PutBooleanGoods("UseFDMem", UseFDMem));
    } catch (const std::exception&) {
        return WriteBuildFailed();
    }
    if (InMerging()) {
        QueueMergeTask(std::move(request));
        return true;
    }
    return CommitAndCheck(*request, node, TaskReplyCodes(task, 7).Codes());
}

}  // namespace marlox
