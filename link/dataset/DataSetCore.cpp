/*
 * Implements the field handles and the in-memory dataset: reading and writing values, moving a
 * cursor, editing, keeping a change log, and loading or saving packets. A packet read by
 * detail::ReadPacket becomes a TPacketContents, which adopt takes over whole. records_ holds every
 * record, deleted ones included. visible_ holds the records_ indexes of the records shown, and
 * current_ is a position in visible_. Editing copies the current values into editBuffer_; Post
 * writes them back and, when logChanges_ is set, keeps the record's status and original values.
 * Every cursor move first posts a pending edit through checkBrowseMode.
 */
#include "link/dataset/DataSetCore.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "link/core/VelStrUtils.h"
#include "link/dataset/DataPacket.h"
#include "link/dataset/FieldConvert.h"

namespace marlox {
namespace {

// One shared null that outlives every caller, returned by reference wherever no record value
// exists.
const TFieldValue kNull{};

// Edit and insert are the two states in which values come from editBuffer_, not from the record.
bool Editing(TDataSetState s) noexcept
{
    return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert;
}

// Only used to name the two packet kinds in error messages.
std::string KindName(TPacketKind kind)
{
    return kind == TPacketKind::ClientDataSet ? "client dataset" : "memory table";
}

// With PartialKey the stored text need only start with the key: stored "Marlox" and key "mar"
// match when case-insensitive too. Without PartialKey the sizes must be equal. Case folding goes
// through AsciiLower byte by byte, so only ASCII letters fold.
bool TextMatches(std::string_view stored, std::string_view key, TLocateOptions o) noexcept
{
    if (o.PartialKey ? stored.size() < key.size() : stored.size() != key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (o.CaseInsensitive ? AsciiLower(stored[i]) != AsciiLower(key[i]) : stored[i] != key[i])
            return false;
    return true;
}

// Deep-copies the original values, which a unique_ptr holds, so the two records never share them.
// The packed block still points into the same arena, so the copy's owner must hold that arena too,
// as CopyInto does.
detail::TRecord CopyRecord(const detail::TRecord& r)
{
    detail::TRecord out;
    out.values = r.values;
    out.packed = r.packed;
    out.status = r.status;
    if (r.original)
        out.original = std::make_unique<std::vector<TFieldValue>>(*r.original);
    return out;
}

}  // namespace

// ---- TField ---------------------------------------------------------------------------------

const TFieldDef& TField::Def() const
{
    // A TField is only a dataset pointer and an index, so every use checks the index against the
    // field list the dataset has now. After a reload with fewer fields, an old handle throws here
    // instead of reading past the end.
    if (!ds_->Active() || index_ >= ds_->fieldDefs_.Count())
        throw EDataSetError("Field handle of a closed or changed dataset");
    return ds_->fieldDefs_[index_];
}
const std::string& TField::FieldName() const
{
    return Def().Name;
}
TFieldType TField::DataType() const
{
    return Def().DataType;
}
int TField::Size() const
{
    return Def().Size;
}
bool TField::IsNull() const
{
    return IsNullValue(Value());
}
const TFieldValue& TField::Value() const
{
    return ds_->fieldValue(index_);
}
const TFieldValue& TField::OldValue() const
{
    return ds_->oldFieldValue(index_);
}

std::string TField::AsString() const
{
    return detail::ValueAsString(Def(), Value());
}
std::int64_t TField::AsLargeInt() const
{
    return detail::ValueAsLargeInt(Def(), Value());
}
std::int32_t TField::AsInteger() const
{
    const std::int64_t v = AsLargeInt();
    // A 64-bit value outside the 32-bit range throws instead of being cut to 32 bits.
    if (v < INT32_MIN || v > INT32_MAX)
        throw EDataSetError("Field '" + FieldName() + "': " + std::to_string(v) +
                            " does not fit 32 bits");
    return static_cast<std::int32_t>(v);
}
double TField::AsFloat() const
{
    return detail::ValueAsFloat(Def(), Value());
}
TDateTime TField::AsDateTime() const
{
    return detail::ValueAsDateTime(Def(), Value());
}
bool TField::AsBoolean() const
{
    return detail::ValueAsBoolean(Def(), Value());
}
TBytes TField::AsBytes() const
{
    return detail::ValueAsBytes(Def(), Value());
}

void TField::SetValue(const TFieldValue& value)
{
    ds_->setFieldValue(index_, value);
}
void TField::SetAsString(std::string_view value)
{
    SetValue(std::string(value));
}
void TField::SetAsInteger(std::int32_t value)
{
    SetValue(std::int64_t{value});
}
void TField::SetAsLargeInt(std::int64_t value)
{
    SetValue(value);
}
void TField::SetAsFloat(double value)
{
    SetValue(value);
}
void TField::SetAsDateTime(TDateTime value)
{
    // A date-time into a text field reads as its text, not as a number of days.
    if (KindOfFieldType(Def().DataType) == TFieldKind::Text)
        SetValue(DateTimeToText(value));
    else
        SetValue(value);
}
void TField::SetAsBoolean(bool value)
{
    SetValue(value);
}
void TField::SetAsBytes(std::span<const std::uint8_t> value)
{
    SetValue(TBytes(value.begin(), value.end()));
}
// Setting the monostate makes the field null. The usual coercion and edit-mode checks still apply.
void TField::Clear()
{
    SetValue(std::monostate{});
}

// ---- structure and state ----------------------------------------------------------------

TDataSetCore::~TDataSetCore() = default;
// Defaulted moves carry the records, arenas and cursor together, so packed blocks stay with the
// arenas they point into.
TDataSetCore::TDataSetCore(TDataSetCore&&) noexcept = default;
TDataSetCore& TDataSetCore::operator=(TDataSetCore&&) noexcept = default;

void TDataSetCore::requireActive() const
{
    if (!Active())
        throw EDataSetError("Cannot perform this operation on a closed dataset");
}

// A loaded change log may be browsed but never changed, so every changing operation calls this.
void TDataSetCore::requireBrowse(const char* what) const
{
    requireActive();
    if (delta_)
        throw EDataSetError(std::string("A change log is read-only: cannot ") + what);
}

// Posts a pending edit before the cursor moves. Post throws when a required field is null, and the
// move then does not happen.
void TDataSetCore::checkBrowseMode()
{
    if (Editing(state_))
        Post();
}

// Rebuilds the shown indexes from records_ (deleted records are hidden unless this is a change
// log). It then brings current_ back into range: with 5 records shown and current_ at 4, removing
// one moves current_ to 3. An empty result sets both Bof and Eof.
void TDataSetCore::rebuildVisible()
{
    visible_.clear();
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (delta_ || records_[i].status != TUpdateStatus::usDeleted)
            visible_.push_back(i);
    if (current_ >= RecordCount())
        current_ = RecordCount() - 1;
    if (current_ < 0 && !visible_.empty())
        current_ = 0;
    if (visible_.empty())
        setEof(true, true);
}

// Opens the dataset with the current field definitions and no records.
void TDataSetCore::CreateDataSet()
{
    if (fieldDefs_.empty())
        throw EDataSetError("Cannot create a dataset without field definitions");
    detail::TPacketContents empty;
    empty.kind = kind_;
    empty.fields = fieldDefs_;
    adopt(std::move(empty));
}

// Opening loads nothing; it only requires data already loaded or created.
void TDataSetCore::Open()
{
    if (!Active())
        throw EDataSetError("Missing data packet: load one or call CreateDataSet");
}

// Keeps fieldDefs_, so CreateDataSet can follow a Close directly.
void TDataSetCore::Close() noexcept
{
    state_ = TDataSetState::dsInactive;
    records_.clear();
    arenas_.clear();
    visible_.clear();
    editBuffer_.clear();
    current_ = -1;
    setEof(true, true);
    delta_ = false;
}

// Replaces all data with the contents. current_ is reset first, so rebuildVisible lands on the
// first record, or stays at -1 when there is none.
void TDataSetCore::adopt(detail::TPacketContents&& contents)
{
    fieldDefs_ = std::move(contents.fields);
    records_ = std::move(contents.records);
    arenas_ = std::move(contents.arenas);
    delta_ = contents.delta;
    editBuffer_.clear();
    state_ = TDataSetState::dsBrowse;
    current_ = -1;
    rebuildVisible();
    setEof(true, visible_.empty());
}

// Checks the index at once so the handle is valid when returned. Def rechecks it on every later
// use.
TField TDataSetCore::Fields(int index)
{
    requireActive();
    if (index < 0 || index >= fieldDefs_.Count())
        throw EDataSetError("Field index " + std::to_string(index) + " out of range");
    return TField(this, index);
}

TField TDataSetCore::FieldByName(std::string_view name)
{
    if (auto f = FindField(name))
        return *f;
    throw EDataSetError("Field '" + std::string(name) + "' not found");
}

// Returns nullopt rather than throwing for an unknown name; FieldByName turns that into the error.
std::optional<TField> TDataSetCore::FindField(std::string_view name)
{
    requireActive();
    const int index = fieldDefs_.IndexOf(name);
    if (index < 0)
        return std::nullopt;
    return TField(this, index);
}

// ---- values -------------------------------------------------------------------------------

detail::TRecord& TDataSetCore::currentRecord()
{
    return records_[visible_[static_cast<std::size_t>(current_)]];
}
const detail::TRecord& TDataSetCore::currentRecord() const
{
    return records_[visible_[static_cast<std::size_t>(current_)]];
}

// Packed records are decoded on first use by detail::ValuesOf, so even const reads may decode.
const std::vector<TFieldValue>& TDataSetCore::valuesOf(const detail::TRecord& rec) const
{
    return detail::ValuesOf(rec, fieldDefs_);
}

// While editing, a read sees the pending value in editBuffer_. Otherwise it sees the current
// record, or null when there is none.
const TFieldValue& TDataSetCore::fieldValue(int index) const
{
    if (!Active() || index < 0 || index >= fieldDefs_.Count())
        throw EDataSetError("Field handle of a closed or changed dataset");
    const auto i = static_cast<std::size_t>(index);
    if (Editing(state_))
        return editBuffer_[i];
    return currentValid() ? valuesOf(currentRecord())[i] : kNull;
}

// A new record has no old values. A modified record answers with its original values. A record
// edited now but not yet changed answers with its stored values, since the buffer holds the
// pending ones. In browse mode the current value is also the old one.
const TFieldValue& TDataSetCore::oldFieldValue(int index) const
{
    const TFieldValue& now = fieldValue(index);
    if (state_ == TDataSetState::dsInsert)
        return kNull;
    if (!currentValid())
        return now;
    const auto& rec = currentRecord();
    const auto i = static_cast<std::size_t>(index);
    if (rec.original)
        return (*rec.original)[i];
    return state_ == TDataSetState::dsEdit ? valuesOf(rec)[i] : now;
}

// CoerceValue converts to the field's type and may throw, leaving the buffer unchanged.
void TDataSetCore::setFieldValue(int index, const TFieldValue& value)
{
    fieldValue(index);  // checks the handle
    if (!Editing(state_))
        throw EDataSetError("Dataset not in edit or insert mode");
    const auto i = static_cast<std::size_t>(index);
    editBuffer_[i] = detail::CoerceValue(fieldDefs_[index], value);
}

// ---- cursor -------------------------------------------------------------------------------

void TDataSetCore::First()
{
    requireActive();
    checkBrowseMode();
    // An empty dataset leaves no current record and sets both Bof and Eof.
    current_ = visible_.empty() ? -1 : 0;
    setEof(true, visible_.empty());
}

void TDataSetCore::Last()
{
    requireActive();
    checkBrowseMode();
    // On an empty dataset this gives -1, the no-record position.
    current_ = RecordCount() - 1;
    setEof(visible_.empty(), true);
}

void TDataSetCore::Next()
{
    requireActive();
    checkBrowseMode();
    // At the last record the cursor stays where it is and only Eof is set.
    if (current_ + 1 < RecordCount()) {
        ++current_;
        setEof(false, false);
    } else {
        setEof(visible_.empty(), true);
    }
}

void TDataSetCore::Prior()
{
    requireActive();
    checkBrowseMode();
    if (current_ > 0) {
        --current_;
        setEof(false, false);
    } else {
        setEof(true, visible_.empty());
    }
}

int TDataSetCore::MoveBy(int Distance)
{
    requireActive();
    checkBrowseMode();
    if (visible_.empty()) {
        setEof(true, true);
        return 0;
    }
    // The sum is taken in long long so a huge Distance cannot overflow. With 5 records, current_ 2
    // and Distance 10: target 12, to 4, moved 2, and Eof is set.
    const long long target = static_cast<long long>(current_) + Distance;
    const int to = static_cast<int>(std::clamp<long long>(target, 0, RecordCount() - 1));
    const int moved = to - current_;
    current_ = to;
    setEof(target < 0, target >= RecordCount());
    return moved;
}

void TDataSetCore::SetRecNo(int n)
{
    requireActive();
    checkBrowseMode();
    // n is 1-based and counts shown records only.
    if (n < 1 || n > RecordCount())
        throw EDataSetError("Record " + std::to_string(n) + " not found");
    current_ = n - 1;
    setEof(false, false);
}

bool TDataSetCore::Locate(std::string_view FieldName, const TFieldValue& Value,
                          TLocateOptions Options)
{
    requireActive();
    checkBrowseMode();
    const int index = fieldDefs_.IndexOf(FieldName);
    if (index < 0)
        throw EDataSetError("Field '" + std::string(FieldName) + "' not found");
    const TFieldDef& def = fieldDefs_[index];
    // Text fields compare through TextMatches so the partial and case options apply. Other kinds
    // compare by equality after coercion.
    const bool text = KindOfFieldType(def.DataType) == TFieldKind::Text;
    TFieldValue key;
    if (text) {
        key = detail::ValueAsString(def, Value);  // a key may be longer than the field when partial
        // A null key stays null instead of becoming text, so it matches only null values.
        if (IsNullValue(Value))
            key = std::monostate{};
    } else {
        try {
            key = detail::CoerceValue(def, Value);
        } catch (const EDataSetError&) {
            return false;  // a key that no value of the field can equal
        }
    }
    const auto i = static_cast<std::size_t>(index);
    // Scans the shown records from the first and stops at the first match. On a miss the cursor
    // does not move.
    for (std::size_t pos = 0; pos < visible_.size(); ++pos) {
        const TFieldValue& v = valuesOf(records_[visible_[pos]])[i];
        bool match;
        if (text && !IsNullValue(key) && !IsNullValue(v))
            match = TextMatches(std::get<std::string>(v), std::get<std::string>(key), Options);
        else
            match = v == key;
        if (match) {
            current_ = static_cast<int>(pos);
            setEof(false, false);
            return true;
        }
    }
    return false;
}

// ---- changing records ---------------------------------------------------------------------

void TDataSetCore::Append()
{
    // The new record goes at the end of records_ when posted.
    requireBrowse("append");
    checkBrowseMode();
    editBuffer_.assign(static_cast<std::size_t>(fieldDefs_.Count()), TFieldValue{});
    insertAt_ = records_.size();
    state_ = TDataSetState::dsInsert;
}

void TDataSetCore::Insert()
{
    requireBrowse("insert");
    checkBrowseMode();
    editBuffer_.assign(static_cast<std::size_t>(fieldDefs_.Count()), TFieldValue{});
    // The new record goes at the current record's place in records_, so it is placed before it.
    // With no current record it goes at the end.
    insertAt_ = currentValid() ? visible_[static_cast<std::size_t>(current_)] : records_.size();
    state_ = TDataSetState::dsInsert;
}

void TDataSetCore::Edit()
{
    requireBrowse("edit");
    // Calling Edit again keeps the pending values instead of reloading them.
    if (Editing(state_))
        return;
    if (!currentValid())
        throw EDataSetError("Cannot edit: no current record");
    editBuffer_ = valuesOf(currentRecord());
    state_ = TDataSetState::dsEdit;
}

void TDataSetCore::Post()
{
    requireActive();
    if (!Editing(state_))
        throw EDataSetError("Dataset not in edit or insert mode");
    // Required fields are checked before anything changes. A throw leaves the dataset in edit or
    // insert mode with its buffer intact.
    for (int i = 0; i < fieldDefs_.Count(); ++i)
        if (fieldDefs_[i].Required && IsNullValue(editBuffer_[static_cast<std::size_t>(i)]))
            throw EDataSetError("Field '" + fieldDefs_[i].Name + "' must have a value");

    if (state_ == TDataSetState::dsEdit) {
        auto& rec = currentRecord();
        // An edit that changed nothing leaves the record and its status alone. Only the first
        // change to an unmodified record keeps the originals. Inserted or already modified records
        // keep their status, and a modified record keeps its first originals.
        if (editBuffer_ != valuesOf(rec)) {
            if (logChanges_ && rec.status == TUpdateStatus::usUnmodified) {
                rec.original = std::make_unique<std::vector<TFieldValue>>(std::move(rec.values));
                rec.status = TUpdateStatus::usModified;
            }
            rec.values = std::move(editBuffer_);
        }
    } else {
        detail::TRecord rec;
        rec.values = std::move(editBuffer_);
        rec.status = logChanges_ ? TUpdateStatus::usInserted : TUpdateStatus::usUnmodified;
        const std::size_t at = insertAt_;
        records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
        // Appending at the end only extends visible_. A middle insert shifts every later index by
        // one: inserting at 2 among records 0 to 3 turns the old 2 and 3 into 3 and 4. So visible_
        // is rebuilt, and lower_bound finds the new record's position in the sorted indexes.
        if (at + 1 == records_.size()) {
            visible_.push_back(at);
            current_ = RecordCount() - 1;
        } else {
            rebuildVisible();
            current_ = static_cast<int>(std::lower_bound(visible_.begin(), visible_.end(), at) -
                                        visible_.begin());
        }
    }
    editBuffer_.clear();
    state_ = TDataSetState::dsBrowse;
    setEof(false, false);
}

// Drops the pending values; the record itself was never touched.
void TDataSetCore::Cancel() noexcept
{
    if (!Editing(state_))
        return;
    editBuffer_.clear();
    state_ = TDataSetState::dsBrowse;
}

void TDataSetCore::Delete()
{
    requireBrowse("delete");
    // Deleting a record being inserted only abandons it; nothing was stored yet.
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    if (!currentValid())
        throw EDataSetError("Cannot delete: no current record");
    const std::size_t at = visible_[static_cast<std::size_t>(current_)];
    auto& rec = records_[at];
    // Without change logging, or for a record inserted since the last merge, the record is removed
    // outright. Otherwise its original values come back and it stays in records_ marked deleted
    // but hidden. The cursor keeps its position, now on the next record, clamped to the last.
    if (!logChanges_ || rec.status == TUpdateStatus::usInserted) {
        records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(at));
        rebuildVisible();
    } else {
        if (rec.original) {
            rec.values = std::move(*rec.original);
            rec.original.reset();
        }
        rec.status = TUpdateStatus::usDeleted;
        visible_.erase(visible_.begin() + current_);
    }
    if (current_ >= RecordCount())
        current_ = RecordCount() - 1;
    setEof(visible_.empty(), visible_.empty());
}

// Unlike Delete, this leaves nothing in the change log: every record and arena is dropped.
void TDataSetCore::EmptyDataSet()
{
    requireBrowse("empty");
    Cancel();
    records_.clear();
    arenas_.clear();
    visible_.clear();
    current_ = -1;
    setEof(true, true);
}

TUpdateStatus TDataSetCore::UpdateStatus() const noexcept
{
    // A record being inserted reads as inserted before it is posted.
    if (state_ == TDataSetState::dsInsert)
        return TUpdateStatus::usInserted;
    return currentValid() ? currentRecord().status : TUpdateStatus::usUnmodified;
}

// Fewer values than fields leave the rest null; more throw. StoreValue converts each value in
// place. Any throw comes before a record is built, so the dataset is unchanged.
detail::TRecord TDataSetCore::makeRecord(std::vector<TFieldValue>&& values) const
{
    if (values.size() > static_cast<std::size_t>(fieldDefs_.Count()))
        throw EDataSetError("More values (" + std::to_string(values.size()) + ") than fields (" +
                            std::to_string(fieldDefs_.Count()) + ")");
    values.resize(static_cast<std::size_t>(fieldDefs_.Count()));
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        auto& v = values[static_cast<std::size_t>(i)];
        detail::StoreValue(fieldDefs_[i], v);
        if (fieldDefs_[i].Required && IsNullValue(v))
            throw EDataSetError("Field '" + fieldDefs_[i].Name + "' must have a value");
    }
    detail::TRecord rec;
    rec.values = std::move(values);
    return rec;
}

