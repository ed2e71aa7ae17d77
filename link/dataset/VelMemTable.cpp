/*
 * Implements the two memory tables over one shared core. Every field definition and every record
 * lives in a single byte vector: its first kDefinitionBlock bytes hold the definitions, filled
 * from the block's end downwards, and the records follow in fixed-size slots. The core keeps the
 * cursor (recNo_, from -1 at Bof to RecordCount at Eof), the append and edit flags, and the
 * filter's list of matching record numbers. Setters reach a record only while Append or Edit is in
 * effect and write straight into it, so Post only ends that state. A stream or file image is three
 * counts followed by the used slice of the vector, so loading is one checked copy. TVelMemTable
 * and TMBTable2 differ only in their TMemTableForm and in how they convert names and text between
 * their interface strings and the stored bytes.
 */
#include "link/dataset/VelMemTable.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "link/core/LittleEndian.h"
#include "link/dataset/MemFieldBytes.h"

namespace marlox {
namespace detail {
namespace {

// Upper bound on how many record slots one growth step in Append adds.
constexpr int kGrowRecords = 100;
// A growth step never takes more than this many bytes beyond one record, so a table of very wide
// records does not claim gigabytes for its next hundred.
constexpr std::size_t kMaxGrowBytes = std::size_t{16} << 20;
// Largest record in bytes (16 MiB), enforced both when adding definitions and when loading an
// image.
constexpr std::int64_t kMaxRecordSize = 1 << 24;
// The image header: field count, record count and record size, each a little-endian Int32.
constexpr std::size_t kCountsSize = 12;
// Offsets inside a definition after its name: type (1 byte), size (Int32), offset (Int32).
constexpr int kTypeAfterName = 0;
constexpr int kSizeAfterName = 1;
constexpr int kOffsetAfterName = 5;

}  // namespace

// A new table has an all-zero definition block, no fields and no records.
TMemTableCore::TMemTableCore(const TMemTableForm& form) : form_(form)
{
    dataArea_.assign(kDefinitionBlock, 0);
}

// Definitions are stacked backwards from the end of the block. With 40-byte definitions, index 0
// starts at 12248 and index 1 at 12208; with 64-byte ones, index 0 starts at 12224.
std::size_t TMemTableCore::defAt(int index) const noexcept
{
    return static_cast<std::size_t>(kDefinitionBlock - form_.DefSize * (index + 1));
}

// recordAt(recordCount_) is the end of the stored records, which is also where the next appended
// record goes.
std::size_t TMemTableCore::recordAt(int recNo) const noexcept
{
    return static_cast<std::size_t>(kDefinitionBlock) +
           static_cast<std::size_t>(recNo) * static_cast<std::size_t>(recordSize_);
}

// Returns to the state of a new table: no definitions, records, cursor, edit state or filter.
void TMemTableCore::reset() noexcept
{
    fieldCount_ = 0;
    recordCount_ = 0;
    recordSize_ = 0;
    recNo_ = -1;
    inAppend_ = false;
    inEdit_ = false;
    matches_.clear();
    currentMatchIndex_ = -1;
    dataArea_.assign(kDefinitionBlock, 0);
}

// TVelMemTable keeps its filter across these operations; TMBTable2 drops it.
void TMemTableCore::dropFilterIfDue() noexcept
{
    if (!form_.KeepFilterOnMoves)
        StopFilter();
}

// Fields stack in the order they are added: each offset is the record size so far. For example,
// ftInteger then a 10-byte ftString in TVelMemTable get offsets 0 and 4 and a record size of 14.
// The call fails when the block holds no further definition, when records exist, when the size is
// negative or when the record would pass kMaxRecordSize.
bool TMemTableCore::addDef(std::string_view name, TFieldType type, int size)
{
    const int maxFields = kDefinitionBlock / form_.DefSize;
    // A record layout cannot change under records already stored.
    if (fieldCount_ >= maxFields || recordCount_ > 0 || size < 0 ||
        recordSize_ + static_cast<std::int64_t>(size) > kMaxRecordSize)
        return false;
    auto* d = dataArea_.data() + defAt(fieldCount_);
    // 8-bit names are padded with spaces and UTF-16 names with zero bytes; def() strips that
    // padding again.
    std::fill_n(d, form_.DefSize, form_.Wide ? 0 : ' ');
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), form_.NameBytes), d);
    d[form_.NameBytes + kTypeAfterName] = static_cast<std::uint8_t>(type);
    WriteLE(d + form_.NameBytes + kSizeAfterName, static_cast<std::int32_t>(size));
    WriteLE(d + form_.NameBytes + kOffsetAfterName, static_cast<std::int32_t>(recordSize_));
    // The definition's last byte is always zero, past the offset field.
    d[form_.DefSize - 1] = 0;
    recordSize_ += size;
    ++fieldCount_;
    return true;
}

