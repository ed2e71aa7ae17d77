/*
 * Manages one heap block sized in whole pages. pagesFor turns a byte count of bodies into pages,
 * ensureBodies grows the block only when it is missing or too small, and resizePages does the
 * reallocation and zero-fills any added tail. A move hands the block over and leaves the source
 * with no memory and zero pages.
 */
#include "link/parcel/PageBuffer.h"

#include <cstring>
#include <limits>
#include <utility>

#include "link/parcel/ParcelLayout.h"

namespace marlox::detail {

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : mem_(std::move(other.mem_)), pages_(std::exchange(other.pages_, 0))
{}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    mem_ = std::move(other.mem_);
    pages_ = std::exchange(other.pages_, 0);
    return *this;
}

std::int64_t PageBuffer::pagesFor(std::int64_t bodyBytes)
{
    // Ceiling division, so a total one byte past a page boundary takes one more whole page.
    return (bodyBytes + parcel::GrowSlack + parcel::PageSize - 1) / parcel::PageSize;
}

std::size_t PageBuffer::size() const
{
    return static_cast<std::size_t>(pages_) * parcel::PageSize;
}

bool PageBuffer::resizePages(std::int64_t pages)
{
    // The cap keeps pages times PageSize within int, so the page count stored in the int field and
    // the byte size both stay in range.
    if (pages < 0 || pages > std::numeric_limits<int>::max() / parcel::PageSize)
        return false;
    if (pages == 0) {
        reset();
        return true;
    }
    const std::size_t oldSize = size();
    const std::size_t newSize = static_cast<std::size_t>(pages) * parcel::PageSize;
    // On failure realloc leaves the old block allocated, and mem_ still owns it untouched.
    void* grown = std::realloc(mem_.get(), newSize);
    if (!grown)
        return false;
    (void)mem_.release();
    mem_.reset(static_cast<std::uint8_t*>(grown));
    if (newSize > oldSize)
        std::memset(mem_.get() + oldSize, 0, newSize - oldSize);
    pages_ = static_cast<int>(pages);
    return true;
}

bool PageBuffer::ensureBodies(std::int64_t bodyBytes)
{
    // A null buffer is always allocated, even for zero bodies, so that callers can rely on there
    // being room for the directory and header below the bodies.
    if (mem_ && bodyBytes + parcel::GrowSlack <= static_cast<std::int64_t>(size()))
        return true;
    return resizePages(pagesFor(bodyBytes));
}

}  // namespace marlox::detail
