#pragma once
// TMemoryStream: a growable byte buffer with a read/write position, the stream type that the
// parcel, the cipher and the task commits hand to one another.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace marlox {

enum class SeekOrigin {
    Begin,
    Current,
    End
};

class TMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    /// The stored bytes (all of them, whatever the position).
    const std::uint8_t* Memory() const noexcept { return bytes_.data(); }
    std::uint8_t* Memory() noexcept { return bytes_.data(); }
    std::span<const std::uint8_t> Bytes() const noexcept { return bytes_; }
    std::string_view View() const noexcept
    {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

    std::size_t Size() const noexcept { return bytes_.size(); }
    std::size_t Position() const noexcept { return position_; }

    /// Moves the position; a position behind the end is allowed (a later write fills the gap with zeros).
    void SetPosition(std::size_t position) noexcept { position_ = position; }

    /// Moves the position relative to an origin; returns the new position, or -1 (position
    /// unchanged) when it would fall before the start.
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) noexcept;

    /// Cuts or extends (with zeros) the content; the position moves back to the new end when it lay behind it.
    void SetSize(std::size_t size);

    /// Empties the stream and rewinds it.
    void Clear() noexcept
    {
        bytes_.clear();
        position_ = 0;
    }

    /// Writes at the position (overwriting, then growing) and advances it; returns count.
    std::size_t Write(const void* data, std::size_t count);
    std::size_t Write(std::span<const std::uint8_t> data)
    {
        return Write(data.data(), data.size());
    }
    std::size_t Write(std::string_view data) { return Write(data.data(), data.size()); }

    /// Reads up to count bytes from the position and advances it; returns the bytes read.
    std::size_t Read(void* data, std::size_t count) noexcept;

    /// Gives up the content, leaving the stream empty.
    std::vector<std::uint8_t> Release() noexcept
    {
        position_ = 0;
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;  ///< Content.
    std::size_t position_ = 0;         ///< Next byte to read or write.
};

}  // namespace marlox
