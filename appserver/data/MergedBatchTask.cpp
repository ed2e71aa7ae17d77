// Task 128: the merged batch. Every sub-task is checked first, then all of them run through
// their ordinary handlers on the batch's one session inside one transaction; the first failure
// rolls everything back and answers with that sub-task's code and text. No sub-task may end the
// transaction: their statements are read for that before they run (RefuseImplicitCommit), and
// what a procedure does is checked after each sub-task and before the commit.
#include <algorithm>
#include <string_view>

#include "appserver/data/DataTasks.h"
#include "link/core/VelStrUtils.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

/// Most sub-tasks of one batch (the client queues at most 128).
constexpr int kMaxBatchTasks = 128;

/// The savepoint that marks the batch's own transaction (the client's statements set none).
constexpr std::string_view kBatchSavepoint = "marlox_batch";

/// The account a sub-task's header names: "_Admin_Id", else "RequestUserId" without its suffix.
std::string HeaderUser(const TRequestHeader& header)
{
    if (header.HasAdminId)
        return header.AdminId;
    std::string user = header.RequestUserId;
    if (user.size() >= kRootNodeSuffix.size() &&
        SameText(std::string_view(user).substr(user.size() - kRootNodeSuffix.size()),
                 kRootNodeSuffix))
        user.resize(user.size() - kRootNodeSuffix.size());
    return user;
}

struct SubTask {
    std::int32_t taskId = 0;
    std::unique_ptr<TVelParcel> request;
    TRequestHeader header;
};

[[noreturn]] void Refuse(DataStep step, int index, const std::string& why)
{
    throw DataError(step, "Sub-task " + std::to_string(index) + ": " + why);
}

std::vector<SubTask> ReadSubTasks(DataCall& call)
{
    const int count = call.request.GetIntegerGoods("TaskCount");
    if (count < 0 || count > kMaxBatchTasks)
        throw DataError(DataStep::BadRequest, "TaskCount must lie between 0 and 128.");
    std::vector<SubTask> tasks;
    if (count == 0)
        return tasks;

    TMemoryStream image;
    TVelParcel container(call.request.EncryptKey());
    ChargeDecompressed(call.context, call.request, "BatchTasks");
    if (!DecompressGoods(call.request, "BatchTasks", image) || !container.LoadFromStream(image))
        throw DataError(DataStep::BadRequest, "Goods BatchTasks is no compressed parcel.");

    const std::string user =
        call.context.principal ? call.context.principal->userId : std::string();
    for (int i = 1; i <= count; ++i) {
        SubTask task;
        task.request = std::make_unique<TVelParcel>(call.request.EncryptKey());
        if (!container.GetParcelGoods("Task" + std::to_string(i), *task.request))
            Refuse(DataStep::BadRequest, i, "missing or not a parcel.");
        std::string error;
        if (!ReadRequestHeader(*task.request, task.header, error))
            Refuse(DataStep::BadRequest, i, error);
        if (task.header.SystemFlag != kTaskRequestFlag || !task.header.HasTaskId)
            Refuse(DataStep::BadRequest, i, "no request task.");
        task.taskId = task.header.TaskId;
        if (!call.core.IsMergeable(task.taskId))
            Refuse(DataStep::NotAllowed, i,
                   "task " + std::to_string(task.taskId) + " cannot run in a merged batch.");
        // The batch's credentials were checked; a sub-task may only speak for the same account.
        if (!SameText(HeaderUser(task.header), user))
            Refuse(DataStep::NotAllowed, i, "it names another account.");
        std::string database;
        try {
            database = task.request->GetEncryptStringGoods("DatabaseId");
        } catch (const std::exception&) {
            Refuse(DataStep::BadRequest, i, "its DatabaseId does not decipher.");
        }
        if (!SameText(database, call.goods.databaseId))
            Refuse(DataStep::NotAllowed, i, "it names another database than the batch.");
        tasks.push_back(std::move(task));
    }
    return tasks;
}

