/*
 * Implements TVelMemDataset, an in-memory dataset whose records sit back to back in one byte
 * vector, stream_. layout() derives the record shape from the field definitions: a null bitmap
 * with one bit per field, then the fields at fixed offsets, then an 8-byte info area that starts
 * with the record's index. Navigation moves currRecNo_ over the records the optional filter
 * accepts. Append or Edit fills buffer_, SetFieldValue changes buffer_, and Post writes it into
 * stream_, so field writes need Append or Edit first. The stream form is marker 1, the
 * definitions, marker 2, the record bytes, then marker 0; files hold this same form.
 */
#include "link/dataset/VelMemDataset.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "link/core/CodePage.h"
#include "link/core/LittleEndian.h"
#include "link/dataset/DataSetCore.h"
#include "link/dataset/MemFieldBytes.h"

namespace marlox {
namespace {

// Eight bytes follow each record's fields; only the first four, the record index, are written
// here.
constexpr int kRecInfoSize = 8;
// Bounds that keep a record layout (and so every buffer a stream can make us allocate) sane.
constexpr int kMaxTextSize = 1 << 20;
// 16 MiB, the largest record layout() accepts.
constexpr std::int64_t kMaxRecordSize = 1 << 24;

// Replaces only the first "%s"; a pattern without one is returned unchanged.
std::string Format(const char* pattern, std::string_view arg)
{
    std::string out(pattern);
    const auto at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, arg);
    return out;
}

// Each argument fills the next "%d" from the left; arguments left over once the placeholders run
// out are dropped.
std::string Format(const char* pattern, std::initializer_list<long long> args)
{
    std::string out(pattern);
    for (const long long arg : args) {
        const auto at = out.find("%d");
        if (at == std::string::npos)
            break;
        out.replace(at, 2, std::to_string(arg));
    }
    return out;
}

[[noreturn]] void StreamError(std::size_t position)
{
    throw MDSError(
        Format("Error in data stream at position %d", {static_cast<long long>(position)}));
}

/// Bytes a field of the type takes in a record; 0 for a type the dataset cannot hold.
std::int64_t FieldBytes(const TFieldDef& def)
{
    switch (def.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
        return std::int64_t{def.Size} + 1;  // a size read from a stream may be any 32-bit value
    // Two bytes each, matching the int16 that memfield::Encode writes for both types.
    case TFieldType::ftSmallint:
    case TFieldType::ftBoolean:
        return 2;
    case TFieldType::ftInteger:
        return 4;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint:
        return 8;
    default:
        return 0;
    }
}

/// Reads the stream form from a byte range, reporting positions as offsets of the whole stream.
class TStreamReader {
public:
    // base is the offset of this byte range within the whole stream, so error positions refer to
    // the caller's stream and not to the slice.
    TStreamReader(std::span<const std::uint8_t> bytes, std::size_t base)
        : bytes_(bytes), base_(base)
    {}

    std::size_t Position() const noexcept { return base_ + pos_; }
    std::size_t Left() const noexcept { return bytes_.size() - pos_; }

    std::int32_t Int32()
    {
        // Every read is bounds-checked; a short stream throws MDSError with the offset where the
        // value should have started.
        if (Left() < 4)
            StreamError(Position());
        const auto v = ReadLE<std::int32_t>(bytes_.data() + pos_);
        pos_ += 4;
        return v;
    }

    void Marker(std::int32_t expected)
    {
        // The position is taken before the read, so the message points at the start of the marker.
        const std::size_t at = Position();
        const std::int32_t got = Int32();
        if (got != expected)
            throw MDSError(Format("Wrong data stream marker at position %d. Got %d, expected %d",
                                  {static_cast<long long>(at), got, expected}));
    }

    /// A length read at the current position that must fit in what is left.
    std::size_t Length()
    {
        const std::size_t at = Position();
        const std::int32_t n = Int32();
        // Negative lengths and lengths past the end both fail here, so a Take of this length never
        // overruns.
        if (n < 0 || static_cast<std::size_t>(n) > Left())
            StreamError(at);
        return static_cast<std::size_t>(n);
    }

