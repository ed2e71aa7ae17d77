#pragma once
// TDataSetCore: the dataset engine under TClientDataSet and TFDMemTable.
//
// A dataset holds field definitions, records, a cursor and a change log. Records are changed
// through the cursor (Append/Insert/Edit, the field setters, Post; Delete) and, with LogChanges
// on, every change is logged with the record's original values: inserted records are marked
// inserted, edited ones keep their original values, deleted ones stay behind (hidden from the
// cursor) with their original values until the log is merged or cancelled. That log is what
// Delta, ChangeCount, MergeChangeLog/CommitUpdates and CancelUpdates work on.
//
// Builders that fill a dataset from a query result need no cursor: FieldDefs().Add per column,
// CreateDataSet, then AppendRow per row (rows arrive unchanged, not logged).
//
// The packet forms (SaveToBytes/LoadFromBytes and the stream and file forms) are laid out in
// link/dataset/FORMAT.md. A loaded dataset keeps the packet and decodes a record's values when
// they are first read. A dataset is used by one thread at a time, reads included.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/core/DateTime.h"
#include "link/core/MemoryStream.h"
#include "link/dataset/FieldValue.h"

namespace marlox {

class TDataSetCore;

/// Which packet form a dataset writes and reads.
enum class TPacketKind : std::uint8_t {
    ClientDataSet,  ///< magic "MXCD"
    FDMemTable,     ///< magic "MXFM"
};

namespace detail {

/// One record: its values, its place in the change log and, while it is modified, the values
/// it had before. A record loaded from a packet may keep its values packed: `packed` then holds
/// its values block (in an arena its dataset keeps), `values` is empty, and ValuesOf (in
/// DataPacket.h) decodes them on first use, even through a const dataset.
struct TRecord {
    /// current values (a deleted record: its original values)
    mutable std::vector<TFieldValue> values;
    std::unique_ptr<std::vector<TFieldValue>> original;  ///< set only while status is usModified
    TUpdateStatus status = TUpdateStatus::usUnmodified;
    mutable std::span<const std::uint8_t> packed;  ///< the values block not yet decoded
};

/// Packet bytes that records keep their values in.
using TPacketArena = std::shared_ptr<const std::vector<std::uint8_t>>;

/// What a packet holds once read.
struct TPacketContents {
    TPacketKind kind = TPacketKind::ClientDataSet;
    bool delta = false;  ///< a change-log packet: every record visible, each with its own status
    TFieldDefs fields;
    std::vector<TRecord> records;
    std::vector<TPacketArena> arenas;  ///< what packed records point into
};

}  // namespace detail

/// A handle to one field of a dataset; it reads and writes the field in the current record
/// (in the edit buffer while the dataset is in edit or insert state). Valid while its dataset
/// lives and keeps its fields.
class TField {
public:
    const std::string& FieldName() const;
    TFieldType DataType() const;
    int Size() const;
    int Index() const noexcept { return index_; }
    const TFieldDef& Def() const;

    /// Null in the current record (also when there is none).
    bool IsNull() const;
    /// The stored value; null when there is no current record.
    const TFieldValue& Value() const;
    /// The value before the record was changed: the original of an edited record (also during
    /// a pending edit), else the stored value.
    const TFieldValue& OldValue() const;

    // Getters: null reads as "", 0, 0.0, false or an empty block. A value that cannot be read
    // as the asked type ("abc" as an integer) throws EDataSetError.
    std::string AsString() const;
    std::int32_t AsInteger() const;  ///< throws when the value lies outside 32 bits
    std::int64_t AsLargeInt() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    TBytes AsBytes() const;

    // Setters: only in edit or insert state (else EDataSetError); the value is converted to the
    // field's type or refused with EDataSetError, leaving the field as it was.
    void SetValue(const TFieldValue& value);
    void SetAsString(std::string_view value);
    void SetAsInteger(std::int32_t value);
    void SetAsLargeInt(std::int64_t value);
    void SetAsFloat(double value);
    void SetAsDateTime(TDateTime value);
    void SetAsBoolean(bool value);
    void SetAsBytes(std::span<const std::uint8_t> value);
    /// Sets the field null.
    void Clear();

private:
    friend class TDataSetCore;
    TField(TDataSetCore* ds, int index) noexcept : ds_(ds), index_(index) {}