TMemTableCore::TDef TMemTableCore::def(int index) const
{
    const auto* d = dataArea_.data() + defAt(index);
    std::string name(reinterpret_cast<const char*>(d), static_cast<std::size_t>(form_.NameBytes));
    if (form_.Wide) {
        std::size_t units = 0;
        // Counts UTF-16LE units up to the first zero unit. TMBTable2 cuts names to 26 units (52
        // bytes), so within the 54 name bytes a zero unit always ends the name.
        while (units * 2 + 1 < name.size() && (name[units * 2] != 0 || name[units * 2 + 1] != 0))
            ++units;
        name.resize(units * 2);
    } else {
        // 8-bit names lose leading and trailing spaces and zero bytes at both ends.
        const std::string_view blanks(" \0", 2);
        const auto first = name.find_first_not_of(blanks);
        const auto last = name.find_last_not_of(blanks);
        name = first == std::string::npos ? std::string{} : name.substr(first, last - first + 1);
    }
    return TDef{std::move(name), static_cast<TFieldType>(d[form_.NameBytes + kTypeAfterName]),
                ReadLE<std::int32_t>(d + form_.NameBytes + kSizeAfterName),
                ReadLE<std::int32_t>(d + form_.NameBytes + kOffsetAfterName)};
}

// Scans in definition order, so a duplicated name resolves to its lowest index.
int TMemTableCore::findDef(const std::function<bool(std::string_view)>& matches) const
{
    for (int i = 0; i < fieldCount_; ++i)
        if (matches(def(i).Name))
            return i;
    return -1;
}

std::span<const std::uint8_t> TMemTableCore::fieldBytes(int index) const
{
    // Empty while the table is closed, for a bad index, or when the cursor stands at Bof or Eof.
    // Offsets and sizes of loaded images were checked against the record size.
    if (!active_ || index < 0 || index >= fieldCount_ || recNo_ < 0 || recNo_ >= recordCount_)
        return {};
    const TDef d = def(index);
    return {dataArea_.data() + recordAt(recNo_) + d.Offset, static_cast<std::size_t>(d.Size)};
}

