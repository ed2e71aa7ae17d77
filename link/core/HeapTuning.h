// Process-wide heap settings for programs that move dataset packets of a few MiB.
#pragma once

namespace marlox {

/// Keeps freed blocks of up to 32 MiB in the heap (up to 64 MiB of them) instead of handing them
/// back to the kernel. Without it every large read faults its pages in again, which costs more
/// than building or loading the packet. Call once at the start of main.
void KeepFreedMemory() noexcept;

}  // namespace marlox