void TDataSetCore::AppendRow(std::span<const TFieldValue> values)
{
    AppendRow(std::vector<TFieldValue>(values.begin(), values.end()));
}

// Rows added here skip the change log whatever logChanges_ says, and the cursor moves only when
// there was no current record, onto the first.
void TDataSetCore::AppendRow(std::vector<TFieldValue>&& values)
{
    requireBrowse("append");
    if (Editing(state_))
        throw EDataSetError("Cannot append a row while a record is being edited");
    records_.push_back(makeRecord(std::move(values)));
    visible_.push_back(records_.size() - 1);
    if (current_ < 0) {
        current_ = 0;
        setEof(true, false);
    }
}

// ---- change log -------------------------------------------------------------------------

int TDataSetCore::ChangeCount() const noexcept
{
    // A loaded change log reports no changes of its own. Otherwise each modified, inserted or
    // deleted record counts once.
    if (delta_)
        return 0;
    return static_cast<int>(
        std::count_if(records_.begin(), records_.end(), [](const detail::TRecord& r) {
            return r.status != TUpdateStatus::usUnmodified;
        }));
}

// Makes the current data the new base: deleted records are dropped, the rest become unmodified,
// and their original values are freed.
void TDataSetCore::MergeChangeLog()
{
    requireBrowse("merge");
    checkBrowseMode();
    std::erase_if(records_,
                  [](const detail::TRecord& r) { return r.status == TUpdateStatus::usDeleted; });
    for (auto& r : records_) {
        r.status = TUpdateStatus::usUnmodified;
        r.original.reset();
    }
    rebuildVisible();
}