    // Does no bounds check of its own; every call in this file takes its length from Length().
    std::span<const std::uint8_t> Take(std::size_t n)
    {
        auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t base_;
    std::size_t pos_ = 0;
};

void PutInt32(std::vector<std::uint8_t>& out, std::int32_t v)
{
    std::uint8_t b[4];
    WriteLE(b, v);
    out.insert(out.end(), b, b + 4);
}

}  // namespace

TVelMemDataset::~TVelMemDataset() = default;

void TVelMemDataset::requireOpen(const char* what) const
{
    if (!open_)
        throw MDSError(std::string("Cannot ") + what + " on a closed dataset");
}

// Example: an ftInteger field and an ftString field of Size 10 give a 1-byte bitmap, the integer
// at offset 1, and the text at offset 5 (11 bytes). recInfoOffset_ is then 16 and recSize_ is 24.
void TVelMemDataset::layout()
{
    const int n = fieldDefs_.Count();
    fieldOffsets_.assign(static_cast<std::size_t>(n), 0);
    fieldSizes_.assign(static_cast<std::size_t>(n), 0);
    std::int64_t offset = (n + 7) / 8;
    for (int i = 0; i < n; ++i) {
        const TFieldDef& def = fieldDefs_[i];
        const std::int64_t size = FieldBytes(def);
        if (size == 0)
            throw MDSError(Format("Fieldtype of Field \"%s\" not supported.", def.Name));
        // Size is checked for every type, but only texts use it; the limit bounds the buffers that
        // a size read from a stream can create.
        if (def.Size < 0 || def.Size > kMaxTextSize)
            throw MDSError(Format("Field \"%s\" is too large.", def.Name));
        fieldOffsets_[static_cast<std::size_t>(i)] = static_cast<int>(offset);
        fieldSizes_[static_cast<std::size_t>(i)] = static_cast<int>(size);
        offset += size;
        // Checked after each field, so offset never passes 2^24 before it is caught, and the int
        // casts stay in range.
        if (offset > kMaxRecordSize)
            throw MDSError(Format("Field \"%s\" is too large.", def.Name));
    }
    recInfoOffset_ = static_cast<int>(offset);
    recSize_ = recInfoOffset_ + kRecInfoSize;
}

void TVelMemDataset::CreateTable()
{
    if (open_)
        throw MDSError("Cannot create the table of an open dataset");
    // Records are dropped because the layout may change, and old record bytes would no longer
    // match it.
    stream_.clear();
    recCount_ = 0;
    currRecNo_ = -1;
    layout();
    tableIsCreated_ = true;
}

// Clear(false) keeps the definitions and layout, drops the records, and moves to the first record
// if the dataset is open. Clear(true) also closes without going through Close, so it never writes
// FileName.
void TVelMemDataset::Clear(bool ClearDefs)
{
    stream_.clear();
    recCount_ = 0;
    state_ = TState::Browse;
    if (ClearDefs) {
        open_ = false;
        tableIsCreated_ = false;
        fieldDefs_.Clear();
        fieldOffsets_.clear();
        fieldSizes_.clear();
        recSize_ = 0;
        setPosition(-1, true, true);
    } else if (open_) {
        First();
    }
}

void TVelMemDataset::Open()
{
    if (open_)
        return;
    if (!FileName.empty()) {
        // LoadFromFile opens the dataset through LoadFromStream, so nothing below is needed.
        LoadFromFile(FileName);  // a missing or unreadable file fails the open
        return;
    }
    if (!tableIsCreated_)
        CreateTable();
    open_ = true;
    fileModified_ = false;
    First();
}

void TVelMemDataset::Close()
{
    if (!open_)
        return;
    state_ = TState::Browse;
    // A pending insert or edit lives only in buffer_ and is dropped by the line above, so it is
    // never saved. The file is written only when a post or delete happened and FileName is set.
    if (fileModified_ && !FileName.empty())
        SaveToFile(FileName);
    fileModified_ = false;
    open_ = false;
    setPosition(-1, true, true);
}

void TVelMemDataset::setPosition(int recNo, bool bof, bool eof)
{
    currRecNo_ = recNo;
    bof_ = bof;
    eof_ = eof;
}

bool TVelMemDataset::accepted(int recNo) const
{
    if (!Filtered || !OnFilterRecord)
        return true;
    // filterRecNo_ tells viewRecord which record the handler reads. It is reset on return and on
    // exception, so later field reads see the current record again.
    filterRecNo_ = recNo;
    bool ok = false;
    try {
        ok = OnFilterRecord(*this);
    } catch (...) {
        filterRecNo_ = -1;
        throw;
    }
    filterRecNo_ = -1;
    return ok;
}

int TVelMemDataset::seek(int from, int step) const
{
    // Returns -1 when no record passes or when from is already out of range, such as -1 on an
    // empty dataset.
    for (int i = from; i >= 0 && i < recCount_; i += step)
        if (accepted(i))
            return i;
    return -1;
}

void TVelMemDataset::First()
{
    requireOpen("move");
    // Every move calls Cancel, so an unposted edit or insert is dropped rather than posted.
    Cancel();
    const int at = seek(0, 1);
    setPosition(at, true, at < 0);
}

void TVelMemDataset::Last()
{
    requireOpen("move");
    Cancel();
    const int at = seek(recCount_ - 1, -1);
    setPosition(at, at < 0, true);
}

void TVelMemDataset::Next()
{
    requireOpen("move");
    Cancel();
    const int at = seek(currRecNo_ + 1, 1);
    // At the end, currRecNo_ stays on the last accepted record and only eof_ is set.
    if (at < 0)
        eof_ = true;
    else
        setPosition(at, false, false);
}

void TVelMemDataset::Prior()
{
    requireOpen("move");
    Cancel();
    const int at = currRecNo_ > 0 ? seek(currRecNo_ - 1, -1) : -1;
    if (at < 0)
        bof_ = true;
    else
        setPosition(at, false, false);
}

// n counts from 1. Out-of-range values are ignored silently, and the filter is not consulted.
void TVelMemDataset::SetRecNo(int n)
{
    if (!open_ || n < 1 || n > recCount_)
        return;
    Cancel();
    setPosition(n - 1, false, false);
}

void TVelMemDataset::GotoBookmark(int bookmark)
{
    if (!BookmarkValid(bookmark))
        throw MDSError(Format("Bookmark %d not found.", {bookmark}));
    Cancel();
    // Here a bookmark is a 0-based record index, passed straight to setPosition.
    setPosition(bookmark, false, false);
}

void TVelMemDataset::Append()
{
    requireOpen("append");
    // Pending changes are posted before the new record starts.
    if (state_ != TState::Browse)
        Post();
    // An all-zero buffer has every null bit cleared, so each field of a new record starts null.
    buffer_.assign(static_cast<std::size_t>(recSize_), 0);
    state_ = TState::Insert;
}

void TVelMemDataset::Edit()
{
    requireOpen("edit");
    if (state_ != TState::Browse)
        return;
    if (currRecNo_ < 0 || currRecNo_ >= recCount_)
        throw MDSError("Cannot edit: no current record");
    const auto* rec = stream_.data() + static_cast<std::ptrdiff_t>(currRecNo_) * recSize_;
    buffer_.assign(rec, rec + recSize_);
    state_ = TState::Edit;
}

void TVelMemDataset::Post()
{
    requireOpen("post");
    if (state_ == TState::Insert) {
        // Inserts always go at the end, so the new record's index is the old record count.
        WriteLE(buffer_.data() + recInfoOffset_, static_cast<std::int32_t>(recCount_));
        stream_.insert(stream_.end(), buffer_.begin(), buffer_.end());
        ++recCount_;
        setPosition(recCount_ - 1, false, false);
    } else if (state_ == TState::Edit) {
        // Edit writes back at currRecNo_, which cannot move while editing because every move
        // cancels first.
        std::copy(buffer_.begin(), buffer_.end(),
                  stream_.begin() + static_cast<std::ptrdiff_t>(currRecNo_) * recSize_);
    } else {
        return;
    }
    state_ = TState::Browse;
    fileModified_ = true;
}

void TVelMemDataset::Cancel() noexcept
{
    state_ = TState::Browse;
}

void TVelMemDataset::renumber(int from)
{
    // After a delete, later records shift down one place; their info areas are rewritten to match
    // their new positions.
    for (int i = from; i < recCount_; ++i)
        WriteLE(stream_.data() + static_cast<std::ptrdiff_t>(i) * recSize_ + recInfoOffset_,
                static_cast<std::int32_t>(i));
}

void TVelMemDataset::Delete()
{
    requireOpen("delete");
    // Cancel first, so a pending insert is dropped rather than counted.
    Cancel();
    if (currRecNo_ < 0 || currRecNo_ >= recCount_)
        throw MDSError("Cannot delete: no current record");
    const auto begin = stream_.begin() + static_cast<std::ptrdiff_t>(currRecNo_) * recSize_;
    stream_.erase(begin, begin + recSize_);
    --recCount_;
    renumber(currRecNo_);
    fileModified_ = true;
    if (recCount_ == 0) {
        setPosition(-1, true, true);
        return;
    }
    // After the erase, currRecNo_ names the following record. Example: with three records,
    // deleting index 2 leaves two records, and the forward search starts at min(2, 1) = 1.
    int at = seek(std::min(currRecNo_, recCount_ - 1), 1);
    if (at < 0)
        at = seek(recCount_ - 1, -1);
    // When the filter rejects every remaining record, bof and eof are both set.
    setPosition(at, at < 0, at < 0);
}

int TVelMemDataset::fieldIndex(std::string_view name) const
{
    const int i = fieldDefs_.IndexOf(name);
    // Definitions can exist before layout() has run, so the fieldSizes_ check refuses fields that
    // have no layout yet.
    if (i < 0 || static_cast<std::size_t>(i) >= fieldSizes_.size())
        throw MDSError(Format("Field \"%s\" not found.", name));
    return i;
}

const std::uint8_t* TVelMemDataset::viewRecord() const
{
    // Priority: the record under the filter handler, then the edit buffer, then the current
    // record.
    if (filterRecNo_ >= 0)
        return stream_.data() + static_cast<std::ptrdiff_t>(filterRecNo_) * recSize_;
    if (state_ != TState::Browse)
        return buffer_.data();
    if (!open_ || currRecNo_ < 0 || currRecNo_ >= recCount_)
        return nullptr;
    return stream_.data() + static_cast<std::ptrdiff_t>(currRecNo_) * recSize_;
}

bool TVelMemDataset::GetFieldData(int index, std::vector<std::uint8_t>& Buffer) const
{
    const auto* rec = viewRecord();
    if (rec == nullptr || index < 0 || static_cast<std::size_t>(index) >= fieldSizes_.size())
        return false;
    // Field i's null bit is bit i % 8 of byte i / 8; for example, field 9 is bit 1 of byte 1.
    if ((rec[index / 8] & (1u << (index % 8))) == 0)
        return false;
    const auto* field = rec + fieldOffsets_[static_cast<std::size_t>(index)];
    Buffer.assign(field, field + fieldSizes_[static_cast<std::size_t>(index)]);
    return true;
}

TFieldValue TVelMemDataset::FieldValue(int index) const
{
    std::vector<std::uint8_t> bytes;
    if (!GetFieldData(index, bytes))
        return {};
    return memfield::Decode(fieldDefs_[index].DataType, bytes);
}

TFieldValue TVelMemDataset::FieldValue(std::string_view name) const
{
    return FieldValue(fieldIndex(name));
}

void TVelMemDataset::SetFieldValue(int index, const TFieldValue& value)
{
    if (state_ == TState::Browse)
        throw MDSError("Dataset not in edit or insert mode");
    if (index < 0 || static_cast<std::size_t>(index) >= fieldSizes_.size())
        throw MDSError(Format("Field index %d out of range", {index}));
    const auto i = static_cast<std::size_t>(index);
    std::uint8_t* field = buffer_.data() + fieldOffsets_[i];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (index % 8));
    // Null clears the bit and zeroes the bytes, so no old value is left behind.
    if (IsNullValue(value)) {
        buffer_[i / 8] &= static_cast<std::uint8_t>(~bit);
        std::fill_n(field, fieldSizes_[i], 0);
        return;
    }
    const TFieldDef& def = fieldDefs_[index];
    // Encode writes nothing when it refuses, so on this error the field's bytes and null bit stay
    // as they were.
    if (!memfield::Encode(def.DataType, value, {field, static_cast<std::size_t>(fieldSizes_[i])}))
        throw MDSError(Format("Invalid value for field \"%s\"", def.Name));
    buffer_[i / 8] |= bit;
}

