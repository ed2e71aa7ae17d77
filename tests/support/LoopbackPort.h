#pragma once
// Free loopback ports for servers that tests and benchmarks start as programs.
#include <cstdint>

namespace marlox::test {

/// A TCP port on 127.0.0.1 that nothing was bound to a moment ago, below or above the kernel's
/// range of ephemeral ports (so no outgoing connection takes it meanwhile), and reserved for
/// this process until it ends: no other caller of this function (of this user) gets it, so a
/// server may stop and bind it again. Throws std::runtime_error when no such port is found.
std::uint16_t FreeLoopbackPort();

}  // namespace marlox::test