// Undoes every logged change: inserted records are dropped, originals are restored, and deleted
// records reappear through rebuildVisible.
void TDataSetCore::CancelUpdates()
{
    requireBrowse("cancel updates");
    Cancel();
    std::erase_if(records_,
                  [](const detail::TRecord& r) { return r.status == TUpdateStatus::usInserted; });
    for (auto& r : records_) {
        if (r.original) {
            r.values = std::move(*r.original);
            r.original.reset();
        }
        r.status = TUpdateStatus::usUnmodified;
    }
    rebuildVisible();
    setEof(visible_.empty(), visible_.empty());
}

// ---- packets ------------------------------------------------------------------------------

std::vector<std::uint8_t> TDataSetCore::SaveToBytes() const
{
    requireActive();
    // records_ is written with statuses and originals, so a logged dataset saves its change log
    // with its data.
    return detail::WritePacket(kind_, delta_, fieldDefs_, records_);
}

void TDataSetCore::LoadFromBytes(std::span<const std::uint8_t> packet)
{
    // Copies the bytes, since the records will keep pointing into them as their arena.
    LoadFromBytes(std::vector<std::uint8_t>(packet.begin(), packet.end()));
}

void TDataSetCore::LoadFromBytes(std::vector<std::uint8_t>&& packet)
{
    // The buffer becomes a shared arena that the loaded records keep their packed values in.
    LoadFromContents(
        detail::ReadPacket(std::make_shared<const std::vector<std::uint8_t>>(std::move(packet))));
}

