// Character decodes remembered by their elements' widths.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace marlox::kestrin::linear {

// Character decodes remembered by their elements' widths: the scan lines and reading paths across
// a symbol cut it into the same widths again and again, and the character decoder is the scan's
// largest cost. A decode depends on nothing but the symbology, the pattern kind and the widths,
// so a remembered one is exactly what the decoder would give.
class CharacterMemo {
public:
    static constexpr size_t kMaxElements = 16;

    // The decode of `widths` (mirrored for a stop) as a pattern of the kind the symbology's
    // `decoderKey` names (PatternDecoderKey), from the memo or from `decode`, which gives the
    // value and sets the width.
    template <typename Decode>
    int32_t Find(int32_t decoderKey, std::span<const int32_t> widths, int32_t& width, Decode decode)
    {
        if (!Fits(widths))
            return decode(width);
        const auto tag = static_cast<uint32_t>(decoderKey) + 1;
        const size_t slot = Slot(tag, widths);
        const Entry& entry = entries_[slot];
        if (tags_[slot] == tag && entry.count == widths.size() &&
            std::equal(widths.begin(), widths.end(), entry.widths.begin())) {
            width = entry.width;
            return entry.value;
        }
        const int32_t value = decode(width);
        Store(slot, tag, widths, value, width);
        return value;
    }

    // Remembers a decode made along with another one.
    void Remember(int32_t decoderKey, std::span<const int32_t> widths, int32_t value, int32_t width)
    {
        if (!Fits(widths))
            return;
        const auto tag = static_cast<uint32_t>(decoderKey) + 1;
        Store(Slot(tag, widths), tag, widths, value, width);
    }

private:
    // Whether the widths can be kept: at most kMaxElements of them, each within 16 bits.
    static bool Fits(std::span<const int32_t> widths)
    {
        return widths.size() <= kMaxElements &&
               std::all_of(widths.begin(), widths.end(),
                           [](int32_t w) { return w >= 0 && w <= UINT16_MAX; });
    }

    static size_t Slot(uint32_t tag, std::span<const int32_t> widths)
    {
        uint32_t hash = tag * 0x9E3779B1U;
        for (int32_t w : widths)
            hash = (hash ^ static_cast<uint32_t>(w)) * 0x01000193U;
        return (hash ^ (hash >> 15)) & (kEntries - 1);
    }

    void Store(size_t slot, uint32_t tag, std::span<const int32_t> widths, int32_t value,
               int32_t width)
    {
        tags_[slot] = tag;
        Entry& entry = entries_[slot];
        entry.count = static_cast<uint8_t>(widths.size());
        std::transform(widths.begin(), widths.end(), entry.widths.begin(),
                       [](int32_t w) { return static_cast<uint16_t>(w); });
        entry.value = value;
        entry.width = width;
    }

    // Read only once its tag is set, so it is left unfilled until then. Kept small: the fewer
    // pages a decode's memo touches, the less a fresh heap costs it.
    struct Entry {
        uint8_t count;
        int32_t value;
        int32_t width;
        std::array<uint16_t, kMaxElements> widths;
    };
    // A power of two, so that a mask picks the entry. A decode touches the memo's pages all
    // over, so the memo is small and lives in its owner (on the stack of a decode) rather than on
    // the heap, whose fresh pages cost a fault each.
    static constexpr size_t kEntries = 512;
    std::array<uint32_t, kEntries> tags_{};  // 0 for an empty entry
    std::array<Entry, kEntries> entries_;
};

}  // namespace marlox::kestrin::linear
