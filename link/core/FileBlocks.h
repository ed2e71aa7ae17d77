// Blocks of a file at 64-bit offsets, read and written without moving a shared file position,
// so that many threads can work on one descriptor at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlox {

/// Reads exactly `size` bytes at `offset`. False on an error or when the file ends first.
bool ReadFileBlockAt(int fd, std::uint8_t* out, std::size_t size, std::int64_t offset) noexcept;

/// Writes `size` bytes at `offset`. A block of zeros becomes a hole (the file stays sparse)
/// where the file system can punch one, else it is written. False on an error.
bool WriteFileBlockAt(int fd, const std::uint8_t* data, std::size_t size,
                      std::int64_t offset) noexcept;

}  // namespace marlox