void TDataSetCore::LoadFromContents(detail::TPacketContents&& contents)
{
    // The kind is checked before adopt, and ReadPacket throws before it, so a rejected packet
    // leaves the current data untouched.
    if (!AcceptsPacketKind(contents.kind))
        throw EDataSetError("A " + KindName(contents.kind) + " packet cannot be loaded into a " +
                            KindName(kind_));
    adopt(std::move(contents));
}

void TDataSetCore::SaveToStream(TMemoryStream& stream) const
{
    const auto bytes = SaveToBytes();
    stream.Write(bytes.data(), bytes.size());
}

void TDataSetCore::LoadFromStream(const TMemoryStream& stream)
{
    const auto bytes = stream.Bytes();
    // Reads from the stream's position to its end. A position past the end gives an empty span.
    const std::size_t from = std::min(stream.Position(), bytes.size());
    LoadFromBytes(bytes.subspan(from));
}

void TDataSetCore::SaveToFile(const std::filesystem::path& file) const
{
    const auto bytes = SaveToBytes();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed flush count as a write failure too.
    out.close();
    if (!out)
        throw EDataSetError("Cannot write the file " + file.string());
}

void TDataSetCore::LoadFromFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw EDataSetError("Cannot open the file " + file.string());
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // Only bad() counts as a read error, since reaching the end of the file is expected.
    if (in.bad())
        throw EDataSetError("Cannot read the file " + file.string());
    LoadFromBytes(bytes);
}

