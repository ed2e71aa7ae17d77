#pragma once
// The memory tables: records in one growing byte array whose image is also their stream and file
// form (link/dataset/FORMAT.md, "Memory tables"). TVelMemTable names its fields in 8-bit text and
// keeps UTF-8 text; TMBTable2 names them in UTF-16 and keeps UTF-16 text. Both travel inside a
// parcel as binary goods (link/dataset/MemDataGoods.h).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/core/DateTime.h"
#include "link/core/MemoryStream.h"
#include "link/dataset/FieldType.h"

namespace marlox {

namespace detail {

/// What tells the two tables apart.
struct TMemTableForm {
    int DefSize;             ///< bytes of one field definition
    int NameBytes;           ///< bytes of the name at the start of a definition
    bool Wide;               ///< UTF-16 names and text
    bool KeepFilterOnMoves;  ///< the filter survives Open, Close, ClearRecords, Append, Post, loads
    bool FilterStopsAtMatches;  ///< filtered next/prior past the matches leave the position alone
};

/// The data area, the cursor and the filter both tables share. Names and texts are in the
/// table's own byte form (8-bit or UTF-16LE); the tables convert at their interface.
class TMemTableCore {
public:
    static constexpr int kDefinitionBlock = 12288;

    using TTableEvent = std::function<void(const TMemTableCore& Sender)>;
    using TCompareRecordEvent = std::function<void(int ConditionTag, bool& Matched)>;

    explicit TMemTableCore(const TMemTableForm& form);

    bool Active() const noexcept { return active_; }
    void SetActive(bool on);
    int FieldCount() const noexcept { return fieldCount_; }
    int RecordCount() const noexcept { return recordCount_; }
    int RecordSize() const noexcept { return recordSize_; }
    int BufferSize() const noexcept { return static_cast<int>(dataArea_.size()); }
    bool InAppend() const noexcept { return inAppend_; }
    bool InEdit() const noexcept { return inEdit_; }
    int RecNo() const noexcept { return recNo_; }
    void SetRecNo(int value);

    TTableEvent OnTableOpened;
    TTableEvent OnTableClosed;
    TCompareRecordEvent OnCompareRecord;

    void Open();
    void Close();
    void Clear() { Close(); }
    void ClearRecords();
    void Append();
    void Edit();
    void Post();
    void Delete();
    void First();
    void Last();
    void Next();
    void Prior();
    void MoveBy(int Distance);
    bool Bof() const noexcept;
    bool Eof() const noexcept;

    bool Locate(int ConditionTag);
    int SetFilter(int ConditionTag);
    void GotoFilteredFirst();
    void GotoFilteredNext();
    void GotoFilteredPrior();
    void GotoFilteredLast();
    void GotoFilteredRecord(int aIndex);
    void StopFilter() noexcept;

    /// False when the table is closed; otherwise the stream holds the table's image.
    bool SaveToStream(TMemoryStream& aStream) const;
    /// Reads an image from position 0; false (the table unchanged) for one that does not add up.
    bool LoadFromStream(const TMemoryStream& aStream);
    bool SaveToFile(const std::string& aFileName) const;
    bool LoadFromFile(const std::string& aFileName);

    /// The current record's bytes, and overwriting them (cut or zero-filled to the record size).
    std::vector<std::uint8_t> GetRecordBytes() const;
    void PutRecordBytes(std::span<const std::uint8_t> RecData);

protected:
    struct TDef {
        std::string Name;  ///< the name's bytes without padding
        TFieldType Type;
        int Size;
        int Offset;
    };

    /// Adds a definition of a field already sized by the table; false when the table is full.
    bool addDef(std::string_view name, TFieldType type, int size);
    int findDef(const std::function<bool(std::string_view)>& matches) const;
    TDef def(int index) const;
    /// The current record's bytes of a field (empty when there is none or the index is bad).
    std::span<const std::uint8_t> fieldBytes(int index) const;
    /// The field's bytes for a setter (empty unless appending or editing).
    std::span<std::uint8_t> writableFieldBytes(int index);

private:
    std::size_t defAt(int index) const noexcept;
    std::size_t recordAt(int recNo) const noexcept;
    void dropFilterIfDue() noexcept;
    void reset() noexcept;

    TMemTableForm form_;
    bool active_ = false;
    int fieldCount_ = 0;
    int recordCount_ = 0;
    int recNo_ = -1;
    bool inAppend_ = false;
    bool inEdit_ = false;
    int recordSize_ = 0;
    std::vector<int> matches_;
    int currentMatchIndex_ = -1;
    std::vector<std::uint8_t> dataArea_;
};

}  // namespace detail

/// The 8-bit-named table (definitions of 40 bytes, UTF-8 text, at most 307 fields).
class TVelMemTable : public detail::TMemTableCore {
public:
    TVelMemTable();

    /// Adds a field: offset = record size so far; size counts only for ftString; names longer
    /// than 30 bytes are cut; an unsupported type or a full table adds nothing.
    void AddFieldDef(std::string_view FieldName, TFieldType FieldType, int FieldSize);
    /// Index of the field whose trimmed name equals FieldName without regard to case; -1 when none.
    int FindFieldDef(std::string_view aFieldName) const;
    bool GetFieldDef(int aFieldIndex, std::string& FieldName, TFieldType& FieldType,
                     int& FieldSize) const;
    /// FieldIndex is -1 (the rest unchanged) when the name is not found.
    void GetFieldDef(std::string_view FieldName, int& FieldIndex, TFieldType& FieldType,
                     int& FieldSize) const;

