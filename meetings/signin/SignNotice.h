#pragma once
// The sign-in notice: the one SMS the desk sends to a person who has just signed in. The desk
// fills the text and records the send; a sender (the messaging room's SMS gateway client, or a
// recorder in tests) delivers it and answers with the gateway's reply code.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace marlox {

/// Reply code of an accepted notice.
inline constexpr int kNoticeAccepted = 1;
/// Reply code of an answer that could not be read or a transport failure.
inline constexpr int kNoticeUnreadable = 100;

/// Reply code of a notice that went out in whole and got no answer (dropped, timed out): the
/// gateway may have sent it, so it is neither failed nor sent.
inline constexpr int kNoticeUnknown = -1001;

/// What the handler of a notice gets when the notice was stopped before it was sent.
inline constexpr int kNoticeNotSent = -1000;

class TSignNoticeSender {
public:
    virtual ~TSignNoticeSender() = default;
    /// Sends `text` to one mobile number with the gateway account and waits for the reply;
    /// returns the gateway's reply code (kNoticeAccepted when accepted, kNoticeUnknown when the
    /// whole notice went out and no answer came, kNoticeUnreadable when nothing readable came
    /// back otherwise).
    virtual int SendSignNotice(std::string_view account, std::string_view password,
                               std::string_view mobile, std::string_view text) = 0;
};

/// Sends the notices one after the other on a thread of its own, so that no sign-in waits for the
/// gateway: each reply code reaches its handler on the user-interface thread (through the UI
/// services), while the desk goes on with the next guest. Made and used on that thread.
///
/// Every notice taken gets its handler called exactly once: with the gateway's reply, or with
/// kNoticeNotSent when it was stopped before it went out. A reply is never dropped: one that comes
/// while the queue is being destroyed is handed out by the destructor.
class TSignNoticeQueue {
public:
    using Replied = std::function<void(int code)>;

    explicit TSignNoticeQueue(TSignNoticeSender& sender);
    /// Stops the notices not sent yet (StopWaiting), waits for the one being sent (its bounded
    /// transport time) and hands every reply that came to its handler; no handler runs after this.
    ~TSignNoticeQueue();
    TSignNoticeQueue(const TSignNoticeQueue&) = delete;
    TSignNoticeQueue& operator=(const TSignNoticeQueue&) = delete;

    /// Queues one notice; `replied` gets the sender's reply code later.
    void Send(std::string account, std::string password, std::string mobile, std::string text,
              Replied replied);

    /// Drops the notices that have not gone out yet, calling their handlers with kNoticeNotSent
    /// now; the one being sent goes on and its reply comes as usual.
    void StopWaiting();

    /// Notices queued whose handler has not run yet.
    int Pending() const noexcept { return shared_->pending; }

private:
    struct Job {
        std::string account, password, mobile, text;
        Replied replied;
    };
    struct Reply {
        int code = 0;
        Replied replied;
    };
    /// What the worker hands back; the posted deliveries reach it only while the queue lives.
    struct Shared {
        std::mutex mutex;
        std::deque<Reply> replies;  // guarded by mutex
        int pending = 0;            // user-interface thread only
        /// Runs the handlers of the replies that came (user-interface thread).
        void Deliver();
    };
    void Run(const std::stop_token& stop);

    TSignNoticeSender& sender_;
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Job> jobs_;  // guarded by mutex_
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::jthread worker_;
};

/// What the operator is told for a reply code of the notice (empty: nothing) and its caption.
struct TNoticeReplyMessage {
    std::string_view text;
    std::string_view caption;
};
TNoticeReplyMessage NoticeReplyMessage(int code) noexcept;

/// The notice text: `Template` with every "{Name}", "{EmpNo}" and "{GroupNo}" (any case)
/// replaced by the person's values.
std::string FillNoticeTemplate(std::string_view Template, std::string_view name,
                               std::string_view empNo, std::string_view groupNo);

}  // namespace marlox