void TDataSetCore::AppendData(std::span<const std::uint8_t> packet, bool /*HitEOF*/)
{
    // On a closed dataset the packet simply becomes the data.
    if (!Active()) {
        LoadFromBytes(packet);
        return;
    }
    requireBrowse("append data");
    checkBrowseMode();
    // The whole packet is read and checked before anything changes, so a bad or mismatched packet
    // leaves the dataset as it was.
    auto contents = detail::ReadPacket(
        std::make_shared<const std::vector<std::uint8_t>>(packet.begin(), packet.end()));
    if (!AcceptsPacketKind(contents.kind))
        throw EDataSetError("A " + KindName(contents.kind) + " packet cannot be appended to a " +
                            KindName(kind_));
    if (contents.delta)
        throw EDataSetError("A change log cannot be appended as data");
    // Fields must match in count, order, name (by SameFieldName) and type; sizes are not compared.
    bool same = contents.fields.Count() == fieldDefs_.Count();
    for (int i = 0; same && i < fieldDefs_.Count(); ++i)
        same = SameFieldName(contents.fields[i].Name, fieldDefs_[i].Name) &&
               contents.fields[i].DataType == fieldDefs_[i].DataType;
    if (!same)
        throw EDataSetError("The appended packet's fields differ from the dataset's");
    records_.reserve(records_.size() + contents.records.size());
    // The new arenas are kept because the appended records still point into them. Deleted records
    // are stored but not shown.
    arenas_.insert(arenas_.end(), contents.arenas.begin(), contents.arenas.end());
    for (auto& rec : contents.records) {
        const bool shown = rec.status != TUpdateStatus::usDeleted;
        records_.push_back(std::move(rec));
        if (shown)
            visible_.push_back(records_.size() - 1);
    }
    if (current_ < 0 && !visible_.empty()) {
        current_ = 0;
        setEof(true, false);
    }
}

