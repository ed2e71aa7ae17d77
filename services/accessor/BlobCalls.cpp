// Server-side files and blobs: a file of the server into a blob and back (tasks 57, 58), a blob
// emptied (81), a blob to and from a stream (105, 106), its digests (131, 132), and a query
// result saved to a server file and loaded back into a table (59, 60).
#include "link/connection/UserConnection.h"
#include "link/connection/TaskCommon.h"
#include "link/task/TaskEnvelope.h"
#include "services/accessor/DBAccessor.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

// One body for the seven: a write goes to the stored target, header first, and is queued in a
// merge session; a read takes the replica rule, "TaskId" first. The goods that name the blob
// come first, then what `putGoods` adds, then "CommandTimeout".
TDBAccessor::TRequestResult TDBAccessor::blobRequest(int task, TRequestRule rule,
                                                     std::string_view tableName,
                                                     std::string_view blobFieldName,
                                                     std::string_view locateCondition,
                                                     const TPutGoods& putGoods)
{
    // The step numbers depend on the direction: a write reports not-ready as step 5 and an invalid
    // request as 7, while a read uses 3 and 5.
    const bool write = rule == TRequestRule::Write;
    const int notReadyStep = write ? 5 : 3;
    if (!Ready()) {
        // Writes report not-ready through WriteNotReady, reads through SetError with
        // kNotReadyText. Both return an empty result, which the callers treat as failure.
        if (write)
            WriteNotReady(TaskErrorCode(task, notReadyStep));
        else
            SetError(TaskErrorCode(task, notReadyStep), kNotReadyText);
        return {};
    }
    // Only reads put "TaskId" first.
    return SendRequest({.Task = task,
                        .Rule = rule,
                        .TaskIdFirst = !write,
                        .InvalidStep = notReadyStep + 2,
                        .BuildFailedText = task == tasks::kStreamToBlob ? kCreateRequestText
                                                                        : kGenerateRequestText},
                       [&](TGoodsWriter& goods) {
                           // Goods go out in a fixed order: TableName, BlobFieldName,
                           // LocateCondition, then the caller's goods, and CommandTimeout last.
                           goods.String("TableName", tableName)
                               .String("BlobFieldName", blobFieldName)
                               .String("LocateCondition", locateCondition);
                           // Several callers pass an empty lambda here, so nothing may be added.
                           putGoods(goods);
                           goods.Integer("CommandTimeout", TaskTimeout());
                       });
}

// A write: the server reads its own file aFilename into the blob.
bool TDBAccessor::FileToBlobField(std::string_view aFilename, std::string_view TableName,
                                  std::string_view BlobFieldName, std::string_view LocateCondition)
{
    const auto reply = blobRequest(
        tasks::kFileToBlob, TRequestRule::Write, TableName, BlobFieldName, LocateCondition,
        [&](TGoodsWriter& goods) { goods.String("DataFilename", aFilename); });
    return reply.Ok();
}

// A read: the server writes the blob to its file aFilename.
bool TDBAccessor::BlobFieldToFile(std::string_view TableName, std::string_view BlobFieldName,
                                  std::string_view LocateCondition, std::string_view aFilename)
{
    return blobRequest(tasks::kBlobToFile, TRequestRule::Read, TableName, BlobFieldName,
                       LocateCondition,
                       [&](TGoodsWriter& goods) { goods.String("DataFilename", aFilename); })
        .Ok();
}

// A write that needs no goods beyond the blob's location.
bool TDBAccessor::ClearBlobField(std::string_view TableName, std::string_view BlobFieldName,
                                 std::string_view LocateCondition)
{
    const auto reply = blobRequest(tasks::kClearBlob, TRequestRule::Write, TableName, BlobFieldName,
                                   LocateCondition, [](TGoodsWriter&) {});
    return reply.Ok();
}

bool TDBAccessor::BlobFieldToStream(std::string_view TableName, std::string_view BlobFieldName,
                                    std::string_view LocateCondition, TMemoryStream& aStream)
{
    // Readiness is captured before the call, because the stream is cleared only when a request was
    // actually sent and failed; a not-ready accessor leaves aStream untouched.
    const bool ready = Ready();
    const auto reply = blobRequest(tasks::kBlobToStream, TRequestRule::Read, TableName,
                                   BlobFieldName, LocateCondition, [](TGoodsWriter&) {});
    if (!reply.Reply) {
        if (ready)
            aStream.Clear();
        return false;
    }
    // Even with a reply, the result depends on GetStreamGoods finding "StreamData".
    return reply.Reply->GetStreamGoods("StreamData", aStream);
}

