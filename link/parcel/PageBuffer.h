// The parcel's heap buffer: whole pages, grown in place by reallocation, freed on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace marlox::detail {

class PageBuffer {
public:
    PageBuffer() = default;
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() = default;

    // Pages needed to hold bodyBytes of bodies with the head room and the spare tail.
    static std::int64_t pagesFor(std::int64_t bodyBytes);

    // Resizes to `pages` pages (0 frees), keeping the common prefix and zeroing new bytes.
    // Returns false (and leaves the buffer as it was) when the allocation fails.
    bool resizePages(std::int64_t pages);
    // Grows, never shrinks, so that bodyBytes of bodies fit; false when the allocation fails.
    bool ensureBodies(std::int64_t bodyBytes);
    void reset()
    {
        mem_.reset();
        pages_ = 0;
    }

    std::uint8_t* data() { return mem_.get(); }
    const std::uint8_t* data() const { return mem_.get(); }
    std::size_t size() const;
    int pages() const { return pages_; }
    explicit operator bool() const { return mem_ != nullptr; }

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, FreeDeleter> mem_;
    int pages_ = 0;
};

}  // namespace marlox::detail