// Each modified record gives two delta records: its original values first, then its current values
// marked modified. Inserted and deleted records give one each. Values are decoded, so the delta
// needs no arena. A change log yields an empty delta, and the target keeps its own kind.
void TDataSetCore::BuildDeltaInto(TDataSetCore& target) const
{
    requireActive();
    detail::TPacketContents delta;
    delta.kind = target.kind_;
    delta.delta = true;
    delta.fields = fieldDefs_;
    if (!delta_) {
        for (const auto& r : records_) {
            switch (r.status) {
            case TUpdateStatus::usUnmodified:
                break;
            case TUpdateStatus::usModified: {
                detail::TRecord before;
                before.values = r.original ? *r.original : valuesOf(r);
                delta.records.push_back(std::move(before));
                detail::TRecord after;
                after.values = valuesOf(r);
                after.status = TUpdateStatus::usModified;
                delta.records.push_back(std::move(after));
                break;
            }
            case TUpdateStatus::usInserted:
            case TUpdateStatus::usDeleted: {
                detail::TRecord one;
                one.values = valuesOf(r);
                one.status = r.status;
                delta.records.push_back(std::move(one));
                break;
            }
            }
        }
    }
    target.Close();
    target.adopt(std::move(delta));
}

// Records are copied one by one through CopyRecord, and the arena list is copied with them so
// packed blocks stay readable in the target. The target is closed first and then adopts the copy.
void TDataSetCore::CopyInto(TDataSetCore& target) const
{
    requireActive();
    detail::TPacketContents copy;
    copy.kind = target.kind_;
    copy.delta = delta_;
    copy.fields = fieldDefs_;
    copy.arenas = arenas_;
    copy.records.reserve(records_.size());
    for (const auto& r : records_)
        copy.records.push_back(CopyRecord(r));
    target.Close();
    target.adopt(std::move(copy));
}

}  // namespace marlox
