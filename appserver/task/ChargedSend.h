#pragma once
// Sending an answer that counts in the in-flight budget until its buffer is freed.
#include <cstddef>
#include <string>

namespace marlox {

class MemoryBudget;

enum class ChargedSendStatus {
    Done,     ///< every byte is out and the charge is given back
    Blocked,  ///< the socket takes no more now; the rest waits with its charge
    Failed,   ///< the socket failed (errno says why); the rest and its charge stay for the close
};

/// Sends what the socket `fd` takes of `bytes` from `pos` (`flags` beside MSG_NOSIGNAL). The
/// answer's charge, `charged` bytes of `budget`, stays counted while the buffer holds it: only
/// its last byte waits, and once everything before it is out the buffer is freed and the charge
/// given back before that byte goes. So the count never drops for bytes still held, and the peer
/// cannot have the whole answer (and send its next request) before the room is free. `bytes`
/// and `pos` may then hold that last byte alone, counted nowhere.
ChargedSendStatus SendCharged(int fd, std::string& bytes, std::size_t& pos, std::size_t& charged,
                              MemoryBudget& budget, int flags = 0);

}  // namespace marlox