/// A sub-task's line of "RetValueList": its "ReturnValue", else its "RecordsAffected", else
/// empty; line breaks inside become blanks so that every sub-task keeps one line.
std::string RetValueLine(const TVelParcel& reply)
{
    std::string line;
    if (reply.GoodsExists("ReturnValue"))
        line = reply.GetStringGoods("ReturnValue");
    else if (reply.GoodsExists("RecordsAffected"))
        line = std::to_string(reply.GetIntegerGoods("RecordsAffected"));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

/// Puts "RetValueList", "_Output_Count" and the "Task<j>_Output" parcels. An output carries a
/// sub-task's result goods other than "ProcessResult", "ReturnValue" and "RecordsAffected"
/// (those are in "RetValueList"); an output with nothing left is not sent, and the client reads
/// it as an empty parcel. So a batch of 128 plain writes fits into one reply.
void PutOutputs(TVelParcel& reply, std::vector<std::unique_ptr<TVelParcel>>& outputs)
{
    std::string lines;
    for (const auto& output : outputs)
        lines += RetValueLine(*output) + "\r\n";  // every line ended, the last one too
    bool ok = reply.PutStringGoods("RetValueList", lines) &&
              reply.PutIntegerGoods("_Output_Count", static_cast<std::int32_t>(outputs.size()));
    for (std::size_t j = 0; ok && j < outputs.size(); ++j) {
        TVelParcel& output = *outputs[j];
        for (const char* name : {"ProcessResult", "ReturnValue", "RecordsAffected"})
            output.RemoveGoods(name);
        if (output.GoodsCount() > 0)
            ok = reply.PutParcelGoods("Task" + std::to_string(j + 1) + "_Output", output);
    }
    if (!ok)
        throw DataError(DataStep::TooLarge, "The outputs of the batch do not fit into the reply.");
}

void MergedBatch(DataCall& call)
{
    std::vector<SubTask> tasks = ReadSubTasks(call);
    DataSession& session = *call.session;
    DbConnection& conn = session.Conn();
    std::vector<std::unique_ptr<TVelParcel>> outputs;

    session.SetInBatch(true);
    conn.Query("START TRANSACTION");
    try {
        // Ending the transaction, even with a new one chained on, drops this savepoint.
        conn.Query("SAVEPOINT " + std::string(kBatchSavepoint));
        for (SubTask& task : tasks) {
            TaskRequestContext context = call.context;
            context.header = task.header;
            auto reply = std::make_unique<TVelParcel>(call.request.EncryptKey());
            PutReplySuccess(*reply);
            if (TaskOutcome refusal =
                    call.core.RunOnSession(task.taskId, *task.request, context, *reply, session))
                throw DataError(refusal->code, refusal->text);
            // A procedure may commit inside: the batch would no longer be all or nothing.
            if (!conn.InTransaction())
                throw DataError(DataStep::NotAllowed,
                                "Sub-task " + std::to_string(outputs.size() + 1) +
                                    " ended the batch's transaction; the sub-tasks before it "
                                    "were committed and the rest did not run.");
            outputs.push_back(std::move(reply));
        }
        try {
            conn.Query("RELEASE SAVEPOINT " + std::string(kBatchSavepoint));
        } catch (const DbError&) {
            throw DataError(DataStep::NotAllowed,
                            "A sub-task ended the batch's transaction and began another; what "
                            "ran before that was committed, the rest is rolled back.");
        }
        // The reply is complete before the commit: a batch that committed is never reported
        // as failed for want of room in the reply.
        PutOutputs(call.reply, outputs);
        conn.Query("COMMIT");
    } catch (...) {
        session.SetInBatch(false);
        try {
            conn.Query("ROLLBACK");
        } catch (const DbError&) {
            conn.MarkBroken();
        }
        throw;
    }
    session.SetInBatch(false);
}

}  // namespace

void RegisterMergedBatchTask(TaskDispatcher& dispatcher, DataCore& core)
{
    core.Register(dispatcher, tasks::kMergedBatch, {}, MergedBatch);
}

}  // namespace marlox