    TDataSetCore* ds_;
    int index_;
};

/// Options of Locate.
struct TLocateOptions {
    bool CaseInsensitive = false;  ///< ASCII letters of text fields compare without regard to case
    bool PartialKey = false;       ///< a text field matches when it starts with the key
};

class TDataSetCore {
public:
    explicit TDataSetCore(TPacketKind kind) noexcept : kind_(kind) {}
    virtual ~TDataSetCore();
    TDataSetCore(const TDataSetCore&) = delete;
    TDataSetCore& operator=(const TDataSetCore&) = delete;
    /// Moving keeps everything; TField handles of the source do not follow.
    TDataSetCore(TDataSetCore&&) noexcept;
    TDataSetCore& operator=(TDataSetCore&&) noexcept;

    // ---- Structure and state -----------------------------------------------------------
    /// The definitions that CreateDataSet uses; a load replaces them with the packet's.
    TFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const noexcept { return fieldDefs_; }

    /// Opens an empty dataset with the fields of FieldDefs(). Throws when there are none.
    void CreateDataSet();
    /// Keeps an open dataset open; a closed one has no data to open: throws.
    void Open();
    /// Drops records, change log and cursor; the field definitions stay.
    void Close() noexcept;
    bool Active() const noexcept { return state_ != TDataSetState::dsInactive; }
    TDataSetState State() const noexcept { return state_; }
    TPacketKind PacketKind() const noexcept { return kind_; }
    /// Whether this dataset holds a change log as records (a Delta, or a loaded delta packet):
    /// every record is visible with its own UpdateStatus, and none can be changed.
    bool IsDelta() const noexcept { return delta_; }

    int FieldCount() const noexcept { return Active() ? fieldDefs_.Count() : 0; }
    /// The field of that index; throws when out of range.
    TField Fields(int index);
    /// The field of that name (ASCII case ignored); throws "Field 'x' not found".
    TField FieldByName(std::string_view name);
    /// As FieldByName, nothing when missing.
    std::optional<TField> FindField(std::string_view name);

    // ---- Cursor (the platform's rules) --------------------------------------------------
    /// Visible records (deleted ones are hidden).
    int RecordCount() const noexcept { return static_cast<int>(visible_.size()); }
    bool IsEmpty() const noexcept { return visible_.empty(); }
    /// 1-based number of the current record; 0 with none.
    int RecNo() const noexcept { return current_ < 0 ? 0 : current_ + 1; }
    /// Moves to record n (1-based); throws when out of range. Posts a pending edit first.
    void SetRecNo(int n);
    void First();
    void Last();
    void Next();
    void Prior();
    /// Moves by Distance records, stopping at the ends; returns how far it moved.
    int MoveBy(int Distance);
    /// True after Next or MoveBy ran past the last record, and on an empty dataset.
    bool Eof() const noexcept { return eof_; }
    /// True after First, after Prior or MoveBy ran before the first record, and on an empty dataset.
    bool Bof() const noexcept { return bof_; }
    /// Moves to the first record whose field equals Value; false (cursor unmoved) when none.
    bool Locate(std::string_view FieldName, const TFieldValue& Value, TLocateOptions Options = {});

    // ---- Changing records -----------------------------------------------------------------
    /// Adds an empty record at the end and enters insert state (posting a pending edit first).
    void Append();
    /// Adds an empty record in front of the current one and enters insert state.
    void Insert();
    /// Enters edit state on the current record; throws without one.
    void Edit();
    /// Stores the edit buffer; throws when a required field is null (state unchanged then).
    void Post();
    /// Drops the edit buffer (an inserted record disappears).
    void Cancel() noexcept;
    /// Deletes the current record (a pending insert is cancelled instead); throws without one.
    void Delete();
    /// Deletes every record and forgets the change log.
    void EmptyDataSet();
    /// Status of the current record; usUnmodified without one.
    TUpdateStatus UpdateStatus() const noexcept;

    /// Builder path: appends one unchanged record without touching the cursor or the change
    /// log. Values in field order, each converted as the field setters do; fewer values leave
    /// the rest null. Throws for a closed dataset, a pending edit, too many values, a value
    /// that does not fit or a required field left null (nothing is appended then).
    void AppendRow(std::span<const TFieldValue> values);
    void AppendRow(std::initializer_list<TFieldValue> values)
    {
        AppendRow(std::span<const TFieldValue>(values.begin(), values.size()));
    }
    /// Builder path, no copy: the values are moved in.
    void AppendRow(std::vector<TFieldValue>&& values);