std::span<std::uint8_t> TMemTableCore::writableFieldBytes(int index)
{
    // During Append and Edit, recNo_ points at the stored record itself, so setters change it in
    // place and no copy is kept.
    if (!inAppend_ && !inEdit_)
        return {};
    const auto bytes = fieldBytes(index);
    return {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
}

void TMemTableCore::SetActive(bool on)
{
    if (on)
        Open();
    else
        Close();
}

void TMemTableCore::Open()
{
    // Nothing happens when the table is already open or has no fields, so an open table always has
    // at least one definition.
    if (active_ || fieldCount_ == 0)
        return;
    dropFilterIfDue();
    active_ = true;
    // The cursor starts on the first record, or at -1 when there are none.
    recNo_ = recordCount_ > 0 ? 0 : -1;
    if (OnTableOpened)
        OnTableOpened(*this);
}

void TMemTableCore::Close()
{
    const bool wasActive = active_;
    dropFilterIfDue();
    // Close also forgets the definitions and every record. Reopening needs AddFieldDef or a load
    // first.
    reset();
    active_ = false;
    // OnTableClosed fires only when the table was actually open.
    if (wasActive && OnTableClosed)
        OnTableClosed(*this);
}

void TMemTableCore::ClearRecords()
{
    recordCount_ = 0;
    recNo_ = -1;
    inAppend_ = false;
    inEdit_ = false;
    // Shrinks to the definition block, which keeps the definitions but drops the records and any
    // spare capacity.
    dataArea_.resize(kDefinitionBlock);
    dropFilterIfDue();
}

void TMemTableCore::Append()
{
    // Ignored while closed or while an append or edit is already in progress.
    if (!active_ || inAppend_ || inEdit_)
        return;
    dropFilterIfDue();
    const std::size_t end = recordAt(recordCount_ + 1);
    if (end > dataArea_.size()) {
        const auto size = static_cast<std::size_t>(recordSize_);
        // The number of slots to grow is 16 MiB divided by the record size, kept within 1..100. A
        // 100-byte record grows by 100 slots (10000 bytes). A 1 MiB record grows by 16 slots, and
        // a 16 MiB record by one. The max() below still guarantees room for the new record.
        const std::size_t records = std::clamp<std::size_t>(
            kMaxGrowBytes / std::max<std::size_t>(size, 1), 1, kGrowRecords);
        dataArea_.resize(std::max(end, dataArea_.size() + records * size));
    }
    // The new record starts with every byte zero.
    std::fill_n(dataArea_.begin() + static_cast<std::ptrdiff_t>(recordAt(recordCount_)),
                recordSize_, 0);
    // The record is counted at once, so RecordCount already includes a record still being
    // appended.
    recNo_ = recordCount_++;
    inAppend_ = true;
}

void TMemTableCore::Edit()
{
    if (active_ && !inAppend_ && !inEdit_ && recNo_ >= 0 && recNo_ < recordCount_)
        inEdit_ = true;
}

void TMemTableCore::Post()
{
    if (!inAppend_ && !inEdit_)
        return;
    inAppend_ = false;
    inEdit_ = false;
    dropFilterIfDue();
}

void TMemTableCore::Delete()
{
    if (!active_ || inAppend_ || inEdit_ || recNo_ < 0 || recNo_ >= recordCount_)
        return;
    const auto at = dataArea_.begin() + static_cast<std::ptrdiff_t>(recordAt(recNo_));
    const auto end = dataArea_.begin() + static_cast<std::ptrdiff_t>(recordAt(recordCount_));
    // Moves the following records down one slot and zeroes the slot that fell free at the end.
    std::copy(at + recordSize_, end, at);
    std::fill(end - recordSize_, end, 0);
    --recordCount_;
    // Deleting the last record makes the new last one current, or -1 when the table became empty.
    if (recNo_ >= recordCount_)
        recNo_ = recordCount_ - 1;
    // Always drops the filter, whatever the form, because its stored record numbers no longer
    // match the shifted records.
    StopFilter();
}

void TMemTableCore::SetRecNo(int value)
{
    if (active_ && !inAppend_ && !inEdit_)
        recNo_ = std::clamp(value, -1, recordCount_);
}

void TMemTableCore::First()
{
    SetRecNo(recordCount_ > 0 ? 0 : -1);
}

void TMemTableCore::Last()
{
    SetRecNo(recordCount_ - 1);
}

void TMemTableCore::Next()
{
    SetRecNo(std::min(recNo_ + 1, recordCount_));
}

void TMemTableCore::Prior()
{
    SetRecNo(std::max(recNo_ - 1, -1));
}

void TMemTableCore::MoveBy(int Distance)
{
    // Summed in 64 bits so that a large Distance cannot overflow before the clamp.
    const std::int64_t target = static_cast<std::int64_t>(recNo_) + Distance;
    SetRecNo(static_cast<int>(std::clamp<std::int64_t>(target, -1, recordCount_)));
}

bool TMemTableCore::Bof() const noexcept
{
    return !active_ || recordCount_ == 0 || recNo_ < 0;
}

bool TMemTableCore::Eof() const noexcept
{
    return !active_ || recordCount_ == 0 || recNo_ >= recordCount_;
}

bool TMemTableCore::Locate(int ConditionTag)
{
    if (!active_ || !OnCompareRecord)
        return false;
    // The callback reads the record under test through the usual getters, because recNo_ is set to
    // it. When nothing matches, the cursor ends at RecordCount (Eof).
    for (recNo_ = 0; recNo_ < recordCount_; ++recNo_) {
        bool matched = false;
        OnCompareRecord(ConditionTag, matched);
        if (matched)
            return true;
    }
    return false;
}

int TMemTableCore::SetFilter(int ConditionTag)
{
    if (!active_ || !OnCompareRecord)
        return 0;
    matches_.clear();
    // Visits every record once and keeps the matching record numbers in ascending order. The
    // cursor ends on the first match, or at Eof when there is none.
    for (recNo_ = 0; recNo_ < recordCount_; ++recNo_) {
        bool matched = false;
        OnCompareRecord(ConditionTag, matched);
        if (matched)
            matches_.push_back(recNo_);
    }
    currentMatchIndex_ = matches_.empty() ? -1 : 0;
    if (!matches_.empty())
        recNo_ = matches_.front();
    return static_cast<int>(matches_.size());
}

void TMemTableCore::GotoFilteredFirst()
{
    GotoFilteredRecord(0);
}

void TMemTableCore::GotoFilteredLast()
{
    GotoFilteredRecord(static_cast<int>(matches_.size()) - 1);
}

void TMemTableCore::GotoFilteredRecord(int aIndex)
{
    if (aIndex < 0 || aIndex >= static_cast<int>(matches_.size()))
        return;
    currentMatchIndex_ = aIndex;
    recNo_ = matches_[static_cast<std::size_t>(aIndex)];
}

void TMemTableCore::GotoFilteredNext()
{
    // Past the last match, TVelMemTable moves to Eof and sets the match index one past the end.
    // TMBTable2 leaves the position alone.
    if (currentMatchIndex_ + 1 < static_cast<int>(matches_.size())) {
        GotoFilteredRecord(currentMatchIndex_ + 1);
    } else if (!form_.FilterStopsAtMatches) {
        currentMatchIndex_ = static_cast<int>(matches_.size());
        recNo_ = recordCount_;
    }
}

void TMemTableCore::GotoFilteredPrior()
{
    // An index one past the end (after stepping beyond the last match) steps back to the last
    // match. With 3 matches, an index of 3 goes to match 2.
    if (currentMatchIndex_ > 0 && currentMatchIndex_ <= static_cast<int>(matches_.size())) {
        GotoFilteredRecord(currentMatchIndex_ - 1);
    } else if (!form_.FilterStopsAtMatches) {
        currentMatchIndex_ = -1;
        recNo_ = -1;
    }
}

void TMemTableCore::StopFilter() noexcept
{
    // Only forgets the matches; the cursor stays where it is.
    matches_.clear();
    currentMatchIndex_ = -1;
}

bool TMemTableCore::SaveToStream(TMemoryStream& aStream) const
{
    if (!active_)
        return false;
    // The image always starts at the beginning of the stream; earlier content is discarded.
    aStream.Clear();
    std::uint8_t counts[kCountsSize];
    WriteLE(counts, static_cast<std::int32_t>(fieldCount_));
    WriteLE(counts + 4, static_cast<std::int32_t>(recordCount_));
    WriteLE(counts + 8, static_cast<std::int32_t>(recordSize_));
    aStream.Write(counts, sizeof counts);
    // Writes from the lowest definition, that is the last added, through the end of the stored
    // records, so spare capacity left by growth is not written.
    const std::size_t from = defAt(fieldCount_ - 1);
    aStream.Write(dataArea_.data() + from, recordAt(recordCount_) - from);
    return true;
}

bool TMemTableCore::LoadFromStream(const TMemoryStream& aStream)
{
    const auto bytes = aStream.Bytes();
    if (bytes.size() < kCountsSize)
        return false;
    const std::int64_t n = ReadLE<std::int32_t>(bytes.data());
    const std::int64_t r = ReadLE<std::int32_t>(bytes.data() + 4);
    const std::int64_t s = ReadLE<std::int32_t>(bytes.data() + 8);
    // Every check is made before any state changes, so a rejected image leaves the table as it
    // was.
    if (n <= 0 || n > kDefinitionBlock / form_.DefSize || r < 0 || s <= 0 || s > kMaxRecordSize)
        return false;
    const std::int64_t defBytes = form_.DefSize * n;
    // The size must match exactly. In 64 bits, r times s stays below 2^55 and cannot overflow.
    if (static_cast<std::int64_t>(bytes.size()) !=
        static_cast<std::int64_t>(kCountsSize) + defBytes + r * s)
        return false;
    // Every field must lie inside the record, or a getter would read past it.
    for (std::int64_t i = 0; i < n; ++i) {
        // Mirrors defAt: the image starts at the last definition. For a TVelMemTable with two
        // fields, definition 0 sits at byte 52 and definition 1 at byte 12.
        const auto* d = bytes.data() + kCountsSize + defBytes - form_.DefSize * (i + 1);
        const std::int64_t size = ReadLE<std::int32_t>(d + form_.NameBytes + kSizeAfterName);
        const std::int64_t offset = ReadLE<std::int32_t>(d + form_.NameBytes + kOffsetAfterName);
        if (size < 0 || offset < 0 || offset + size > s)
            return false;
    }
    // Copying to kDefinitionBlock - defBytes puts every definition back at its defAt offset. The
    // new area has no spare capacity.
    std::vector<std::uint8_t> area(static_cast<std::size_t>(kDefinitionBlock + r * s), 0);
    std::copy(bytes.begin() + kCountsSize, bytes.end(),
              area.begin() + static_cast<std::ptrdiff_t>(kDefinitionBlock - defBytes));
    dataArea_ = std::move(area);
    fieldCount_ = static_cast<int>(n);
    recordCount_ = static_cast<int>(r);
    recordSize_ = static_cast<int>(s);
    inAppend_ = false;
    inEdit_ = false;
    dropFilterIfDue();
    recNo_ = recordCount_ > 0 ? 0 : -1;
    active_ = true;
    // Fires on every successful load, also when the table was already open.
    if (OnTableOpened)
        OnTableOpened(*this);
    return true;
}

bool TMemTableCore::SaveToFile(const std::string& aFileName) const
{
    try {
        TMemoryStream stream;
        // A closed table returns false before the file is opened, so an existing file is left
        // untouched.
        if (!SaveToStream(stream))
            return false;
        std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stream.Memory()),
                  static_cast<std::streamsize>(stream.Size()));
        // The result is the state of the stream after all bytes have been flushed.
        return static_cast<bool>(out.flush());
    } catch (const std::exception&) {
        return false;
    }
}

