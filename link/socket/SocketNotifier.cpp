/*
 * One poll thread watches the registered sockets plus an eventfd whose only job is to wake it.
 * Watch, Rearm and Unwatch change entries_ under lock_ and then wake the thread so it rebuilds its
 * pollfd list. Readiness becomes connect, write, read and close reports, filtered by each entry's
 * styles. Read and write are one-shot: each report disarms them until Rearm. Reports are delivered
 * with lock_ released but callLock_ held, which lets Unwatch wait for them; the destructor sets
 * stopping_, wakes the thread and joins it.
 */
#include "link/socket/SocketNotifier.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/socket/SocketErrors.h"

namespace marlox {
namespace {

// SO_ERROR returns the socket's pending error and clears it. If getsockopt itself fails, its errno
// is returned instead.
int PendingError(int socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// A failing FIONREAD counts as no bytes waiting.
int BytesWaiting(int socket)
{
    int count = 0;
    if (::ioctl(socket, FIONREAD, &count) != 0)
        return 0;
    return count;
}

// Whether the peer has ended the connection (or it broke): a readable socket with no byte
// waiting may also have had its bytes taken by another thread since the poll.
bool PeerEnded(int socket)
{
    char byte = 0;
    // MSG_PEEK leaves the byte in place, and MSG_DONTWAIT keeps the poll thread from blocking.
    // Zero means an orderly shutdown, while EAGAIN, EWOULDBLOCK and EINTR mean the connection is
    // still open.
    const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

TSocketNotifier::TSocketNotifier() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!wake_)
        throw ESocketError(WinSocketErrorText(FaultOfErrno(errno), "eventfd"));
    // The thread starts last because Run polls wake_ at once.
    thread_ = std::thread([this] { Run(); });
}

TSocketNotifier::~TSocketNotifier()
{
    {
        std::lock_guard lock(lock_);
        // Setting stopping_ under lock_ means Run sees it at either of its checks: while building
        // the list, or after poll returns.
        stopping_ = true;
    }
    Wake();
    thread_.join();
}

void TSocketNotifier::Wake()
{
    // The write makes the eventfd readable, which ends poll. Several writes before the thread
    // reads fold into one wakeup.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void TSocketNotifier::Watch(int socket, TAsyncStyles styles, bool connecting, TNotify notify)
{
    {
        std::lock_guard lock(lock_);
        // Watching a socket that is already watched replaces its entry, which drops its armed
        // flags and any held close.
        std::erase_if(entries_, [socket](const Entry& e) { return e.socket == socket; });
        Entry entry;
        entry.socket = socket;
        entry.styles = styles;
        entry.connecting = connecting;
        entry.notify = std::move(notify);
        entries_.push_back(std::move(entry));
    }
    Wake();
}

void TSocketNotifier::Rearm(int socket, TAsyncStyle event)
{
    {
        std::lock_guard lock(lock_);
        for (Entry& e : entries_) {
            if (e.socket != socket)
                continue;
            // Rearming read also releases a held close, so the next poll can report the remaining
            // bytes and then the close. Any other style is ignored.
            if (event == TAsyncStyle::asRead) {
                e.readArmed = true;
                e.closeHeld = false;
            } else if (event == TAsyncStyle::asWrite) {
                e.writeArmed = true;
            }
        }
    }
    Wake();
}

void TSocketNotifier::Unwatch(int socket)
{
    {
        std::lock_guard lock(lock_);
        std::erase_if(entries_, [socket](const Entry& e) { return e.socket == socket; });
    }
    Wake();
    // A callback for the socket may be running on the poll thread: wait until it is over.
    if (std::this_thread::get_id() != thread_.get_id())
        std::lock_guard wait(callLock_);
}

// Turns one socket's poll result into reports, keeping only styles set in e.styles. It returns
// false when the entry must be dropped: after a failed connect or a close.
bool TSocketNotifier::Examine(Entry& e, short revents, std::vector<Report>& out)
{
    auto report = [&](TAsyncStyle event, int code) {
        if (HasStyle(e.styles, event))
            out.push_back({e.notify, e.socket, event, code});
    };
    const bool broken = (revents & (POLLERR | POLLHUP)) != 0;

    // While connecting, only writability or an error counts. A failure reports asConnect with the
    // mapped code and drops the entry, for example ECONNREFUSED as 10061. Success reports
    // asConnect 0 and then asWrite.
    if (e.connecting) {
        if ((revents & POLLOUT) == 0 && !broken)
            return true;
        e.connecting = false;
        const int error = PendingError(e.socket);
        report(TAsyncStyle::asConnect, error == 0 ? 0 : WinSocketCode(error));
        if (error != 0)
            return false;
        report(TAsyncStyle::asWrite, 0);
        return true;
    }

    if ((revents & POLLOUT) != 0 && e.writeArmed) {
        e.writeArmed = false;
        report(TAsyncStyle::asWrite, 0);
    }
    // The byte count is taken once and feeds both the read decision and the close decision below.
    const int waiting = BytesWaiting(e.socket);
    if ((revents & POLLIN) != 0 && e.readArmed && waiting > 0) {
        e.readArmed = false;
        report(TAsyncStyle::asRead, 0);
    }
    if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
        ((revents & POLLIN) != 0 && waiting == 0 && PeerEnded(e.socket))) {
        const int error = PendingError(e.socket);
        if (error == 0 && waiting > 0) {
            // The peer is gone but its last bytes are still to be read: close comes after them.
            e.closeHeld = true;
            return true;
        }
        // An orderly close reports 0. A broken one reports the mapped code, for example ECONNRESET
        // as 10054.
        report(TAsyncStyle::asClose, error == 0 ? 0 : WinSocketCode(error));
        return false;
    }
    return true;
}

void TSocketNotifier::Run()
{
    std::vector<pollfd> polled;
    std::vector<Report> reports;
    for (;;) {
        polled.clear();
        // The eventfd sits at index 0, so the sockets start at index 1, which is where the loop
        // after poll begins.
        polled.push_back({wake_.get(), POLLIN, 0});
        {
            std::lock_guard lock(lock_);
            if (stopping_)
                return;
            for (const Entry& e : entries_) {
                short events = 0;
                if (e.connecting) {
                    events = POLLOUT;
                } else {
                    if (e.writeArmed)
                        events |= POLLOUT;
                    // Without read armed, POLLRDHUP alone is asked for, so a peer's shutdown is
                    // still noticed.
                    if (e.readArmed && !e.closeHeld)
                        events |= POLLIN | POLLRDHUP;
                    else if (!e.closeHeld)
                        events |= POLLRDHUP;
                }
                // A held close waits for a rearm (poll reports hang-ups whatever it is asked).
                polled.push_back({e.closeHeld ? -1 : e.socket, events, 0});
            }
        }
        // There is no timeout: only a wakeup or socket readiness ends the wait. EINTR restarts the
        // loop, and any other poll failure ends the thread.
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR)
            return;
        if ((polled[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
        }

        // callLock_ stays held through the callbacks below. lock_ is released before them, so a
        // callback may call Watch, Rearm or Unwatch; Unwatch skips its wait on this thread.
        std::lock_guard calls(callLock_);
        reports.clear();
        {
            std::lock_guard lock(lock_);
            if (stopping_)
                return;
            for (std::size_t i = 1; i < polled.size(); ++i) {
                // A negative fd is a held close, which poll skipped.
                if (polled[i].revents == 0 || polled[i].fd < 0)
                    continue;
                // The entry is looked up again by socket because entries_ may have changed while
                // poll waited without the lock. A socket unwatched in the meantime is skipped.
                auto it = std::find_if(entries_.begin(), entries_.end(),
                                       [&](const Entry& e) { return e.socket == polled[i].fd; });
                if (it == entries_.end())
                    continue;
                if (!Examine(*it, polled[i].revents, reports))
                    entries_.erase(it);
            }
        }
        for (const Report& r : reports)
            r.notify(r.socket, r.event, r.code);
    }
}

}  // namespace marlox
