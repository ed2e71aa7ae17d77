// The poll thread of the socket component: it watches sockets for the notifications their owner
// asked for and reports each one through a callback (which posts it to the owner's queue).
//
// Notifications follow the platform's asynchronous-select rules: connect once when a connect
// ends (with its error code), write once after the connect and again only after a send found
// the buffer full (Rearm), read once when bytes wait and again only after the owner received
// (Rearm), close once when the peer has ended the connection and no byte is left to read, or
// at once with the error of a reset. A socket that reported close is no longer watched.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/core/UniqueFd.h"
#include "link/socket/SocketTypes.h"

namespace marlox {

class TSocketNotifier {
public:
    /// Called on the poll thread with the socket, the notification and its Windows Sockets
    /// error code (0 when none). It must not call back into the notifier.
    using TNotify = std::function<void(int socket, TAsyncStyle event, int errorCode)>;

    TSocketNotifier();
    /// Stops the poll thread; no callback runs after it returns.
    ~TSocketNotifier();
    TSocketNotifier(const TSocketNotifier&) = delete;
    TSocketNotifier& operator=(const TSocketNotifier&) = delete;

    /// Watches `socket` for the notifications in `styles`, replacing an earlier watch of it;
    /// `connecting`: a connect is under way and its end is reported first.
    void Watch(int socket, TAsyncStyles styles, bool connecting, TNotify notify);
    /// Asks again for a read or write notification of a watched socket.
    void Rearm(int socket, TAsyncStyle event);
    /// Stops watching `socket`; no callback for it starts after this returns.
    void Unwatch(int socket);

private:
    struct Entry {
        int socket = -1;
        TAsyncStyles styles = 0;
        bool connecting = false;
        bool readArmed = true;
        bool writeArmed = false;
        bool closeHeld = false;  // the peer has closed but bytes are still to be read
        TNotify notify;
    };

    void Run();
    void Wake();
    // One poll result of an entry, with lock_ held; the notifications to send go into `out`.
    struct Report {
        TNotify notify;
        int socket;
        TAsyncStyle event;
        int code;
    };
    bool Examine(Entry& entry, short revents, std::vector<Report>& out);

    std::mutex lock_;      // guards entries_ and stopping_
    std::mutex callLock_;  // held while callbacks run, so Unwatch can wait for them
    std::vector<Entry> entries_;
    bool stopping_ = false;
    UniqueFd wake_;
    std::thread thread_;
};

}  // namespace marlox
