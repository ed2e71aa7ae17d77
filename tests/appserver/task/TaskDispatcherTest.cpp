// The dispatch table and its request checks, without sockets.
#include "appserver/task/TaskDispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/appserver/task/TaskPortSupport.h"

namespace marlox {
namespace {

using test::kTestKey;

// Bundles a request, its reply and the context the dispatcher reads. The constructor fills only
// the header fields the dispatcher checks: an empty flag, or no task number, gives the malformed
// headers refused below. TaskId falls back to 0 when absent, so it is HasTaskId being false that
// marks the number as missing.
struct Call {
    TVelParcel request{kTestKey};
    TVelParcel reply{kTestKey};
    TaskRequestContext context;

    Call(std::string_view flag, std::optional<std::int32_t> taskId)
    {
        context.header.SystemFlag = std::string(flag);
        context.header.HasTaskId = taskId.has_value();
        context.header.TaskId = taskId.value_or(0);
    }
};

// Accepts the user "alice" with the password "right"; refuses everyone else with its own code.
class PasswordCheck : public TaskAuthenticator {
public:
    // Counts every call, so tests can prove which tasks were checked at all. It writes the refusal
    // only when it fails; on success it returns the principal whose userId Answer42 echoes back.
    std::optional<TaskPrincipal> Authenticate(const TVelParcel&, TaskRequestContext& context,
                                              TaskRefusal& refusal) override
    {
        ++calls;
        if (context.header.AdminId == "alice" && context.header.AdminPassword == "right")
            return TaskPrincipal{"alice", 0};
        refusal = {"0000042", "Wrong user or password."};
        return std::nullopt;
    }
    int calls = 0;
};

// The handler writes Answer = 42, and adds User only when the dispatcher has set a principal,
// which happens after a successful check. Returning nullopt means success.
TaskHandler Answer42()
{
    return [](TVelParcel&, TaskRequestContext& context, TVelParcel& reply) -> TaskOutcome {
        reply.PutIntegerGoods("Answer", 42);
        if (context.principal)
            reply.PutStringGoods("User", context.principal->userId);
        return std::nullopt;
    };
}

TEST(TaskDispatcher, RunsTheHandlerBehindProcessResultTrue)
{
    TaskDispatcher dispatcher;
    dispatcher.Register(kTaskRequestFlag, 7, TaskAccess::Open, Answer42());
    Call call(kTaskRequestFlag, 7);
    // Dispatch returns a TaskOutcome that is empty on success, hence EXPECT_FALSE. The reply then
    // holds exactly two goods: the Boolean ProcessResult the dispatcher puts first, then the
    // handler's Answer.
    EXPECT_FALSE(dispatcher.Dispatch(call.request, call.context, call.reply));
    ASSERT_EQ(call.reply.GoodsCount(), 2);
    EXPECT_EQ(call.reply.GetGoodsName(0), "ProcessResult");
    EXPECT_EQ(call.reply.GetGoodsType(0), gtBoolean);
    EXPECT_TRUE(call.reply.GetBooleanGoods("ProcessResult"));
    EXPECT_EQ(call.reply.GetIntegerGoods("Answer"), 42);
}

TEST(TaskDispatcher, RefusesWhatItCannotServe)
{
    struct Case {
        const char* what;
        std::string_view flag;
        std::optional<std::int32_t> taskId;
        std::string_view code;
        const char* text;
    };
    // Task 7 is registered under kTaskRequestFlag only, so lookup keys on the flag and the number
    // together: the same number under kAddressingRequestFlag is unknown. The text names both the
    // number and the flag.
    const Case cases[] = {
        {"no system flag", "", 7, task_errors::kInvalidHeader,
         "The request carries no system flag."},
        {"no task number", kTaskRequestFlag, std::nullopt, task_errors::kInvalidHeader,
         "The request carries no task number."},
        {"unknown task", kTaskRequestFlag, 8, task_errors::kUnknownTask,
         "Unknown task 8 (system flag \"Task_Request\")."},
        {"task of another flag", kAddressingRequestFlag, 7, task_errors::kUnknownTask,
         "Unknown task 7 (system flag \"Addressing_Request\")."},
    };
    TaskDispatcher dispatcher;
    dispatcher.Register(kTaskRequestFlag, 7, TaskAccess::Open, Answer42());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Call call(c.flag, c.taskId);
        // Three goods after dispatch, with Stale gone, means the refusal rebuilt the reply as
        // ProcessResult, ErrorCode and ErrorText only.
        call.reply.PutIntegerGoods("Stale", 1);  // a refusal carries nothing but the envelope
        TaskOutcome refusal = dispatcher.Dispatch(call.request, call.context, call.reply);
        ASSERT_TRUE(refusal);
        TReplyEnvelope envelope = test::Envelope(call.reply);
        EXPECT_FALSE(envelope.ProcessResult);
        EXPECT_EQ(envelope.ErrorCode, c.code);
        EXPECT_EQ(envelope.ErrorText, c.text);
        EXPECT_EQ(call.reply.GoodsCount(), 3);
        // The code and text travel encrypted, never as plain text.
        EXPECT_NE(call.reply.GetAnsiStringGoods("ErrorCode"), c.code);
    }
}

TEST(TaskDispatcher, ChecksCredentialsOfCheckedTasksOnly)
{
    TaskDispatcher dispatcher;
    // One checked task and one open task under a different flag, so one dispatcher serves both
    // kinds of access.
    dispatcher.Register(kTaskRequestFlag, 54, TaskAccess::Checked, Answer42());
    dispatcher.Register(kAddressingRequestFlag, 1, TaskAccess::Open, Answer42());

    // Without an authenticator a checked task never runs.
    Call unchecked(kTaskRequestFlag, 54);
    unchecked.context.header.AdminId = "alice";
    unchecked.context.header.AdminPassword = "right";
    // The credentials would pass, yet with no authenticator set the checked task is refused with
    // kNoCredentialCheck and its handler never runs.
    ASSERT_TRUE(dispatcher.Dispatch(unchecked.request, unchecked.context, unchecked.reply));
    EXPECT_EQ(test::Envelope(unchecked.reply).ErrorCode, task_errors::kNoCredentialCheck);
    EXPECT_FALSE(unchecked.reply.GoodsExists("Answer"));

    auto check = std::make_shared<PasswordCheck>();
    dispatcher.SetAuthenticator(check);
    Call wrong(kTaskRequestFlag, 54);
    wrong.context.header.AdminId = "alice";
    wrong.context.header.AdminPassword = "wrong";
    ASSERT_TRUE(dispatcher.Dispatch(wrong.request, wrong.context, wrong.reply));
    TReplyEnvelope refused = test::Envelope(wrong.reply);
    EXPECT_EQ(refused.ErrorCode, "0000042");
    EXPECT_EQ(refused.ErrorText, "Wrong user or password.");
    EXPECT_FALSE(wrong.reply.GoodsExists("Answer"));

    Call right(kTaskRequestFlag, 54);
    right.context.header.AdminId = "alice";
    right.context.header.AdminPassword = "right";
    EXPECT_FALSE(dispatcher.Dispatch(right.request, right.context, right.reply));
    EXPECT_EQ(right.reply.GetStringGoods("User"), "alice");

    Call open(kAddressingRequestFlag, 1);
    EXPECT_FALSE(dispatcher.Dispatch(open.request, open.context, open.reply));
    // Two calls, for wrong and right. The first call ran before SetAuthenticator, and the open
    // task skips the check.
    EXPECT_EQ(check->calls, 2) << "an open task must not be checked";
}

TEST(TaskDispatcher, AHandlerRefusalOrFailureLeavesOnlyTheEnvelope)
{
    TaskDispatcher dispatcher;
    // Both handlers write Partial before they refuse or throw. The dispatcher must drop it, so a
    // failed task never leaks half an answer.
    dispatcher.Register(kTaskRequestFlag, 10, TaskAccess::Open,
                        [](TVelParcel&, TaskRequestContext&, TVelParcel& reply) -> TaskOutcome {
                            reply.PutIntegerGoods("Partial", 1);
                            return TaskRefusal{"0001001", "错误：记录不存在"};
                        });
    dispatcher.Register(kTaskRequestFlag, 11, TaskAccess::Open,
                        [](TVelParcel&, TaskRequestContext&, TVelParcel& reply) -> TaskOutcome {
                            reply.PutIntegerGoods("Partial", 1);
                            throw std::runtime_error("table xyz is corrupt");
                        });
    Call refused(kTaskRequestFlag, 10);
    ASSERT_TRUE(dispatcher.Dispatch(refused.request, refused.context, refused.reply));
    EXPECT_EQ(test::Envelope(refused.reply).ErrorText, "错误：记录不存在");
    EXPECT_FALSE(refused.reply.GoodsExists("Partial"));

    Call failed(kTaskRequestFlag, 11);
    std::string failure;
    // The optional fourth argument receives the exception's message. The client sees only a
    // generic text naming the task number.
    ASSERT_TRUE(dispatcher.Dispatch(failed.request, failed.context, failed.reply, &failure));
    TReplyEnvelope envelope = test::Envelope(failed.reply);
    EXPECT_EQ(envelope.ErrorCode, task_errors::kTaskFailed);
    EXPECT_EQ(envelope.ErrorText, "Task 11 failed on the server.");
    EXPECT_EQ(failure, "table xyz is corrupt") << "the inner reason goes to the log only";
    EXPECT_FALSE(failed.reply.GoodsExists("Partial"));
}

TEST(TaskDispatcher, RefusesADoubleOrEmptyRegistration)
{
    TaskDispatcher dispatcher;
    dispatcher.Register(kTaskRequestFlag, 7, TaskAccess::Open, Answer42());
    // A second registration of the same flag and number throws even with a different access, and
    // so does an empty handler. The first registration stays, as Has shows.
    EXPECT_THROW(dispatcher.Register(kTaskRequestFlag, 7, TaskAccess::Checked, Answer42()),
                 std::logic_error);
    EXPECT_THROW(dispatcher.Register(kTaskRequestFlag, 8, TaskAccess::Open, TaskHandler{}),
                 std::logic_error);
    EXPECT_TRUE(dispatcher.Has(kTaskRequestFlag, 7));
    EXPECT_FALSE(dispatcher.Has(kAddressingRequestFlag, 7));
}

}  // namespace
}  // namespace marlox
