#pragma once
// Free loopback ports for servers that tests and benchmarks start as programs.
#include <cstdint>

namespace marlox::test {

/// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's pick for an ephemeral bind).
/// Throws std::runtime_error when no socket can be bound.
std::uint16_t FreeLoopbackPort();

}  // namespace marlox::test
