// Growable containers of the decoders: they start with room for 50 elements and double when full,
// and report a short memory as false instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace marlox::kestrin::common {

inline constexpr size_t kInitialCapacity = 50;

// An array that grows at its end.
template <class T>
class GrowArray {
public:
    // Room for 50 elements; false when memory is short.
    bool Init() { return Reserve(kInitialCapacity); }
    // Count 0; the memory is kept.
    void Clear() { items_.clear(); }
    // Drops the last element (none: nothing happens).
    void RemoveLast()
    {
        if (!items_.empty())
            items_.pop_back();
    }
    // Gives the memory back.
    void Free() { std::vector<T>().swap(items_); }
    // Appends a copy of `item`, doubling the room when full; false (array unchanged) when memory
    // is short.
    bool Append(const T& item)
    {
        if (items_.size() == items_.capacity() &&
            !Reserve(items_.capacity() < kInitialCapacity ? kInitialCapacity
                                                          : 2 * items_.capacity()))
            return false;
        items_.push_back(item);
        return true;
    }

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    size_t Capacity() const { return items_.capacity(); }
    T* Data() { return items_.data(); }
    const T* Data() const { return items_.data(); }
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    bool Reserve(size_t capacity)
    {
        try {
            items_.reserve(capacity);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    std::vector<T> items_;
};

// A last-in, first-out stack on the same growth rule.
template <class T>
class GrowStack {
public:
    bool Init() { return items_.Init(); }
    void Free() { items_.Free(); }
    // Pushes a copy of `item`; false when memory is short.
    bool Push(const T& item) { return items_.Append(item); }
    // Copies the top element out and removes it; false when the stack is empty.
    bool Pop(T& item)
    {
        if (items_.Count() == 0)
            return false;
        item = items_[items_.Count() - 1];
        items_.RemoveLast();
        return true;
    }
    // Index of the top element, -1 when empty.
    int32_t Top() const { return items_.Count() - 1; }

private:
    GrowArray<T> items_;
};

}  // namespace marlox::kestrin::common
