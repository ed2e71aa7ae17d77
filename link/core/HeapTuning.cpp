/*
 * Two alternative glibc malloc settings: keep large freed blocks in the heap, or map them and
 * return them.
 */
#include "link/core/HeapTuning.h"

#include <malloc.h>

namespace marlox {

void KeepFreedMemory() noexcept
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void MapLargeBlocks() noexcept
{
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace marlox