    // ---- Change log -------------------------------------------------------------------------
    /// Whether posts and deletes are logged (default on). Off: changes go straight into the data.
    bool LogChanges() const noexcept { return logChanges_; }
    void SetLogChanges(bool on) noexcept { logChanges_ = on; }
    /// Records changed since the last merge: inserted, modified and deleted ones, each once.
    int ChangeCount() const noexcept;
    /// Makes the logged changes the base data: deleted records go, the rest become unmodified.
    /// Posts a pending edit first.
    void MergeChangeLog();
    /// Undoes every logged change: inserted records go, modified ones get their original
    /// values back, deleted ones come back. Cancels a pending edit first.
    void CancelUpdates();

    // ---- Packets -------------------------------------------------------------------------
    /// The dataset as a packet of its kind (change log included). Throws for a closed dataset.
    std::vector<std::uint8_t> SaveToBytes() const;
    /// Replaces fields, records and change log with the packet's and opens the dataset.
    /// Throws EDataSetError naming the fault for a packet that cannot be read (of another kind
    /// than this dataset accepts, cut, corrupt); the dataset keeps what it held then.
    void LoadFromBytes(std::span<const std::uint8_t> packet);
    /// As above; the dataset keeps the packet itself instead of a copy.
    void LoadFromBytes(std::vector<std::uint8_t>&& packet);
    /// As above, for a packet already read (by detail::TPacketStreamReader).
    void LoadFromContents(detail::TPacketContents&& contents);
    /// Writes the packet at the stream's position.
    void SaveToStream(TMemoryStream& stream) const;
    /// Reads a packet from the stream's position to its end.
    void LoadFromStream(const TMemoryStream& stream);
    void SaveToFile(const std::filesystem::path& file) const;
    void LoadFromFile(const std::filesystem::path& file);
    /// Adds the records of a packet with the same fields (names, types) at the end, as
    /// unchanged records. A closed dataset loads the packet instead. HitEOF is kept for the
    /// platform's signature; no provider is behind a dataset here.
    void AppendData(std::span<const std::uint8_t> packet, bool HitEOF = false);

    /// Fills target (of any kind) with this dataset's change log as records, target opened as a
    /// read-only change log: per modified record its original values (usUnmodified) then its
    /// new values in full (usModified); inserted records with their values; deleted ones with
    /// their original values; in record order. Throws when this dataset is closed.
    void BuildDeltaInto(TDataSetCore& target) const;
    /// Replaces target's fields, records and change log with a copy of this dataset's.
    void CopyInto(TDataSetCore& target) const;

    /// Controls (views) bound to the dataset are not refreshed while disabled; the count nests.
    void DisableControls() noexcept { ++controlsDisabled_; }
    void EnableControls() noexcept
    {
        if (controlsDisabled_ > 0)
            --controlsDisabled_;
    }
    bool ControlsDisabled() const noexcept { return controlsDisabled_ > 0; }

protected:
    /// Which packet magics LoadFromBytes accepts (the memory table also takes the client form).
    virtual bool AcceptsPacketKind(TPacketKind kind) const noexcept { return kind == kind_; }

private:
    friend class TField;

    void requireActive() const;
    void requireBrowse(const char* what) const;
    void checkBrowseMode();
    void rebuildVisible();
    void adopt(detail::TPacketContents&& contents);
    bool currentValid() const noexcept { return current_ >= 0 && current_ < RecordCount(); }
    detail::TRecord& currentRecord();
    const detail::TRecord& currentRecord() const;
    /// The record's values, decoded first when still packed.
    const std::vector<TFieldValue>& valuesOf(const detail::TRecord& rec) const;
    const TFieldValue& fieldValue(int index) const;
    const TFieldValue& oldFieldValue(int index) const;
    void setFieldValue(int index, const TFieldValue& value);
    void setEof(bool bof, bool eof) noexcept
    {
        bof_ = bof;
        eof_ = eof;
    }
    detail::TRecord makeRecord(std::vector<TFieldValue>&& values) const;

    TPacketKind kind_;
    TFieldDefs fieldDefs_;
    std::vector<detail::TRecord> records_;      ///< all records, deleted ones included, in order
    std::vector<detail::TPacketArena> arenas_;  ///< packets that packed records point into
    std::vector<std::size_t> visible_;          ///< indices into records_ of the visible records
    int current_ = -1;                          ///< index into visible_, -1 with no current record
    bool bof_ = true;
    bool eof_ = true;
    TDataSetState state_ = TDataSetState::dsInactive;
    std::vector<TFieldValue> editBuffer_;  ///< the record being edited or inserted
    std::size_t insertAt_ = 0;             ///< records_ index that a pending insert goes to
    bool delta_ = false;
    bool logChanges_ = true;
    int controlsDisabled_ = 0;
};

}  // namespace marlox