bool TMemTableCore::LoadFromFile(const std::string& aFileName)
{
    try {
        std::ifstream in(aFileName, std::ios::binary);
        if (!in)
            return false;
        // Reads the whole file. Any exception from reading or allocation ends as false.
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
        return LoadFromStream(TMemoryStream(std::move(bytes)));
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::uint8_t> TMemTableCore::GetRecordBytes() const
{
    // Empty while closed or when the cursor is at Bof or Eof.
    if (!active_ || recNo_ < 0 || recNo_ >= recordCount_)
        return {};
    const auto at = dataArea_.begin() + static_cast<std::ptrdiff_t>(recordAt(recNo_));
    return {at, at + recordSize_};
}

void TMemTableCore::PutRecordBytes(std::span<const std::uint8_t> RecData)
{
    // Needs only an open table and a current record, not the Append or Edit state.
    if (!active_ || recNo_ < 0 || recNo_ >= recordCount_)
        return;
    const auto at = dataArea_.begin() + static_cast<std::ptrdiff_t>(recordAt(recNo_));
    // Longer data is cut to the record size and shorter data is zero-filled.
    const std::size_t n =
        std::min<std::size_t>(RecData.size(), static_cast<std::size_t>(recordSize_));
    std::copy_n(RecData.begin(), n, at);
    std::fill(at + static_cast<std::ptrdiff_t>(n), at + recordSize_, 0);
}

}  // namespace detail

namespace {

using memfield::Load;
using memfield::Store;

// Definitions of 40 bytes with 30 name bytes, 8-bit names, a filter that survives moves, and
// filtered moves that may pass to Bof and Eof.
constexpr detail::TMemTableForm kVelForm{40, 30, false, true, false};
// Definitions of 64 bytes with 54 name bytes, UTF-16 names, a filter dropped on moves, and
// filtered moves that stop at the first and last match.
constexpr detail::TMemTableForm kMBForm{64, 54, true, false, true};

// Bytes a field takes in the record; -1 rejects the type. A string's size is taken as given, so a
// negative size is also rejected by the caller's check.
int VelFieldSize(TFieldType type, int size)
{
    switch (type) {
    case TFieldType::ftString:
        return size;
    case TFieldType::ftSmallint:
        return 2;
    case TFieldType::ftInteger:
        return 4;
    case TFieldType::ftBoolean:
        return 1;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint:
        return 8;
    default:
        return -1;
    }
}

int MBFieldSize(TFieldType type, int size)
{
    switch (type) {
    case TFieldType::ftString:
        // Characters become two bytes each. The limit of 2^23 characters keeps the doubling within
        // kMaxRecordSize and far from int overflow.
        return size > (1 << 23) ? -1 : size * 2;
    case TFieldType::ftWord:
        return 2;
    case TFieldType::ftLongWord:
        return 4;
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
        return 1;
    default:
        // The remaining types size as in TVelMemTable; the string case was handled above, so the
        // size passed there does not matter.
        return VelFieldSize(type, 0);
    }
}

char AsciiUpper(char c)
{
    // Folds only ASCII letters, independent of the locale.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameAsciiText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiUpper(x) == AsciiUpper(y);
           });
}

