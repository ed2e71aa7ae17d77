#pragma once
// TVelMemDataset: a dataset of fixed-size records kept one after another in a memory stream, with
// a stream and file form of its own (link/dataset/FORMAT.md, "Memory dataset"). It travels inside a
// parcel as a binary goods (link/dataset/MemDataGoods.h).

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/core/MemoryStream.h"
#include "link/dataset/FieldValue.h"

namespace marlox {

class TDataSetCore;

/// Every failure of the memory dataset; the texts are those its peers show.
class MDSError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static constexpr const char* className() noexcept { return "MDSError"; }
};

class TVelMemDataset {
public:
    /// Asked for each record while Filtered is on; the dataset's field reads see that record.
    using TFilterRecordEvent = std::function<bool(const TVelMemDataset&)>;

    TVelMemDataset() = default;
    TVelMemDataset(const TVelMemDataset&) = delete;
    TVelMemDataset& operator=(const TVelMemDataset&) = delete;
    ~TVelMemDataset();

    TFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
    const TFieldDefs& FieldDefs() const noexcept { return fieldDefs_; }

    /// File read on Open and written on Close when modified; empty for none.
    std::string FileName;
    bool FileModified() const noexcept { return fileModified_; }

    bool Filtered = false;
    TFilterRecordEvent OnFilterRecord;

    /// Clears the records and computes the record layout from the field definitions (the
    /// dataset must be closed). Throws MDSError for a field type the dataset cannot hold.
    void CreateTable();
    /// Removes every record; with ClearDefs also closes and forgets the field definitions.
    void Clear(bool ClearDefs = true);

    /// Opens the cursor: reads FileName when set, else uses the definitions as they are.
    void Open();
    /// Closes the cursor, writing the file back first when it was modified.
    void Close();
    bool Active() const noexcept { return open_; }

    int RecordCount() const noexcept { return recCount_; }
    int RecordSize() const noexcept { return recSize_; }
    /// Bytes held by the records.
    int DataSize() const noexcept { return static_cast<int>(stream_.size()); }

    /// 1-based number of the current record (1 also when there is none).
    int RecNo() const noexcept { return currRecNo_ < 0 ? 1 : currRecNo_ + 1; }
    /// Moves to record n (1-based); a number outside 1..RecordCount does nothing.
    void SetRecNo(int n);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const noexcept { return eof_; }
    bool Bof() const noexcept { return bof_; }

    /// Starts a new record; Post adds it at the end (also for Insert).
    void Append();
    void Insert() { Append(); }
    void Edit();
    void Post();
    void Cancel() noexcept;
    /// Removes the current record; the one that followed (or the new last one) becomes current.
    void Delete();

    /// Field values (std::monostate when the field has no value in the record).
    TFieldValue FieldValue(int index) const;
    TFieldValue FieldValue(std::string_view name) const;
    /// Sets a field of the record being edited or appended; std::monostate clears it.
    void SetFieldValue(int index, const TFieldValue& value);
    void SetFieldValue(std::string_view name, const TFieldValue& value);
    /// False when the field has no value in the current record, else copies its record bytes.
    bool GetFieldData(int index, std::vector<std::uint8_t>& Buffer) const;

    /// The current record's bookmark: its record number.
    int GetBookmark() const noexcept { return currRecNo_; }
    bool BookmarkValid(int bookmark) const noexcept
    {
        return bookmark >= 0 && bookmark < recCount_;
    }
    /// Throws MDSError "Bookmark %d not found." outside 0..RecordCount-1.
    void GotoBookmark(int bookmark);

    /// Writes the stream form (the records too unless SaveData is false) at the stream's
    /// position and rewinds the stream.
    void SaveToStream(TMemoryStream& F, bool SaveData = true) const;
    /// Closes, reads the stream form from the stream's position and opens. Throws MDSError for
    /// a stream that is cut short, carries a wrong marker or claims more than it holds; the
    /// dataset is then left closed and empty.
    void LoadFromStream(TMemoryStream& F);
    void SaveToFile(const std::string& AFileName, bool SaveData = true) const;
    void LoadFromFile(const std::string& AFileName);

    /// Takes the definitions of the source's fields and, with CopyData, its records from its
    /// current position to its end. Throws MDSError for a field type it cannot hold.
    void CopyFromDataset(TDataSetCore& DataSet, bool CopyData = true);

private:
    enum class TState : std::uint8_t {
        Browse,
        Edit,
        Insert
    };

    void requireOpen(const char* what) const;
    void layout();
    int fieldIndex(std::string_view name) const;
    const std::uint8_t* viewRecord() const;
    void setPosition(int recNo, bool bof, bool eof);
    bool accepted(int recNo) const;
    int seek(int from, int step) const;
    void renumber(int from);

    TFieldDefs fieldDefs_;
    std::vector<int> fieldOffsets_;
    std::vector<int> fieldSizes_;
    std::vector<std::uint8_t> stream_;  ///< the records in their stream form
    std::vector<std::uint8_t> buffer_;  ///< the record being edited or appended
    int recInfoOffset_ = 0;
    int recCount_ = 0;
    int recSize_ = 0;
    int currRecNo_ = -1;
    mutable int filterRecNo_ = -1;  ///< record shown to OnFilterRecord, -1 outside the event
    bool open_ = false;
    bool tableIsCreated_ = false;
    bool fileModified_ = false;
    bool bof_ = true;
    bool eof_ = true;
    TState state_ = TState::Browse;
};

}  // namespace marlox
