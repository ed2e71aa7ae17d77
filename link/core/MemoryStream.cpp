/*
 * Implements the moving parts of TMemoryStream. The position may run past the content, reads stop
 * at the end, and writes grow the vector as needed, so any gap before the position becomes zeros.
 */
#include "link/core/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace marlox {

std::int64_t TMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) noexcept
{
    std::int64_t base = 0;
    switch (origin) {
    case SeekOrigin::Begin:
        base = 0;
        break;
    case SeekOrigin::Current:
        base = static_cast<std::int64_t>(position_);
        break;
    case SeekOrigin::End:
        base = static_cast<std::int64_t>(bytes_.size());
        break;
    }
    // Tested as base < -offset rather than base + offset < 0. For example, Current at 3 with
    // offset -5 returns -1 and leaves position_ as it was.
    if (offset < 0 && base < -offset)
        return -1;
    position_ = static_cast<std::size_t>(base + offset);
    return static_cast<std::int64_t>(position_);
}

void TMemoryStream::SetSize(std::size_t size)
{
    bytes_.resize(size);
    position_ = std::min(position_, size);
}

std::size_t TMemoryStream::Write(const void* data, std::size_t count)
{
    if (count == 0)
        return 0;
    const std::size_t end = position_ + count;
    if (end > bytes_.size())
        bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, data, count);
    position_ = end;
    return count;
}

std::size_t TMemoryStream::Read(void* data, std::size_t count) noexcept
{
    // A position beyond the end, set by SetPosition or Seek, reads nothing instead of underflowing
    // the size difference below.
    if (position_ >= bytes_.size())
        return 0;
    const std::size_t n = std::min(count, bytes_.size() - position_);
    std::memcpy(data, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

}  // namespace marlox