// Strips only spaces, not tabs or zero bytes.
std::string_view Trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Stores each unit low byte first (UTF-16LE).
std::string WideBytes(std::u16string_view text)
{
    std::string out(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

std::u16string WideText(std::span<const std::uint8_t> bytes)
{
    // An odd trailing byte is dropped.
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

bool SameWideName(std::u16string_view a, std::u16string_view b)
{
    // Only ASCII letters compare without regard to case; all other units must be equal.
    const auto fold = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

/// At most units UTF-16 units of the text, not splitting a surrogate pair.
std::u16string_view CutWide(std::u16string_view text, std::size_t units)
{
    if (text.size() <= units)
        return text;
    // Drops a high surrogate that would otherwise be kept without its low half. For example,
    // cutting to 26 units when unit 25 is a high surrogate keeps 25.
    if (units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
        --units;
    return text.substr(0, units);
}

}  // namespace

// --- TVelMemTable ---------------------------------------------------------------------------

TVelMemTable::TVelMemTable() : TMemTableCore(kVelForm) {}

void TVelMemTable::AddFieldDef(std::string_view FieldName, TFieldType FieldType, int FieldSize)
{
    const int size = VelFieldSize(FieldType, FieldSize);
    // An unsupported type or a negative size adds nothing and reports no error; neither does a
    // full table.
    if (size >= 0)
        addDef(memfield::CutUtf8(FieldName, 30), FieldType, size);
}

int TVelMemTable::FindFieldDef(std::string_view aFieldName) const
{
    // Stored names are already trimmed by def(), so only the wanted name is trimmed here.
    const auto wanted = Trimmed(aFieldName);
    return findDef([&](std::string_view name) { return SameAsciiText(name, wanted); });
}

bool TVelMemTable::GetFieldDef(int aFieldIndex, std::string& FieldName, TFieldType& FieldType,
                               int& FieldSize) const
{
    if (aFieldIndex < 0 || aFieldIndex >= FieldCount())
        return false;
    const TDef d = def(aFieldIndex);
    FieldName = d.Name;
    FieldType = d.Type;
    FieldSize = d.Size;
    return true;
}

void TVelMemTable::GetFieldDef(std::string_view FieldName, int& FieldIndex, TFieldType& FieldType,
                               int& FieldSize) const
{
    // When the name is not found, FieldIndex is -1 and the other outputs keep their values.
    FieldIndex = FindFieldDef(FieldName);
    std::string name;
    if (FieldIndex >= 0)
        GetFieldDef(FieldIndex, name, FieldType, FieldSize);
}

std::string TVelMemTable::GetAsString(int index) const
{
    const auto bytes = fieldBytes(index);
    std::size_t n = bytes.size();
    // Trailing zero bytes count as padding, so a value that itself ended in zero bytes reads back
    // without them.
    while (n > 0 && bytes[n - 1] == 0)
        --n;
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

bool TVelMemTable::GetAsBoolean(int index) const
{
    return Load<bool>(fieldBytes(index));
}
std::int32_t TVelMemTable::GetAsInteger(int index) const
{
    return Load<std::int32_t>(fieldBytes(index));
}
std::int64_t TVelMemTable::GetAsInt64(int index) const
{
    return Load<std::int64_t>(fieldBytes(index));
}
std::int16_t TVelMemTable::GetAsSmallInt(int index) const
{
    return Load<std::int16_t>(fieldBytes(index));
}
double TVelMemTable::GetAsFloat(int index) const
{
    return Load<double>(fieldBytes(index));
}
// Date and time values are stored as an 8-byte double.
TDateTime TVelMemTable::GetAsDateTime(int index) const
{
    return Load<double>(fieldBytes(index));
}

void TVelMemTable::PutAsString(int index, std::string_view value)
{
    const auto field = writableFieldBytes(index);
    // Cut to the field's byte size; the rest of the field is zeroed first.
    const auto kept = memfield::CutUtf8(value, field.size());
    std::fill(field.begin(), field.end(), 0);
    std::copy(kept.begin(), kept.end(), field.begin());
}

void TVelMemTable::PutAsBoolean(int index, bool value)
{
    Store(writableFieldBytes(index), value);
}
void TVelMemTable::PutAsInteger(int index, std::int32_t value)
{
    Store(writableFieldBytes(index), value);
}
void TVelMemTable::PutAsInt64(int index, std::int64_t value)
{
    Store(writableFieldBytes(index), value);
}
void TVelMemTable::PutAsSmallInt(int index, std::int16_t value)
{
    Store(writableFieldBytes(index), value);
}
void TVelMemTable::PutAsFloat(int index, double value)
{
    Store(writableFieldBytes(index), value);
}
void TVelMemTable::PutAsDateTime(int index, TDateTime value)
{
    Store(writableFieldBytes(index), value);
}

std::string TVelMemTable::GetRecord() const
{
    const auto bytes = GetRecordBytes();
    return {bytes.begin(), bytes.end()};
}

// The string's bytes are taken as the raw record image.
void TVelMemTable::PutRecord(std::string_view RecData)
{
    PutRecordBytes({reinterpret_cast<const std::uint8_t*>(RecData.data()), RecData.size()});
}

// --- TMBTable2 ------------------------------------------------------------------------------

TMBTable2::TMBTable2() : TMemTableCore(kMBForm) {}

void TMBTable2::AddFieldDef(std::u16string_view FieldName, TFieldType FieldType, int FieldSize)
{
    const int size = MBFieldSize(FieldType, FieldSize);
    // 26 units are 52 bytes, which always leaves a zero unit inside the 54 name bytes.
    if (size >= 0)
        addDef(WideBytes(CutWide(FieldName, 26)), FieldType, size);
}

int TMBTable2::FindFieldDef(std::u16string_view aFieldName) const
{
    // Each stored name is converted back to UTF-16 for the comparison. Unlike TVelMemTable, the
    // wanted name is not trimmed.
    return findDef([&](std::string_view name) {
        return SameWideName(
            WideText({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}),
            aFieldName);
    });
}

bool TMBTable2::GetFieldDef(int aFieldIndex, std::u16string& FieldName, TFieldType& FieldType,
                            int& FieldSize) const
{
    if (aFieldIndex < 0 || aFieldIndex >= FieldCount())
        return false;
    const TDef d = def(aFieldIndex);
    FieldName = WideText({reinterpret_cast<const std::uint8_t*>(d.Name.data()), d.Name.size()});
    FieldType = d.Type;
    // Stored string sizes are in bytes and are reported in characters. GetFieldSizeOffset reports
    // bytes.
    FieldSize = d.Type == TFieldType::ftString ? d.Size / 2 : d.Size;
    return true;
}

void TMBTable2::GetFieldDef(std::u16string_view FieldName, int& FieldIndex, TFieldType& FieldType,
                            int& FieldSize) const
{
    FieldIndex = FindFieldDef(FieldName);
    std::u16string name;
    if (FieldIndex >= 0)
        GetFieldDef(FieldIndex, name, FieldType, FieldSize);
}

void TMBTable2::GetFieldSizeOffset(int aFieldIndex, int& FieldSize, int& FieldOffset) const
{
    // A bad index leaves both outputs unchanged.
    if (aFieldIndex < 0 || aFieldIndex >= FieldCount())
        return;
    const TDef d = def(aFieldIndex);
    FieldSize = d.Size;
    FieldOffset = d.Offset;
}

std::u16string TMBTable2::GetAsString(int index) const
{
    auto text = WideText(fieldBytes(index));
    // Trailing zero units are padding and are removed.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

bool TMBTable2::GetAsBoolean(int index) const
{
    return Load<bool>(fieldBytes(index));
}
std::int32_t TMBTable2::GetAsInteger(int index) const
{
    return Load<std::int32_t>(fieldBytes(index));
}
std::int64_t TMBTable2::GetAsInt64(int index) const
{
    return Load<std::int64_t>(fieldBytes(index));
}
std::int16_t TMBTable2::GetAsSmallInt(int index) const
{
    return Load<std::int16_t>(fieldBytes(index));
}
std::int8_t TMBTable2::GetAsShortInt(int index) const
{
    return Load<std::int8_t>(fieldBytes(index));
}
std::uint32_t TMBTable2::GetAsLongWord(int index) const
{
    return Load<std::uint32_t>(fieldBytes(index));
}
std::uint16_t TMBTable2::GetAsWord(int index) const
{
    return Load<std::uint16_t>(fieldBytes(index));
}
std::uint8_t TMBTable2::GetAsByte(int index) const
{
    return Load<std::uint8_t>(fieldBytes(index));
}
double TMBTable2::GetAsFloat(int index) const
{
    return Load<double>(fieldBytes(index));
}
TDateTime TMBTable2::GetAsDateTime(int index) const
{
    return Load<double>(fieldBytes(index));
}

void TMBTable2::PutAsString(int index, std::u16string_view value)
{
    const auto field = writableFieldBytes(index);
    // Cuts to the characters the field holds without splitting a surrogate pair. Outside Append or
    // Edit the field is empty, so nothing is written.
    const auto bytes = WideBytes(CutWide(value, field.size() / 2));
    std::fill(field.begin(), field.end(), 0);
    std::copy(bytes.begin(), bytes.end(), field.begin());
}

void TMBTable2::PutAsBoolean(int index, bool value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsInteger(int index, std::int32_t value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsInt64(int index, std::int64_t value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsSmallInt(int index, std::int16_t value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsShortInt(int index, std::int8_t value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsLongWord(int index, std::uint32_t value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsWord(int index, std::uint16_t value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsByte(int index, std::uint8_t value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsFloat(int index, double value)
{
    Store(writableFieldBytes(index), value);
}
void TMBTable2::PutAsDateTime(int index, TDateTime value)
{
    Store(writableFieldBytes(index), value);
}

}  // namespace marlox
