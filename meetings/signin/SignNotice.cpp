/*
 * One worker thread takes the queued notices in order, sends each through the sender and puts its
 * reply code in the shared block. A task posted to the user-interface thread then runs the
 * handlers there. The pending count rises in Send and falls as each handler runs, whether that is
 * through a delivery, StopWaiting or the destructor. Posted tasks hold only weak pointers to the
 * shared block, so a task that runs after the queue is gone does nothing.
 */
#include "meetings/signin/SignNotice.h"

#include "link/core/UiServices.h"
#include "link/core/VelStrUtils.h"

namespace marlox {

// The worker is the last member, so it starts only after the mutex, the job list and the shared
// block exist.
TSignNoticeQueue::TSignNoticeQueue(TSignNoticeSender& sender)
    : sender_(sender), worker_([this](const std::stop_token& stop) { Run(stop); })
{}

TSignNoticeQueue::~TSignNoticeQueue()
{
    // Queued jobs get kNoticeNotSent first. The stop request then wakes the worker's wait, and the
    // join waits out a send already in progress.
    StopWaiting();
    worker_.request_stop();
    worker_.join();
    // The reply of the notice that was on its way when the queue went, and any not yet handed out.
    shared_->Deliver();
}

void TSignNoticeQueue::Send(std::string account, std::string password, std::string mobile,
                            std::string text, Replied replied)
{
    ++shared_->pending;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(account), std::move(password), std::move(mobile),
                         std::move(text), std::move(replied)});
    }
    ready_.notify_one();
}

void TSignNoticeQueue::StopWaiting()
{
    std::deque<Job> stopped;
    {
        std::lock_guard lock(mutex_);
        // The handlers run after the lock is released, so a handler may call Send without
        // deadlocking.
        stopped.swap(jobs_);
    }
    for (Job& job : stopped) {
        --shared_->pending;
        job.replied(kNoticeNotSent);
    }
}

void TSignNoticeQueue::Shared::Deliver()
{
    for (;;) {
        Reply reply;
        {
            std::lock_guard lock(mutex);
            if (replies.empty())
                return;
            // The lock is taken once per reply and released before the handler runs, so a reply
            // the worker adds meanwhile is delivered in the same loop.
            reply = std::move(replies.front());
            replies.pop_front();
        }
        --pending;
        reply.replied(reply.code);
    }
}

void TSignNoticeQueue::Run(const std::stop_token& stop)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // This returns false only when a stop was requested and no job is queued.
            if (!ready_.wait(lock, stop, [&] { return !jobs_.empty(); }))
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        const int code = sender_.SendSignNotice(job.account, job.password, job.mobile, job.text);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->replies.push_back({code, std::move(job.replied)});
        }
        // There is one post per reply, and a post whose reply an earlier delivery already took
        // finds nothing left.
        CurrentUi()->PostToUiThread([shared = std::weak_ptr<Shared>(shared_)] {
            if (const auto alive = shared.lock())
                alive->Deliver();  // else the destructor has handed the reply out
        });
    }
}

// Codes with no case here, such as kNoticeAccepted and kNoticeNotSent, give an empty message, so
// the operator is told nothing.
TNoticeReplyMessage NoticeReplyMessage(int code) noexcept
{
    constexpr std::string_view error = "错误";
    switch (code) {
    case 0:
        return {"发送短信失败！", error};
    case 2:
        return {"余额不足！", error};
    case 3:
        return {"扣费失败，请联系客服！", error};
    case 5:
        return {"短信定时成功！", "成功"};
    case 6:
        return {"有效号码为空！", error};
    case 7:
        return {"短信内容为空！", error};
    case 8:
        return {"无签名！", error};
    case 9:
        return {"没有url提交权限！", error};
    case 10:
        return {"发送号码过多，不能超过200个一组！", error};
    case 11:
        return {"产品ID异常！", error};
    case 12:
        return {"参数异常！", error};
    case 13:
        return {"30分钟重复提交！", error};
    case 15:
        return {"IP验证失败！", error};
    case 19:
        return {"短信内容过长，最多支持500个！", error};
    case 100:
        return {"提示短信发送失败！", error};
    case kNoticeUnknown:
        return {"提示短信发送结果未知（可能已发出）！", error};
    case -1:
        return {"短信账号和密码错误！", error};
    default:
        return {};
    }
}

std::string FillNoticeTemplate(std::string_view Template, std::string_view name,
                               std::string_view empNo, std::string_view groupNo)
{
    auto text = ReplacePlaceholder(Template, "{Name}", name);
    text = ReplacePlaceholder(text, "{EmpNo}", empNo);
    return ReplacePlaceholder(text, "{GroupNo}", groupNo);
}

}  // namespace marlox
