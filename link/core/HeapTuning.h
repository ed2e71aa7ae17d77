// Process-wide heap settings for programs that move dataset packets of a few MiB.
#pragma once

namespace marlox {

/// Keeps freed blocks of up to 32 MiB in the heap (up to 64 MiB of them) instead of handing them
/// back to the kernel. Without it every large read faults its pages in again, which costs more
/// than building or loading the packet. Call once at the start of main.
void KeepFreedMemory() noexcept;

/// Takes blocks of a MiB or more straight from the kernel and hands them back when they are
/// freed, and keeps at most 4 MiB of free room at the heap's top: the process's resident memory
/// then follows the large blocks it holds, which a server that counts them against a budget
/// needs (freed blocks kept in the heap stay resident beside those built after them). Call once
/// at the start of main, instead of KeepFreedMemory.
void MapLargeBlocks() noexcept;

}  // namespace marlox
