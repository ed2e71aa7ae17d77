// Messages from the library to its host, in place of window messages.
//
// Posted messages go into a queue and reach the host's message procedure either on the library's
// delivery thread or, once the host has asked for the event descriptor, on the host's own thread
// when it calls dispatch(). Posting never waits on the host. A text block that travels with a
// posted message is freed after the host's procedure has returned for it.
#pragma once

#include "scanner/device/UniqueFd.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace marlox::kestrin::detail {

using HostProc = void (*)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Most messages that wait for the host; later posts are dropped (and their blocks freed).
inline constexpr size_t kMaxQueuedMessages = 1024;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using TextBlock = std::unique_ptr<char, FreeDeleter>;

class HostMessages {
public:
    HostMessages() = default;
    HostMessages(const HostMessages&) = delete;
    HostMessages& operator=(const HostMessages&) = delete;
    ~HostMessages();

    void setProc(HostProc proc);
    // Queues a message for the host; `block` is freed once the host has handled it.
    // Returns false when the queue is full and the message was dropped.
    bool post(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam, TextBlock block);
    // Calls the host's procedure on the calling thread and returns when it has returned.
    void send(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Switches delivery to the host's thread and returns a descriptor that is readable while
    // messages wait; -1 when none can be made.
    int eventFd();
    // Delivers the waiting messages on the calling thread; returns how many were delivered.
    int dispatch();
    // Drops every waiting message and goes back to delivery on the library's thread.
    void clear();

private:
    struct Pending {
        void* window;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        TextBlock block;
    };

    void deliverLoop(std::stop_token stop);

    std::mutex lock_;
    std::condition_variable_any ready_;
    std::deque<Pending> queue_;
    HostProc proc_ = nullptr;
    bool hostDispatch_ = false;
    UniqueFd event_;
    std::jthread thread_;
};

}  // namespace marlox::kestrin::detail