void TVelMemDataset::SetFieldValue(std::string_view name, const TFieldValue& value)
{
    SetFieldValue(fieldIndex(name), value);
}

void TVelMemDataset::SaveToStream(TMemoryStream& F, bool SaveData) const
{
    std::vector<std::uint8_t> out;
    // Each definition is written as a name length and name bytes in the ANSI code page, then Size,
    // type and required flag as int32. Precision is not written.
    PutInt32(out, 1);
    PutInt32(out, fieldDefs_.Count());
    for (const TFieldDef& def : fieldDefs_) {
        const auto name = TryToCodePage(def.Name, AnsiCodePage());
        if (!name)
            throw MDSError(Format("Field name \"%s\" has no form in the ANSI code page", def.Name));
        PutInt32(out, static_cast<std::int32_t>(name->size()));
        out.insert(out.end(), name->begin(), name->end());
        PutInt32(out, def.Size);
        PutInt32(out, static_cast<std::int32_t>(def.DataType));
        PutInt32(out, def.Required ? 1 : 0);
    }
    PutInt32(out, 2);
    if (SaveData && stream_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw MDSError("Dataset too large for its stream form");
    // Without data, the length is 0 and no record bytes follow.
    PutInt32(out, SaveData ? static_cast<std::int32_t>(stream_.size()) : 0);
    if (SaveData)
        out.insert(out.end(), stream_.begin(), stream_.end());
    PutInt32(out, 0);
    F.Write(out.data(), out.size());
    // F is rewound to 0 so it can be read straight back.
    F.SetPosition(0);
}

void TVelMemDataset::LoadFromStream(TMemoryStream& F)
{
    Close();
    Clear(true);
    // Reading starts at F's position. The clamp makes a position past the end give an empty range,
    // which then fails at the first marker.
    const std::size_t base = std::min(F.Position(), F.Size());
    TStreamReader in(F.Bytes().subspan(base), base);

    TFieldDefs defs;
    in.Marker(1);
    const std::size_t countAt = in.Position();
    const std::int32_t count = in.Int32();
    // A definition takes at least 16 bytes, so a count the stream cannot hold is a lie.
    if (count < 0 || static_cast<std::size_t>(count) > in.Left() / 16)
        StreamError(countAt);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::size_t nameAt = in.Position();
        const auto nameBytes = in.Take(in.Length());
        const auto name = TryFromCodePage(
            {reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size()}, AnsiCodePage());
        if (!name)
            StreamError(nameAt);
        const std::int32_t size = in.Int32();
        const std::size_t typeAt = in.Position();
        const std::int32_t type = in.Int32();
        const std::int32_t required = in.Int32();
        if (type < 0 || type > 255)
            StreamError(typeAt);
        // Precision is 0 because the stream does not carry it.
        TFieldDef def{*name, static_cast<TFieldType>(type), size, 0, required != 0};
        if (FieldBytes(def) == 0)
            throw MDSError(Format("Fieldtype of Field \"%s\" not supported.", def.Name));
        try {
            // Add catches duplicate or too long names and bad sizes; its EDataSetError is turned
            // into MDSError so callers see one exception type.
            defs.Add(def);
        } catch (const EDataSetError& e) {
            throw MDSError(e.what());
        }
    }
    fieldDefs_ = std::move(defs);
    try {
        CreateTable();
        in.Marker(2);
        const std::size_t length = in.Length();
        const auto data = in.Take(length);
        // Bytes short of a whole record are dropped. For example, length 50 with recSize_ 24 gives
        // 2 records and 2 ignored bytes. recSize_ is at least 8, so there is no division by zero.
        recCount_ = static_cast<int>(length / static_cast<std::size_t>(recSize_));
        stream_.assign(data.begin(),
                       data.begin() + static_cast<std::ptrdiff_t>(recCount_) * recSize_);
        // Record indexes are rewritten rather than taken from the stream.
        renumber(0);
        in.Marker(0);
    } catch (...) {
        // Any failure after the definitions are installed leaves the dataset without definitions
        // or records.
        Clear(true);
        throw;
    }
    // F is left just after the end marker, so a following read starts after this dataset.
    F.SetPosition(in.Position());
    open_ = true;
    fileModified_ = false;
    First();
}

