/*
 * The accessor's request engine. BuildRequest fills a parcel with "TaskId", the common header and
 * "DatabaseId", picking node and database by the read/write rule and the replica list. SendRequest
 * then adds the compressed named parameters and either queues a write inside a merge session or
 * commits and checks the request. A merge session is carried by fInMerging, mergeTasks_,
 * retValueList_ and outputs_: BeginMergeTasks opens it, writes queue into it, and CommitMergeTasks
 * sends the queue as one batch and reads its reply, while AbortMergeTasks drops it. UseRWSProfile
 * loads the master database and the replica list that the read rule draws from.
 */
#include "services/accessor/DBAccessor.h"

#include "link/connection/UserConnection.h"
#include "link/core/ExceptionText.h"
#include "link/json/VelJSon.h"
#include "link/task/TaskEnvelope.h"
#include "link/connection/TaskCommon.h"
#include "link/task/LzGoods.h"

#include <exception>
#include <string>
#include "link/task/TaskNumbers.h"

namespace marlox {

namespace {

/// Parts of "database@node": the database before the first "@", the node after it.
bool SplitAtSign(std::string_view text, std::string& database, std::string& node)
{
    // Only the first "@" splits, so "db@n1@x" gives database "db" and node "n1@x"; without "@" it
    // returns false and leaves both outputs untouched.
    const auto at = text.find('@');
    if (at == std::string_view::npos)
        return false;
    database.assign(text.substr(0, at));
    node.assign(text.substr(at + 1));
    return true;
}

}  // namespace

// Each CR, LF or CR LF ends a line, so "a\r\nb\n" gives "a","b", and "a\n\nb" gives "a","","b".
TStringList SplitLines(std::string_view text)
{
    TStringList lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // Skips the LF of a CR LF pair, so the pair does not yield an extra empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Text after the last break becomes the final line; a break at the very end adds nothing.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

// Seeds the replica draw from random_device, so the spread of reads differs from run to run.
TDBAccessor::TDBAccessor() : random_(std::random_device{}()) {}

TDBAccessor::~TDBAccessor() = default;

void TDBAccessor::SetTargetDatabaseId(std::string_view value)
{
    // A case-insensitive match keeps the stored spelling when only the case differs.
    if (!SameText(value, fTargetDatabaseId))
        fTargetDatabaseId.assign(value);
}

void TDBAccessor::Notification(const TUserConnection* component, TOperation operation) noexcept
{
    if (operation == TOperation::opRemove)
        ConnectionRemoved(component);
}

TVelParcel* TDBAccessor::GetOutputParcel(int parcelIndex) noexcept
{
    // The signed index is checked before the cast, so a negative one returns null instead of
    // wrapping to a huge index.
    if (parcelIndex < 0 || parcelIndex >= OutputParcelCount())
        return nullptr;
    return outputs_[static_cast<std::size_t>(parcelIndex)].get();
}

bool TDBAccessor::Ready() const noexcept
{
    // The id is trimmed first, so an id made only of blanks or control characters counts as not
    // ready.
    return TargetReady() && !TrimControls(fTargetDatabaseId).empty();
}

std::unique_ptr<TVelParcel> TDBAccessor::NewRequest() const
{
    auto parcel = std::make_unique<TVelParcel>();
    // With no connection the parcel stays without an encryption key.
    if (const TUserConnection* conn = UserConnection())
        parcel->SetEncryptKey(conn->TransferKey());
    return parcel;
}

void TDBAccessor::SetAppendResults(std::int64_t autoIncValue, std::string afterAppendValue)
{
    fAutoIncFieldValue = autoIncValue;
    fAfterAppendValue = std::move(afterAppendValue);
}

void TDBAccessor::FireCommandSuccess()
{
    if (onCommandSuccess_)
        onCommandSuccess_(*this);
}

void TDBAccessor::FireCommandFail()
{
    if (onCommandFail_)
        onCommandFail_(*this);
}

void TDBAccessor::EmptyParamParcel()
{
    if (paramParcel_.GoodsCount() > 0)
        paramParcel_.Clear2();
}

bool TDBAccessor::PutStatementParameters(TVelParcel& request, std::string_view statement)
{
    // A statement without ":" or an empty parameter parcel sends no "Parameters" and still counts
    // as success; "select 1", for example, returns true and leaves the request untouched.
    if (statement.find(':') == std::string_view::npos || paramParcel_.GoodsCount() == 0)
        return true;
    TMemoryStream packed;
    return CompressParcel(paramParcel_, packed) && request.PutStreamGoods("Parameters", packed);
}

// ---- One request -------------------------------------------------------------------------------

std::unique_ptr<TVelParcel> TDBAccessor::BuildRequest(const TRequestForm& form,
                                                      const TPutGoods& putGoods, std::string& node,
                                                      std::string* failure)
{
    // The parcel is created outside the try, so any failure below frees it when null is returned.
    auto request = NewRequest();
    try {
        std::string database;
        TRequestTarget target = form.Target;
        // ByRule resolves here: a Write goes to Stored and a Read goes to Replica.
        if (target == TRequestTarget::ByRule)
            target =
                form.Rule == TRequestRule::Write ? TRequestTarget::Stored : TRequestTarget::Replica;
        switch (target) {
        case TRequestTarget::ByRule:
        case TRequestTarget::Stored:
            node = TargetNodeId();
            database = fTargetDatabaseId;
            break;
        case TRequestTarget::Replica:
        case TRequestTarget::FirstReplica:
            GetTargetId(node, database, target == TRequestTarget::FirstReplica);
            break;
        // The database stays empty here, and the check further down leaves "DatabaseId" out.
        case TRequestTarget::Node:
            node.assign(form.Node);
            break;
        }

        TGoodsWriter goods(*request);
        // This check and the one after the header place "TaskId" exactly once, before or after the
        // header as the form says.
        if (form.TaskIdFirst)
            goods.Integer("TaskId", form.Task);
        PutRequestHeader(*request, *UserConnection(), node);
        if (!form.TaskIdFirst)
            goods.Integer("TaskId", form.Task);
        if (target != TRequestTarget::Node)
            goods.EncryptString("DatabaseId", database);
        putGoods(goods);
        // A put that failed without throwing is reported with a length_error text, in the same
        // form as a caught exception.
        if (goods.Ok())
            return request;
        if (failure != nullptr)
            *failure = ExceptionText(std::length_error("The request parcel takes no more goods."));
    } catch (const std::exception& e) {
        if (failure != nullptr)
            *failure = ExceptionText(e);
    }
    return nullptr;
}

TDBAccessor::TRequestResult TDBAccessor::SendRequest(const TRequestForm& form,
                                                     const TPutGoods& putGoods)
{
    const bool write = form.Rule == TRequestRule::Write;
    TRequestResult result;
    std::string failure;
    auto request = BuildRequest(form, putGoods, result.Node, &failure);
    if (!request) {
        // Step 0 leaves the error pair as it was. The result returned below has no Reply and is
        // neither Queued nor Sent, so Ok() is false.
        if (form.BuildFailedStep != 0)
            SetError(TaskErrorCode(form.Task, form.BuildFailedStep),
                     form.BuildFailedDetail ? std::string(form.BuildFailedError) + failure
                                            : std::string(form.BuildFailedError));
        if (write)
            WriteBuildFailed(form.BuildFailedText);
        return result;
    }

    if (form.Statement) {
        bool parametersPut = false;
        try {
            // A throw while compressing counts the same as a failed put.
            parametersPut = PutStatementParameters(*request, *form.Statement);
        } catch (const std::exception&) {
            parametersPut = false;  // a parameter parcel that does not compress
        }
        if (!parametersPut) {
            SetError(TaskErrorCode(form.Task, form.ParametersStep), form.ParametersText);
            // The parameters are dropped on failure so they do not ride along with the next
            // statement.
            paramParcel_.Clear2();
            if (write && fInMerging)
                throw EDBAccessorError(std::string(form.ParametersText));
            return result;
        }
    }
    // Any form with a statement empties ParamParcel once its request is queued or sent.
    const bool emptiesParameters = form.Statement.has_value();

    // The queue takes ownership of the request; nothing is sent and Sent stays false.
    if (write && fInMerging) {
        QueueMergeTask(std::move(request));
        if (emptiesParameters || form.QueueEmptiesParameters)
            EmptyParamParcel();
        result.Queued = true;
        return result;
    }

    // Example: Task 54 with InvalidStep 7 and CommunicationStep -1 gives the codes
    // TaskErrorCode(54, 7) and TaskErrorCode(54, 8).
    const int codeTask = form.CodeTask != 0 ? form.CodeTask : form.Task;
    const int communicationStep =
        form.CommunicationStep >= 0 ? form.CommunicationStep : form.InvalidStep + 1;
    const std::string invalidCode = TaskErrorCode(codeTask, form.InvalidStep);
    const std::string communicationCode = TaskErrorCode(codeTask, communicationStep);
    const bool processed = CommitAndCheck(*request, result.Node,
                                          {.InvalidReplyCode = invalidCode,
                                           .CommunicationCode = communicationCode,
                                           .InvalidReplyText = form.InvalidReplyText,
                                           .CommunicationDetail = form.CommunicationDetail},
                                          form.AnswerWatch);
    // Sent is true whatever the outcome. Reply receives the committed parcel, which then carries
    // the server's answer.
    result.Sent = true;
    if (emptiesParameters)
        EmptyParamParcel();
    if (processed)
        result.Reply = std::move(request);
    return result;
}

// ---- Node and database choice ------------------------------------------------------------------

std::string TDBAccessor::DBIdForRead(bool ForGenId)
{
    // With no replicas this is the stored id, which may itself carry "@node".
    if (fSlaveDBList.empty())
        return fTargetDatabaseId;
    if (ForGenId || fSlaveDBList.size() == 1)
        return fSlaveDBList.front();
    // Every index is equally likely; with three replicas each has a one-in-three chance per call.
    std::uniform_int_distribution<std::size_t> pick(0, fSlaveDBList.size() - 1);
    return fSlaveDBList[pick(random_)];
}

void TDBAccessor::GetTargetId(std::string& Node_Id, std::string& DB_id, bool ForGenId)
{
    const std::string chosen = DBIdForRead(ForGenId);
    // An id without "@" is the whole database id, and the node falls back to TargetNodeId.
    if (!SplitAtSign(chosen, DB_id, Node_Id)) {
        DB_id = chosen;
        Node_Id = TargetNodeId();
    }
}

bool TDBAccessor::UseRWSProfile(std::string_view aFileName)
{
    constexpr int task = tasks::kReadFile;
    if (!TargetReady()) {
        SetError(TaskErrorCode(task, 3), kNotReadyText);
        return false;
    }
    const std::string node = TargetNodeId();
    // Server type 1 gets a backslash separator, so "rws.json" becomes "config\\rws.json".
    const bool windows = UserConnection()->TargetNodeServerType(node) == 1;
    const std::string fileName =
        std::string(windows ? "config\\" : "config/") + std::string(aFileName);
    // A Node target sends no "DatabaseId". A failed commit reports step 4, a reply without goods
    // step 5, and a build failure step 2.
    const auto sent =
        SendRequest({.Task = task,
                     .Target = TRequestTarget::Node,
                     .Node = node,
                     .InvalidStep = 5,
                     .CommunicationStep = 4,
                     .BuildFailedStep = 2,
                     .BuildFailedError = "Generate request fails."},
                    [&](TGoodsWriter& goods) {
                        goods.String("FileName", fileName).Boolean("IsCompressed", false);
                    });
    if (!sent.Reply)
        return false;

    detail::TRWSProfile profile;
    bool complete = true;
    // A parse error is caught so that whatever was read before it can still be applied below.
    try {
        detail::ReadRWSProfile(sent.Reply->GetBinaryGoods("FileContent"), profile);
    } catch (const std::exception&) {
        complete = false;
    }
    // The master is applied even when the parse failed later, so a profile whose replica list is
    // bad still changes the target database and node before the error is returned.
    if (profile.MasterDBId) {
        std::string database;
        std::string masterNode;
        if (SplitAtSign(*profile.MasterDBId, database, masterNode)) {
            fTargetDatabaseId = database;
            StoreTargetNodeId(masterNode);  // directly, not through the setter
        } else {
            fTargetDatabaseId = *profile.MasterDBId;
        }
    }
    if (!complete) {
        SetError(TaskErrorCode(task, 6), "Invalid RWS profile format.");
        return false;
    }
    // SlaveDBList is always set when complete is true, because ReadRWSProfile throws before its
    // last step otherwise.
    fSlaveDBList = std::move(*profile.SlaveDBList);
    return true;
}

// ---- Merge sessions ----------------------------------------------------------------------------

bool TDBAccessor::WriteNotReady(std::string_view code)
{
    SetError(code, kNotReadyText);
    if (fInMerging)
        throw EDBAccessorError(std::string(kNotReadyText));
    return false;
}

bool TDBAccessor::WriteBuildFailed(std::string_view sessionText)
{
    if (fInMerging)
        throw EDBAccessorError(std::string(sessionText));
    return false;
}

void TDBAccessor::QueueMergeTask(std::unique_ptr<TVelParcel> request)
{
    // Checked before the push, so the 128th request is still queued and the 129th throws.
    if (MergeTaskCount() >= kMaxMergeTasks)
        throw EDBAccessorError(std::string(kTaskLimitText));  // `request` is freed on the way out
    mergeTasks_.push_back(std::move(request));
}

void TDBAccessor::RefuseReadInSession() const
{
    if (fInMerging)
        throw EDBAccessorError(std::string(kReadInSessionText));
}

void TDBAccessor::BeginMergeTasks()
{
    // When not ready or already in a session nothing changes, so a nested begin joins the running
    // session.
    if (!Ready() || fInMerging)
        return;
    mergeTasks_.clear();
    // An empty list, not none, marks a session whose commit has not yet returned values.
    retValueList_.emplace();
    fInMerging = true;
}

void TDBAccessor::AbortMergeTasks() noexcept
{
    mergeTasks_.clear();
    retValueList_.reset();
    fInMerging = false;
}

void TDBAccessor::CommitMergeTasks()
{
    // Each throw here leaves the session and its queue as they are.
    if (!Ready())
        throw EDBAccessorError(std::string(kMergeNotReadyText));
    if (!fInMerging)
        throw EDBAccessorError(std::string(kNoMergedTasksText));
    // An empty queue ends the session without a request; outputs and return values stay as they
    // were.
    if (mergeTasks_.empty()) {
        fInMerging = false;
        return;
    }

    // The batch container: queued request i as the parcel goods "Task" + i, compressed whole.
    TMemoryStream packed;
    {
        TVelParcel container;
        bool built = true;
        try {
            // Names are 1-based, so the first queued request is "Task1". The loop stops at the
            // first failed put.
            for (std::size_t i = 0; i < mergeTasks_.size() && built; ++i)
                built = container.PutParcelGoods("Task" + std::to_string(i + 1), *mergeTasks_[i]);
            built = built && CompressParcel(container, packed);
        } catch (const std::exception&) {
            built = false;
        }
        if (!built)
            throw EDBAccessorError(std::string(kCompressTasksText));
    }

    // Cleared before sending, so a failed commit leaves no outputs from an earlier commit.
    ClearOutputParcels();

    std::string node;
    // A Write form with ByRule goes to the stored target; no failure text is asked for.
    auto request = BuildRequest(
        {.Task = tasks::kMergedBatch, .Rule = TRequestRule::Write},
        [&](TGoodsWriter& goods) {
            PutColumnOptions(goods);
            goods.Integer("TaskCount", MergeTaskCount())
                .Stream("BatchTasks", packed)
                .Integer("CommandTimeout", TaskTimeout());
        },
        node);
    if (!request)
        throw EDBAccessorError(std::string(kCreateRequestText));
    packed.Clear();

    const TCommitOutcome outcome = Commit(*request, node);
    if (outcome == TCommitOutcome::CommitFailed) {
        ResponseBody.clear();
        throw EDBAccessorError(std::string(kCommunicationErrorText));
    }
    // Refused takes the server's error pair; the other outcomes empty it. A code "C" with text "T"
    // then throws "Remote processing failed: C-T".
    if (outcome != TCommitOutcome::Processed) {
        // A reply without goods leaves code and text empty.
        if (outcome == TCommitOutcome::Refused)
            TakeServerError(*request, true);
        else
            SetError("", "");
        ResponseBody.clear();
        throw EDBAccessorError(std::string(kRemoteFailedText) + ErrorPair().Code() + "-" +
                               ErrorPair().Text());
    }

    // The reply is read before the session is closed, so a throw while reading leaves the session
    // open.
    takeMergeReply(*request);
    mergeTasks_.clear();
    fInMerging = false;
    ResponseBody.clear();
}

void TDBAccessor::takeMergeReply(TVelParcel& reply)
{
    TStringList lines;
    detail::ReadMergeReply(reply, UserConnection()->TransferKey(), kMaxMergeOutputs, lines,
                           outputs_);
    // Replaced only after the whole reply has been read.
    retValueList_ = std::move(lines);
}

namespace detail {

void ReadRWSProfile(std::string_view text, TRWSProfile& out)
{
    const TVelJSon profile(text);
    const TVelJSonAbstractObject& master = profile.Get("MasterDBId");
    // The check comes before GetString, so a non-string master throws while out is still
    // untouched.
    if (master.kind() != JSonKind::String)
        throw std::runtime_error("\"MasterDBId\" is not a string");
    out.MasterDBId = profile.GetString("MasterDBId");

    const TVelJSonArray& slaves = profile.GetJSonArray("SlaveDBList");
    TStringList list;
    for (int i = 0; i < slaves.length(); ++i) {
        // A bad entry throws before SlaveDBList is assigned, so that optional stays empty.
        if (slaves.get(i).kind() != JSonKind::String)
            throw std::runtime_error("an entry of \"SlaveDBList\" is not a string");
        list.push_back(slaves.getString(i));
    }
    out.SlaveDBList = std::move(list);
}

void ReadMergeReply(const TVelParcel& reply, std::string_view key, int maxOutputs,
                    TStringList& retValues, std::vector<std::unique_ptr<TVelParcel>>& outputs)
{
    retValues = SplitLines(reply.GetStringGoods("RetValueList"));

    // A count of zero or less yields no outputs; a count of 200 with a maximum of 128 reads
    // Task1_Output to Task128_Output.
    const int count = reply.GetIntegerGoods("_Output_Count");
    // One output per queued request at most; a larger count from the server is cut there.
    const int taken = count < maxOutputs ? count : maxOutputs;
    for (int j = 1; j <= taken; ++j) {
        auto output = std::make_unique<TVelParcel>();
        output->SetEncryptKey(key);
        if (!reply.GetParcelGoods("Task" + std::to_string(j) + "_Output", *output))
            output->Clear2();  // a missing or unreadable one stays an empty parcel
        // Every j adds a parcel, so output j-1 belongs to queued request j.
        outputs.push_back(std::move(output));
    }
}

}  // namespace detail

bool TDBAccessor::BeginTrans()
{
    // Returns true even when the begin changed nothing; the commit wrapper below reports failures
    // only by throwing.
    BeginMergeTasks();
    return true;
}

bool TDBAccessor::CommitTrans()
{
    CommitMergeTasks();
    return true;
}

bool TDBAccessor::RollbackTrans()
{
    AbortMergeTasks();
    return true;
}

}  // namespace marlox