// A write whose stream goes out as "StreamData" after the location goods.
bool TDBAccessor::StreamToBlobField(const TMemoryStream& aStream, std::string_view TableName,
                                    std::string_view BlobFieldName,
                                    std::string_view LocateCondition)
{
    const auto reply = blobRequest(
        tasks::kStreamToBlob, TRequestRule::Write, TableName, BlobFieldName, LocateCondition,
        [&](TGoodsWriter& goods) { goods.Stream("StreamData", aStream); });
    return reply.Ok();
}

bool TDBAccessor::GetBlobFieldMd5(std::string_view TableName, std::string_view BlobFieldName,
                                  std::string_view LocateCondition, std::string& Md5)
{
    const auto reply = blobRequest(tasks::kBlobMd5, TRequestRule::Read, TableName, BlobFieldName,
                                   LocateCondition, [](TGoodsWriter&) {});
    // The digest calls succeed whenever a reply exists, and Md5 stays unchanged on failure.
    if (!reply.Reply)
        return false;
    Md5 = reply.Reply->GetAnsiStringGoods("BlobMd5");
    return true;
}

bool TDBAccessor::GetBlobFieldSha1(std::string_view TableName, std::string_view BlobFieldName,
                                   std::string_view LocateCondition, std::string& Sha1)
{
    const auto reply = blobRequest(tasks::kBlobSha1, TRequestRule::Read, TableName, BlobFieldName,
                                   LocateCondition, [](TGoodsWriter&) {});
    if (!reply.Reply)
        return false;
    // As with MD5, Sha1 is written only when a reply came back.
    Sha1 = reply.Reply->GetAnsiStringGoods("BlobSha1");
    return true;
}

bool TDBAccessor::SaveToFile(std::string_view SqlCommand, std::string_view RemoteFilename,
                             int DataFormat, bool UseFDMem)
{
    // The steps match those of a read (not-ready 3, invalid 5) and "TaskId" goes first, but no
    // Rule is set here. The statement and ParametersStep are also passed to SendRequest.
    constexpr int task = tasks::kSaveToFile;
    if (!Ready()) {
        SetError(TaskErrorCode(task, 3), kNotReadyText);
        return false;
    }
    return SendRequest({.Task = task,
                        .TaskIdFirst = true,
                        .InvalidStep = 5,
                        .Statement = SqlCommand,
                        .ParametersStep = 3},
                       [&](TGoodsWriter& goods) {
                           // Unlike the blob calls, CommandTimeout comes before the trailing
                           // UseFDMem.
                           goods.String("SqlCommand", SqlCommand)
                               .String("DataFilename", RemoteFilename)
                               .Integer("DataFormat", DataFormat)
                               .Integer("CommandTimeout", TaskTimeout())
                               .Boolean("UseFDMem", UseFDMem);
                       })
        .Ok();
}

bool TDBAccessor::SaveToFile(std::string_view RemoteFilename, int DataFormat, bool UseFDMem)
{
    // The command text is built by ListText from the accessor's own SQL().
    return SaveToFile(ListText(SQL()), RemoteFilename, DataFormat, UseFDMem);
}

bool TDBAccessor::LoadFromFile(std::string_view RemoteFilename, std::string_view TableName,
                               bool UseFDMem)
{
    constexpr int task = tasks::kLoadFromFile;
    // Not-ready returns WriteNotReady's result directly, as step 5, and no InvalidStep is given to
    // SendRequest.
    if (!Ready())
        return WriteNotReady(TaskErrorCode(task, 5));
    return SendRequest(
               {.Task = task, .Rule = TRequestRule::Write},
               [&](TGoodsWriter& goods) {
                   goods.String("TableName", TableName).String("DataFilename", RemoteFilename);
                   // Column options go between DataFilename and CommandTimeout.
                   PutColumnOptions(goods);
                   goods.Integer("CommandTimeout", TaskTimeout()).Boolean("UseFDMem", UseFDMem);
               })
        .Ok();
}

}  // namespace marlox