void TVelMemDataset::SaveToFile(const std::string& AFileName, bool SaveData) const
{
    if (AFileName.empty())
        throw MDSError("Filename must not be empty.");
    TMemoryStream stream;
    SaveToStream(stream, SaveData);
    std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stream.Memory()),
              static_cast<std::streamsize>(stream.Size()));
    // The flush result reports whether the write succeeded.
    if (!out.flush())
        throw MDSError("Cannot write the file " + AFileName);
}

void TVelMemDataset::LoadFromFile(const std::string& AFileName)
{
    if (AFileName.empty())
        throw MDSError("Filename must not be empty.");
    std::ifstream in(AFileName, std::ios::binary);
    if (!in)
        throw MDSError("Cannot open the file " + AFileName);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    TMemoryStream stream(std::move(bytes));
    LoadFromStream(stream);
}

void TVelMemDataset::CopyFromDataset(TDataSetCore& DataSet, bool CopyData)
{
    Clear(true);
    // Definitions are copied without Precision.
    for (const TFieldDef& def : DataSet.FieldDefs())
        fieldDefs_.Add(TFieldDef{def.Name, def.DataType, def.Size, 0, def.Required});
    CreateTable();
    if (!CopyData)
        return;
    Open();
    if (!DataSet.Active())
        DataSet.Open();
    const int n = fieldDefs_.Count();
    // Copies from the source's current position up to Eof; the source is not moved to its first
    // record.
    for (; !DataSet.Eof(); DataSet.Next()) {
        Append();
        try {
            for (int i = 0; i < n; ++i)
                SetFieldValue(i, DataSet.Fields(i).Value());
            Post();
        } catch (...) {
            // Only the partly filled record is dropped; records already posted stay.
            Cancel();
            throw;
        }
    }
}

}  // namespace marlox
