/*
 * Sends an answer charged to a MemoryBudget over a non-blocking socket, holding back its last byte
 * until everything before it is out. The buffer is freed and the charge returned before that byte
 * goes. A call resumes from pos, and the caller repeats it after Blocked.
 */
#include "appserver/task/ChargedSend.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "appserver/task/RequestMemory.h"

namespace marlox {

ChargedSendStatus SendCharged(int fd, std::string& bytes, std::size_t& pos, std::size_t& charged,
                              MemoryBudget& budget, int flags)
{
    for (;;) {
        // Example: 10 bytes with pos at 9. The last byte is copied into a fresh one-byte string,
        // and the old buffer, swapped into `last`, is freed. The charge is then given back, and
        // the next pass sends that byte uncharged.
        if (charged > 0 && bytes.size() - pos <= 1) {
            // The buffer goes first, then its charge; the last byte lives in the string itself.
            std::string last = bytes.substr(pos);
            bytes.swap(last);
            last = std::string();
            pos = 0;
            budget.Give(std::exchange(charged, 0));
        }
        if (pos >= bytes.size())
            return ChargedSendStatus::Done;
        // While a charge is held, the last byte is kept out of the send.
        const std::size_t end = charged > 0 ? bytes.size() - 1 : bytes.size();
        const ssize_t n = ::send(fd, bytes.data() + pos, end - pos, flags | MSG_NOSIGNAL);
        if (n < 0) {
            // An interrupted send is retried at once.
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return ChargedSendStatus::Blocked;
            return ChargedSendStatus::Failed;
        }
        if (n == 0)
            return ChargedSendStatus::Blocked;
        pos += static_cast<std::size_t>(n);
    }
}

}  // namespace marlox
