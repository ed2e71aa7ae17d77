#include "scanner/decode/hanxin/HanXinSymbolDecoder.h"

#include "scanner/decode/hanxin/HanXinBitStream.h"
#include "scanner/decode/hanxin/HanXinErrorCorrection.h"
#include "scanner/decode/hanxin/HanXinFunctionInfo.h"

#include <cstddef>
#include <algorithm>

namespace marlox::kestrin::hanxin {
namespace {

constexpr int32_t kInterleaveStep = 13;

// Marks function modules of a size x size map, ignoring positions outside it.
class FunctionMap {
public:
    explicit FunctionMap(int32_t size) : size_(size), map_(size_t(size) * size_t(size), 0) {}

    void Set(int32_t row, int32_t column, uint8_t value = 1)
    {
        if (row >= 0 && row < size_ && column >= 0 && column < size_)
            map_[size_t(row) * size_t(size_) + size_t(column)] = value;
    }
    void Row(int32_t row, int32_t from, int32_t to)
    {
        for (int32_t c = from; c <= to; ++c)
            Set(row, c);
    }
    void Column(int32_t column, int32_t from, int32_t to)
    {
        for (int32_t r = from; r <= to; ++r)
            Set(r, column);
    }
    void Box(int32_t row, int32_t column, int32_t rows, int32_t columns, uint8_t value = 1)
    {
        for (int32_t r = row; r < row + rows; ++r) {
            for (int32_t c = column; c < column + columns; ++c)
                Set(r, c, value);
        }
    }
    std::vector<uint8_t> Take() { return std::move(map_); }

private:
    int32_t size_;
    std::vector<uint8_t> map_;
};

// Alignment lines and their light borders. A line numbered n (counted from 1) runs over the
// odd or even stretches between the crossings at offset + j k; `offset` is r - 1 for the lines
// and r - 2 for the borders, and the first crossing of an even line is the stretch 0 .. offset.
void MarkAlignment(FunctionMap& map, int32_t n, int32_t r, int32_t k)
{
    auto stretches = [&](int32_t number, int32_t offset, auto mark) {
        if (number % 2 == 1) {
            for (int32_t j = 0; offset + (2 * j + 1) * k < n; ++j)
                mark(offset + 2 * j * k, offset + (2 * j + 1) * k);
        } else {
            mark(0, offset);
            for (int32_t j = 1; offset + 2 * j * k < n; ++j)
                mark(offset + (2 * j - 1) * k, offset + 2 * j * k);
        }
    };
    // Rows n - 1, n - r, n - r - k, ... numbered from 1; their borders n - r + 1, ... from 2.
    for (int32_t row = n - 1, number = 1; row >= 0; row = (number == 1 ? n - r : row - k), ++number)
        stretches(number, r - 1, [&](int32_t a, int32_t b) { map.Row(row, a, b); });
    for (int32_t row = n - r + 1, number = 2; row >= 0; row -= k, ++number)
        stretches(number, r - 2, [&](int32_t a, int32_t b) { map.Row(row, a, b); });

    // Columns 0, r - 1, r - 1 + k, ... numbered from 1; their borders r - 2, ... from 2. Columns
    // run upward from row n - r (n - r + 1 for borders), mirrored: stretch a..b names the rows
    // base - b .. base - a, and the stretch 0 .. offset of an even column is base .. n - 1.
    auto columnStretches = [&](int32_t number, int32_t base, auto mark) {
        if (number % 2 == 1) {
            for (int32_t j = 0; base - (2 * j + 1) * k >= 0; ++j)
                mark(base - (2 * j + 1) * k, base - 2 * j * k);
        } else {
            mark(base, n - 1);
            for (int32_t j = 1; base - 2 * j * k >= 0; ++j)
                mark(base - 2 * j * k, base - (2 * j - 1) * k);
        }
    };
    for (int32_t column = 0, number = 1; column < n;
         column = (number == 1 ? r - 1 : column + k), ++number)
        columnStretches(number, n - r, [&](int32_t a, int32_t b) { map.Column(column, a, b); });
    for (int32_t column = r - 2, number = 2; column < n; column += k, ++number)
        columnStretches(number, n - r + 1, [&](int32_t a, int32_t b) { map.Column(column, a, b); });

    // The upper-right corner returns to data.
    map.Box(0, n - k, 2, k, 0);
    map.Box(0, n - 2, k + 2, 2, 0);

    // Assistant alignment patterns of 3 x 2 modules along the four edges.
    for (int32_t x = n - k - 2; x >= 0; x -= 2 * k)
        map.Box(0, x, 2, 3);
    for (int32_t x = r + k; x < n; x += 2 * k)
        map.Box(n - 2, x - 2, 2, 3);
    for (int32_t y = n - r - k + 1; y - 2 >= 0; y -= 2 * k)
        map.Box(y - 2, 0, 3, 2);
    for (int32_t y = k + 1; y < n; y += 2 * k)
        map.Box(y - 2, n - 2, 3, 2);
}

}  // namespace

std::vector<uint8_t> HanXinFunctionModules(const HanXinVersionEntry& entry)
{
    const int32_t n = entry.size;
    FunctionMap map(n);
    if (entry.k > 0)
        MarkAlignment(map, n, entry.r, entry.k);
    // The finder patterns with their separators.
    map.Box(0, 0, 8, 8);
    map.Box(0, n - 8, 8, 8);
    map.Box(n - 8, 0, 8, 8);
    map.Box(n - 8, n - 8, 8, 8);
    for (HanXinInfoHalf half :
         {HanXinInfoHalf::A1, HanXinInfoHalf::B1, HanXinInfoHalf::A2, HanXinInfoHalf::B2}) {
        for (int32_t bit = 0; bit < kFunctionInfoHalfBits; ++bit) {
            ModulePosition p = HanXinInfoModule(half, bit, n);
            map.Set(p.row, p.column);
        }
    }
    return map.Take();
}

bool HanXinMaskCondition(int32_t mask, int32_t row, int32_t column)
{
    const int32_t i = row + 1, j = column + 1;
    switch (mask) {
    case 1:
        return (i + j) % 2 == 0;
    case 2:
        return ((i + j) % 3 + j % 3) % 2 == 0;
    case 3:
        return (i % j + j % i + i % 3 + j % 3) % 2 == 0;
    default:
        return false;
    }
}

std::vector<uint8_t> HanXinDeinterleave(const std::vector<uint8_t>& stored)
{
    const size_t count = stored.size();
    std::vector<uint8_t> codewords(count);
    size_t p = 0;
    for (size_t start = 0; start < kInterleaveStep; ++start) {
        for (size_t i = start; i < count; i += kInterleaveStep)
            codewords[i] = stored[p++];
    }
    return codewords;
}

HanXinSymbolDecoder::HanXinSymbolDecoder(const HanXinVersionEntry& entry, int32_t mask,
                                         uint8_t* modules, int32_t size)
    : entry_(entry), mask_(mask), modules_(modules), size_(size)
{}

int32_t HanXinSymbolDecoder::Decode()
{
    text_.clear();
    data_.clear();
    if (modules_ == nullptr || size_ != entry_.size)
        return kHanXinBadData;

    // Unmask the data modules in place and read them in raster order, 8 bits a codeword.
    const std::vector<uint8_t> function = HanXinFunctionModules(entry_);
    std::vector<uint8_t> stored;
    stored.reserve(size_t(entry_.codewords));
    uint8_t byte = 0;
    int32_t bits = 0;
    for (int32_t row = 0; row < size_; ++row) {
        for (int32_t column = 0; column < size_; ++column) {
            const size_t at = size_t(row) * size_t(size_) + size_t(column);
            if (function[at] != 0)
                continue;
            if (HanXinMaskCondition(mask_, row, column))
                modules_[at] = modules_[at] == 1 ? 0 : 1;
            else
                modules_[at] = modules_[at] == 1 ? 1 : 0;
            if (int32_t(stored.size()) == entry_.codewords)
                continue;  // a remainder module
            byte = uint8_t(byte << 1 | modules_[at]);
            if (++bits == 8) {
                stored.push_back(byte);
                bits = 0;
            }
        }
    }
    if (int32_t(stored.size()) != entry_.codewords)
        return kHanXinBadData;

    // Correct the blocks and gather their data codewords.
    std::vector<uint8_t> codewords = HanXinDeinterleave(stored);
    data_.reserve(size_t(entry_.dataCodewords));
    size_t at = 0;
    for (const HanXinBlockSpec& block : entry_.blocks) {
        uint8_t* start = codewords.data() + at;
        if (!CorrectDataBlock(start, block.codewords, block.dataCodewords)) {
            data_.clear();
            return kHanXinUncorrectable;
        }
        data_.insert(data_.end(), start, start + block.dataCodewords);
        at += size_t(block.codewords);
    }

    // One byte per bit for the segment parser.
    std::vector<uint8_t> dataBits(data_.size() * 8);
    for (size_t i = 0; i < dataBits.size(); ++i)
        dataBits[i] = (data_[i / 8] >> (7 - i % 8)) & 1;
    return HanXinSegmentParser(dataBits.data(), int32_t(dataBits.size()), text_);
}

}  // namespace marlox::kestrin::hanxin