    std::string GetAsString(int index) const;
    bool GetAsBoolean(int index) const;
    std::int32_t GetAsInteger(int index) const;
    std::int64_t GetAsInt64(int index) const;
    std::int16_t GetAsSmallInt(int index) const;
    double GetAsFloat(int index) const;
    TDateTime GetAsDateTime(int index) const;
    TDateTime GetAsDate(int index) const { return GetAsDateTime(index); }
    TDateTime GetAsTime(int index) const { return GetAsDateTime(index); }

    void PutAsString(int index, std::string_view value);
    void PutAsBoolean(int index, bool value);
    void PutAsInteger(int index, std::int32_t value);
    void PutAsInt64(int index, std::int64_t value);
    void PutAsSmallInt(int index, std::int16_t value);
    void PutAsFloat(int index, double value);
    void PutAsDateTime(int index, TDateTime value);
    void PutAsDate(int index, TDateTime value) { PutAsDateTime(index, value); }
    void PutAsTime(int index, TDateTime value) { PutAsDateTime(index, value); }

    /// The same getters and setters by field name; a name not found reads as empty, False or 0
    /// and writes nothing.
    std::string GetAsString(std::string_view name) const { return GetAsString(FindFieldDef(name)); }
    bool GetAsBoolean(std::string_view name) const { return GetAsBoolean(FindFieldDef(name)); }
    std::int32_t GetAsInteger(std::string_view name) const
    {
        return GetAsInteger(FindFieldDef(name));
    }
    std::int64_t GetAsInt64(std::string_view name) const { return GetAsInt64(FindFieldDef(name)); }
    std::int16_t GetAsSmallInt(std::string_view name) const
    {
        return GetAsSmallInt(FindFieldDef(name));
    }
    double GetAsFloat(std::string_view name) const { return GetAsFloat(FindFieldDef(name)); }
    TDateTime GetAsDateTime(std::string_view name) const
    {
        return GetAsDateTime(FindFieldDef(name));
    }
    void PutAsString(std::string_view name, std::string_view value)
    {
        PutAsString(FindFieldDef(name), value);
    }
    void PutAsInteger(std::string_view name, std::int32_t value)
    {
        PutAsInteger(FindFieldDef(name), value);
    }
    void PutAsInt64(std::string_view name, std::int64_t value)
    {
        PutAsInt64(FindFieldDef(name), value);
    }
    void PutAsFloat(std::string_view name, double value) { PutAsFloat(FindFieldDef(name), value); }
    void PutAsDateTime(std::string_view name, TDateTime value)
    {
        PutAsDateTime(FindFieldDef(name), value);
    }

    std::string GetRecord() const;
    void PutRecord(std::string_view RecData);
};

/// The UTF-16-named table (definitions of 64 bytes, UTF-16 text, at most 192 fields).
class TMBTable2 : public detail::TMemTableCore {
public:
    TMBTable2();

    /// As TVelMemTable; string fields hold FieldSize characters (2 bytes each); names longer than
    /// 26 characters are cut.
    void AddFieldDef(std::u16string_view FieldName, TFieldType FieldType, int FieldSize);
    int FindFieldDef(std::u16string_view aFieldName) const;
    /// A string field's size is given in characters.
    bool GetFieldDef(int aFieldIndex, std::u16string& FieldName, TFieldType& FieldType,
                     int& FieldSize) const;
    void GetFieldDef(std::u16string_view FieldName, int& FieldIndex, TFieldType& FieldType,
                     int& FieldSize) const;
    void GetFieldSizeOffset(int aFieldIndex, int& FieldSize, int& FieldOffset) const;

    std::u16string GetAsString(int index) const;
    bool GetAsBoolean(int index) const;
    std::int32_t GetAsInteger(int index) const;
    std::int64_t GetAsInt64(int index) const;
    std::int16_t GetAsSmallInt(int index) const;
    std::int8_t GetAsShortInt(int index) const;
    std::uint32_t GetAsLongWord(int index) const;
    std::uint16_t GetAsWord(int index) const;
    std::uint8_t GetAsByte(int index) const;
    double GetAsFloat(int index) const;
    TDateTime GetAsDateTime(int index) const;
    TDateTime GetAsDate(int index) const { return GetAsDateTime(index); }
    TDateTime GetAsTime(int index) const { return GetAsDateTime(index); }

    void PutAsString(int index, std::u16string_view value);
    void PutAsBoolean(int index, bool value);
    void PutAsInteger(int index, std::int32_t value);
    void PutAsInt64(int index, std::int64_t value);
    void PutAsSmallInt(int index, std::int16_t value);
    void PutAsShortInt(int index, std::int8_t value);
    void PutAsLongWord(int index, std::uint32_t value);
    void PutAsWord(int index, std::uint16_t value);
    void PutAsByte(int index, std::uint8_t value);
    void PutAsFloat(int index, double value);
    void PutAsDateTime(int index, TDateTime value);
    void PutAsDate(int index, TDateTime value) { PutAsDateTime(index, value); }
    void PutAsTime(int index, TDateTime value) { PutAsDateTime(index, value); }

    std::u16string GetAsString(std::u16string_view name) const
    {
        return GetAsString(FindFieldDef(name));
    }
    std::int32_t GetAsInteger(std::u16string_view name) const
    {
        return GetAsInteger(FindFieldDef(name));
    }
    void PutAsString(std::u16string_view name, std::u16string_view value)
    {
        PutAsString(FindFieldDef(name), value);
    }
    void PutAsInteger(std::u16string_view name, std::int32_t value)
    {
        PutAsInteger(FindFieldDef(name), value);
    }

    std::vector<std::uint8_t> GetRecord() const { return GetRecordBytes(); }
    void PutRecord(std::span<const std::uint8_t> RecData) { PutRecordBytes(RecData); }
};

}  // namespace marlox
