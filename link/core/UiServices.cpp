/*
 * Holds the program-wide UiServices behind a mutex, together with a console fallback created with
 * the slot, so CurrentUi never returns null. It also implements the stderr and recording services.
 * Both services queue posted tasks under their own mutex and drain them in ProcessMessages through
 * RunQueued. InstallUi swaps the pointer and returns the previous services, which is how ScopedUi
 * restores them.
 */
#include "link/core/UiServices.h"

#include <cstdio>
#include <utility>

namespace marlox {
namespace {

struct UiSlot {
    std::mutex mutex;
    std::shared_ptr<UiServices> fallback = std::make_shared<ConsoleUiServices>();
    // current starts as the very same object as fallback. InstallUi(nullptr) puts that object back
    // rather than a new one, so tasks still queued in it are kept.
    std::shared_ptr<UiServices> current = fallback;
};

UiSlot& Slot()
{
    static UiSlot slot;
    return slot;
}

const char* IconWord(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return "information";
    case MessageIcon::Warning:
        return "warning";
    case MessageIcon::Error:
        return "error";
    case MessageIcon::Question:
        return "question";
    case MessageIcon::None:
        break;
    }
    return "message";
}

/// Runs queued tasks one at a time without holding the lock while a task runs (a task may post more).
void RunQueued(std::mutex& mutex, std::deque<std::function<void()>>& queue)
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            if (queue.empty())
                return;
            task = std::move(queue.front());
            queue.pop_front();
        }
        // An empty std::function that a caller posted is skipped instead of throwing
        // std::bad_function_call.
        if (task)
            task();
    }
}

}  // namespace

MessageAnswer QuietAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::OkCancel:
        return MessageAnswer::Cancel;
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    case MessageButtons::YesNoCancel:
        return MessageAnswer::Cancel;
    }
    // Reached only for a value outside the four enumerators, such as a cast integer. It gets the
    // same non-destructive Cancel.
    return MessageAnswer::Cancel;
}

std::shared_ptr<UiServices> CurrentUi()
{
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.current;
}

std::shared_ptr<UiServices> InstallUi(std::shared_ptr<UiServices> services)
{
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    auto previous = std::move(slot.current);
    // The previous services are moved out while locked and handed back, so the caller may become
    // their last owner.
    slot.current = services ? std::move(services) : slot.fallback;
    return previous;
}

MessageAnswer ConsoleUiServices::ShowMessage(std::string_view text, std::string_view caption,
                                             MessageIcon icon, MessageButtons buttons)
{
    // %.*s prints exactly size() bytes, because a string_view's data need not end with a NUL.
    std::fprintf(stderr, "[%s] %.*s: %.*s\n", IconWord(icon), static_cast<int>(caption.size()),
                 caption.data(), static_cast<int>(text.size()), text.data());
    return QuietAnswer(buttons);
}

void ConsoleUiServices::ProcessMessages()
{
    RunQueued(mutex_, queue_);
}

void ConsoleUiServices::PostToUiThread(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
}

MessageAnswer RecordingUiServices::ShowMessage(std::string_view text, std::string_view caption,
                                               MessageIcon icon, MessageButtons buttons)
{
    std::lock_guard lock(mutex_);
    shown_.push_back({std::string(text), std::string(caption), icon, buttons});
    return answer_;
}

void RecordingUiServices::ProcessMessages()
{
    {
        std::lock_guard lock(mutex_);
        // Counted in its own locked block before the queue runs, because RunQueued locks mutex_
        // itself and std::mutex is not recursive.
        ++processCount_;
    }
    RunQueued(mutex_, queue_);
}

void RecordingUiServices::PostToUiThread(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
}

void RecordingUiServices::SetAnswer(MessageAnswer answer)
{
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

std::vector<RecordingUiServices::Shown> RecordingUiServices::Messages() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

std::size_t RecordingUiServices::ProcessCount() const
{
    std::lock_guard lock(mutex_);
    return processCount_;
}

std::size_t RecordingUiServices::PendingTasks() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace marlox
