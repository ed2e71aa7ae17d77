#pragma once
// The record entity mechanism: one class per table that holds one row, and for some tables a
// list class that holds many rows. An entity turns its row into SQL text or a one-row client
// dataset and hands it to the accessor; it never talks to the connection itself.
//
// A table is declared once, as a list of columns (name, kind, text width) given to
// MARLOX_ENTITY or MARLOX_ENTITY_WITH_LIST; see EntityTables.h. Each column `x` gives the
// entity
//   ff_x          the value (zero or empty while unassigned)
//   flag_x        true once the value came from a non-null field or was set through f_x
//   f_x()         reads the value; f_x(v) stores it and sets flag_x
//   x_Updated()   reads flag_x; x_Updated(b) writes it and nothing else
// and the operations of TEntity below. A flag is the only record of a null value: unassigned
// columns travel as null fields, and the server leaves them out of an insert and, with
// UpdateToDB2, out of an update.
//
// Conditions are TSqlCondition values (SqlCondition.h), so a value that comes from input only
// reaches SQL text quoted. Outside a merge session of the accessor no operation throws: a failed
// request gives false or nothing and leaves the reason in the accessor (LastError); inside a
// session the writes are queued and ReadFromDB throws, as the accessor does.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "link/core/DateTime.h"
#include "link/core/MemoryStream.h"
#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataSetGoods.h"
#include "link/parcel/VelParcel.h"
#include "services/accessor/DBAccessor.h"
#include "shell/entities/SqlCondition.h"

namespace marlox {

/// The kind of an entity column: it decides the value type, the dataset field type and how a
/// dataset value is read and written.
enum class TColumnKind {
    Integer,   ///< std::int32_t, dataset ftInteger
    String,    ///< UTF-8 text of at most `width` characters, dataset ftWideString; trimmed on read
    Int64,     ///< std::int64_t, dataset ftLargeint
    DateTime,  ///< TDateTime, dataset ftDateTime
};

template <TColumnKind K>
struct TColumnValueType;
template <>
struct TColumnValueType<TColumnKind::Integer> {
    using type = std::int32_t;
};
template <>
struct TColumnValueType<TColumnKind::String> {
    using type = std::string;
};
template <>
struct TColumnValueType<TColumnKind::Int64> {
    using type = std::int64_t;
};
template <>
struct TColumnValueType<TColumnKind::DateTime> {
    using type = TDateTime;
};
/// The value type of a column kind.
template <TColumnKind K>
using TColumnType = typename TColumnValueType<K>::type;

/// The data packet forms of the platform's client dataset. This program writes and reads the
/// binary packet only; the XML forms are refused.
enum class TDataPacketFormat {
    dfBinary,
    dfXML,
    dfXMLUTF8,
};

/// Name, kind and text width of one column.
struct TColumnInfo {
    std::string_view name;  ///< lower-case column name
    TColumnKind kind;
    int width;  ///< most characters of a String column; 0 for the others
};

namespace detail {

/// A column's value inside one entity object.
using TColumnRef = std::variant<std::int32_t*, std::string*, std::int64_t*, TDateTime*>;
using TColumnCRef =
    std::variant<const std::int32_t*, const std::string*, const std::int64_t*, const TDateTime*>;

/// Adds the column's field definition (name, dataset type, width) to `defs`.
void AddColumnDef(TFieldDefs& defs, const TColumnInfo& column);
/// Reads the column from the current record of `ds` into `value`; true when the field is not
/// null. A missing field reads as null. Throws EDataSetError for a value of the wrong kind.
bool ReadColumn(TDataSetCore& ds, const TColumnInfo& column, TColumnRef value);
/// Sets the column's field of the record being edited in `ds`. Throws EDataSetError.
void WriteColumn(TDataSetCore& ds, const TColumnInfo& column, TColumnCRef value);
/// Sets the value to the zero of its kind.
void ClearColumn(TColumnRef value);
/// Copies a value of the same kind.
void CopyColumn(TColumnCRef from, TColumnRef to);

/// "SELECT * FROM table[ WHERE condition]".
std::string SelectAllText(std::string_view table, const TSqlCondition& condition);
/// "SELECT <option> <columns> FROM table[ WHERE c][ ORDER BY o]".
std::string SelectListText(std::string_view table, std::span<const TColumnInfo> columns,
                           const TSqlCondition& condition, const TSqlOrderBy& orderBy,
                           TSelectOption option);
/// "DELETE FROM table WHERE condition".
std::string DeleteText(std::string_view table, const TSqlCondition& condition);

/// Runs a delete; false without a request for an empty condition (a delete of every row is
/// never built by accident).
bool RunDelete(TDBAccessor& dba, std::string_view table, const TSqlCondition& condition);

/// Saves a dataset as a packet of `format` into bytes; false for a format other than binary or
/// a dataset that cannot be saved.
bool SavePacket(const TClientDataSet& cds, TDataPacketFormat format,
                std::vector<std::uint8_t>& bytes) noexcept;

}  // namespace detail

/// One column of entity class T: its description and where it lives in a T.
template <class T>
struct TEntityColumn {
    TColumnInfo info;
    std::variant<std::int32_t T::*, std::string T::*, std::int64_t T::*, TDateTime T::*> value;
    bool T::*flag;

    detail::TColumnRef Ref(T& obj) const
    {
        return std::visit([&obj](auto member) -> detail::TColumnRef { return &(obj.*member); },
                          value);
    }
    detail::TColumnCRef Ref(const T& obj) const
    {
        return std::visit([&obj](auto member) -> detail::TColumnCRef { return &(obj.*member); },
                          value);
    }
};

/// The operations every entity class T has (T derives from TEntity<T>).
template <class T>
class TEntity {
public:
    /// A new, open, empty client dataset with one field per column.
    static std::unique_ptr<TClientDataSet> CreateCds()
    {
        auto cds = std::make_unique<TClientDataSet>();
        for (const auto& column : T::Columns())
            detail::AddColumnDef(cds->FieldDefs(), column.info);
        cds->CreateDataSet();
        return cds;
    }

    /// A new entity from the current record; nothing for a closed or empty dataset or a field
    /// of the wrong kind. Texts are trimmed; each flag tells whether its field was not null.
    static std::unique_ptr<T> ReadFromCds(TDataSetCore& aCds)
    {
        if (!aCds.Active() || aCds.RecordCount() <= 0)
            return nullptr;
        auto entity = std::make_unique<T>();
        try {
            for (const auto& column : T::Columns())
                (*entity).*column.flag = detail::ReadColumn(aCds, column.info, column.Ref(*entity));
        } catch (const std::exception&) {
            return nullptr;
        }
        return entity;
    }

    /// Writes the assigned columns into the current record of Cds (edit, set, post); false when
    /// that raises (the record is left as the failure left it).
    bool SaveToCds(TDataSetCore& Cds) const
    {
        try {
            Cds.Edit();
            WriteAssigned(Cds);
            Cds.Post();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    /// The first row that matches (the table's first row for an empty condition); nothing when
    /// the read fails or no row matches.
    static std::unique_ptr<T> ReadFromDB(TDBAccessor& DBA, const TSqlCondition& Condition = {})
    {
        TClientDataSet cds;
        if (!DBA.ReadDataset(detail::SelectAllText(T::TableName, Condition), cds))
            return nullptr;
        return ReadFromCds(cds);
    }

    /// Appends the row: assigned columns only, the others take the column defaults.
    bool InsertToDB(TDBAccessor& DBA) const
    {
        const auto record = RecordCds();
        return record && DBA.AppendRecord(T::TableName, *record);
    }
    /// Updates the rows that match; unassigned columns are written as NULL. An empty condition
    /// updates every row.
    bool UpdateToDB(TDBAccessor& DBA, const TSqlCondition& Condition) const
    {
        const auto record = RecordCds();
        return record && DBA.UpdateRecord(T::TableName, Condition.Text(), *record, false);
    }
    /// Updates the rows that match with the assigned columns only. An empty condition updates
    /// every row (the organisation profile's one row is written so).
    bool UpdateToDB2(TDBAccessor& DBA, const TSqlCondition& Condition) const
    {
        const auto record = RecordCds();
        return record && DBA.UpdateRecord(T::TableName, Condition.Text(), *record, true);
    }
    /// Deletes the rows that match. An empty condition is refused: false, no request.
    bool DeleteFromDB(TDBAccessor& DBA, const TSqlCondition& Condition) const
    {
        return detail::RunDelete(DBA, T::TableName, Condition);
    }

    /// Whether the named column (any case) is unassigned; true for a name of no column.
    bool PropIsNull(std::string_view PropName) const
    {
        for (const auto& column : T::Columns())
            if (SameFieldName(column.info.name, PropName))
                return !(self().*column.flag);
        return true;
    }
    /// Clears the named column (any case) to the zero of its kind and unassigns it; false for a
    /// name of no column.
    bool SetPropNull(std::string_view PropName)
    {
        for (const auto& column : T::Columns())
            if (SameFieldName(column.info.name, PropName)) {
                detail::ClearColumn(column.Ref(self()));
                self().*column.flag = false;
                return true;
            }
        return false;
    }

    /// Copies every value into NewObj and marks every column of NewObj assigned, also those
    /// unassigned here. Always true.
    bool CloneTo(T& NewObj) const
    {
        for (const auto& column : T::Columns()) {
            detail::CopyColumn(column.Ref(self()), column.Ref(NewObj));
            NewObj.*column.flag = true;
        }
        return true;
    }

    /// Writes the assigned columns into the record being edited or inserted in `ds`.
    void WriteAssigned(TDataSetCore& ds) const
    {
        for (const auto& column : T::Columns())
            if (self().*column.flag)
                detail::WriteColumn(ds, column.info, column.Ref(self()));
    }

    /// The column descriptions in column order.
    static std::vector<TColumnInfo> ColumnInfos()
    {
        std::vector<TColumnInfo> infos;
        for (const auto& column : T::Columns())
            infos.push_back(column.info);
        return infos;
    }

protected:
    TEntity() = default;
    ~TEntity() = default;
    TEntity(const TEntity&) = default;
    TEntity& operator=(const TEntity&) = default;

private:
    const T& self() const { return static_cast<const T&>(*this); }
    T& self() { return static_cast<T&>(*this); }

    // The one-row record dataset of the writes; nothing when building it raises.
    std::unique_ptr<TClientDataSet> RecordCds() const
    {
        try {
            auto cds = CreateCds();
            cds->Append();
            WriteAssigned(*cds);
            cds->Post();
            return cds;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
};

/// The list class of entity class T: owns its items.
template <class T>
class TEntityList {
public:
    TEntityList() = default;
    TEntityList(TEntityList&&) noexcept = default;
    TEntityList& operator=(TEntityList&&) noexcept = default;

    int Count() const noexcept { return static_cast<int>(fList.size()); }
    /// The item at Index (still owned by the list). Throws std::out_of_range for a bad index.
    T* Get(int Index) const { return fList.at(static_cast<std::size_t>(Index)).get(); }
    T* Items(int Index) const { return Get(Index); }
    /// Stores Item at Index and hands back the item it replaces (nothing when Item is already
    /// there). Throws std::out_of_range for a bad index.
    std::unique_ptr<T> Put(int Index, std::unique_ptr<T> Item)
    {
        auto& slot = fList.at(static_cast<std::size_t>(Index));
        if (slot.get() == Item.get()) {
            (void)Item.release();  // the same object: the slot keeps owning it
            return nullptr;
        }
        std::swap(slot, Item);
        return Item;
    }
    /// Appends Obj.
    void add(std::unique_ptr<T> Obj) { fList.push_back(std::move(Obj)); }
    /// Frees the item at Index and closes the gap. Throws std::out_of_range for a bad index.
    void Delete(int Index)
    {
        if (Index < 0 || Index >= Count())
            throw std::out_of_range("entity list index out of range");
        fList.erase(fList.begin() + Index);
    }
    /// Frees every item.
    void Clear() noexcept { fList.clear(); }

    /// Reads "SELECT <option> <columns> FROM table[ WHERE ...][ ORDER BY ...]" into a new list;
    /// nothing when the read fails, an empty list when no row matches.
    static std::unique_ptr<TEntityList> ReadFromDB(TDBAccessor& DBA,
                                                   const TSqlCondition& Condition = {},
                                                   const TSqlOrderBy& OrderBy = {},
                                                   TSelectOption SelectOption = TSelectOption::None)
    {
        const auto columns = T::ColumnInfos();
        TClientDataSet cds;
        if (!DBA.ReadDataset(
                detail::SelectListText(T::TableName, columns, Condition, OrderBy, SelectOption),
                cds))
            return nullptr;
        auto list = std::make_unique<TEntityList>();
        if (!list->fill(cds))
            return nullptr;
        return list;
    }
    /// A new list with one item per record of Cds (the cursor ends past the last record);
    /// nothing when a record cannot be read.
    static std::unique_ptr<TEntityList> ReadFromCDS(TDataSetCore& Cds)
    {
        auto list = std::make_unique<TEntityList>();
        if (!list->fill(Cds))
            return nullptr;
        return list;
    }

    /// Appends one record per item (its assigned columns); false when one raises (the records
    /// posted before stay).
    bool SaveToCds(TDataSetCore& Cds) const
    {
        try {
            for (const auto& item : fList) {
                Cds.Append();
                item->WriteAssigned(Cds);
                Cds.Post();
            }
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    /// Inserts every item in one request.
    bool InsertToDB(TDBAccessor& DBA) const
    {
        const auto cds = ToCds();
        return cds && DBA.WriteDataset(*cds, T::TableName, {});
    }
    /// Updates the rows found by the key columns of every item, within Condition, in one request.
    bool UpdateToDB(TDBAccessor& DBA, const TSqlKeyFields& KeyFieldList,
                    const TSqlCondition& Condition) const
    {
        const auto cds = ToCds();
        return cds && DBA.UpdateDataset(*cds, T::TableName, KeyFieldList.Text(), Condition.Text());
    }
    /// Deletes the rows that match. An empty condition is refused: false, no request.
    bool DeleteFromDB(TDBAccessor& DBA, const TSqlCondition& Condition) const
    {
        return detail::RunDelete(DBA, T::TableName, Condition);
    }

    /// Writes the items as a data packet file (created or replaced).
    bool SaveToFile(const std::filesystem::path& FileName,
                    TDataPacketFormat DataFormat = TDataPacketFormat::dfBinary) const
    {
        if (DataFormat != TDataPacketFormat::dfBinary)
            return false;
        try {
            const auto cds = ToCds();
            if (!cds)
                return false;
            cds->SaveToFile(FileName);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    /// Empties the stream and writes the items into it as a data packet.
    bool SaveToStream(TMemoryStream& aStream,
                      TDataPacketFormat DataFormat = TDataPacketFormat::dfBinary) const
    {
        std::vector<std::uint8_t> bytes;
        if (!packet(DataFormat, bytes))
            return false;
        aStream.Clear();
        aStream.Write(bytes);
        return true;
    }
    /// Stores the items as dataset goods (direction 1); false when the parcel refuses it.
    bool SaveToParcel(TVelParcel& aParcel, std::string_view GoodsName) const
    {
        try {
            const auto cds = ToCds();
            return cds && PutCDSGoods(aParcel, GoodsName, *cds, gdInput);
        } catch (const std::exception&) {
            return false;
        }
    }

    /// Empties the list and loads it from a data packet file; false (list empty) when the file
    /// cannot be read or holds no dataset of this entity's fields.
    bool LoadFromFile(const std::filesystem::path& FileName)
    {
        Clear();
        TClientDataSet cds;
        try {
            cds.LoadFromFile(FileName);
        } catch (const std::exception&) {
            return false;
        }
        return fillOrClear(cds);
    }
    /// Empties the list and loads it from the whole stream (read from position 0).
    bool LoadFromStream(TMemoryStream& aStream)
    {
        Clear();
        TClientDataSet cds;
        try {
            aStream.SetPosition(0);
            cds.LoadFromStream(aStream);
        } catch (const std::exception&) {
            return false;
        }
        return fillOrClear(cds);
    }
    /// Empties the list and loads it from the dataset goods GoodsName.
    bool LoadFromParcel(const TVelParcel& aParcel, std::string_view GoodsName)
    {
        Clear();
        TClientDataSet cds;
        if (!GetCDSGoods(aParcel, GoodsName, cds))
            return false;
        return fillOrClear(cds);
    }

    /// Appends a copy of every item to NewList (every column of each copy assigned). Always
    /// true.
    bool CloneTo(TEntityList& NewList) const
    {
        for (const auto& item : fList) {
            auto copy = std::make_unique<T>();
            item->CloneTo(*copy);
            NewList.add(std::move(copy));
        }
        return true;
    }

    /// A new dataset of the entity's fields holding one record per item; nothing when an item
    /// cannot be written.
    std::unique_ptr<TClientDataSet> ToCds() const
    {
        auto cds = T::CreateCds();
        if (!SaveToCds(*cds))
            return nullptr;
        return cds;
    }

private:
    // Adds one item per record of cds, from the first; false when a record cannot be read.
    bool fill(TDataSetCore& cds)
    {
        if (!cds.Active())
            return false;
        for (cds.First(); !cds.Eof(); cds.Next()) {
            auto item = T::ReadFromCds(cds);
            if (!item)
                return false;
            add(std::move(item));
        }
        return true;
    }
    bool fillOrClear(TDataSetCore& cds)
    {
        if (!fill(cds)) {
            Clear();
            return false;
        }
        return true;
    }
    bool packet(TDataPacketFormat format, std::vector<std::uint8_t>& bytes) const
    {
        const auto cds = ToCds();
        return cds && detail::SavePacket(*cds, format, bytes);
    }

    std::vector<std::unique_ptr<T>> fList;
};

}  // namespace marlox

// ---- Declaring an entity ---------------------------------------------------------------------
// COLUMNS is a macro that applies its argument X to every column: X(name, Kind, width), Kind one
// of Integer, String, Int64, DateTime, in column order (`id` first).

#define MARLOX_ENTITY_VALUE_(name, kind, width)                                                    \
    ::marlox::TColumnType<::marlox::TColumnKind::kind> ff_##name{};
#define MARLOX_ENTITY_FLAG_(name, kind, width) bool flag_##name = false;
#define MARLOX_ENTITY_PROPERTY_(name, kind, width)                                                 \
    const ::marlox::TColumnType<::marlox::TColumnKind::kind>& f_##name() const noexcept            \
    {                                                                                              \
        return ff_##name;                                                                          \
    }                                                                                              \
    void f_##name(::marlox::TColumnType<::marlox::TColumnKind::kind> value)                        \
    {                                                                                              \
        ff_##name = std::move(value);                                                              \
        flag_##name = true;                                                                        \
    }                                                                                              \
    bool name##_Updated() const noexcept                                                           \
    {                                                                                              \
        return flag_##name;                                                                        \
    }                                                                                              \
    void name##_Updated(bool value) noexcept                                                       \
    {                                                                                              \
        flag_##name = value;                                                                       \
    }
#define MARLOX_ENTITY_COLUMN_(name, kind, width)                                                   \
    ::marlox::TEntityColumn<Self>{                                                                 \
        {#name, ::marlox::TColumnKind::kind, width}, &Self::ff_##name, &Self::flag_##name},

/// Declares the entity class `Class` of table `table` (spelled as SQL and accessor calls write
/// it) with the columns of COLUMNS.
#define MARLOX_ENTITY(Class, table, COLUMNS)                                                       \
    class Class : public ::marlox::TEntity<Class> {                                                \
    public:                                                                                        \
        using Self = Class;                                                                        \
        static constexpr std::string_view TableName = table;                                       \
        COLUMNS(MARLOX_ENTITY_VALUE_)                                                              \
        COLUMNS(MARLOX_ENTITY_FLAG_)                                                               \
        COLUMNS(MARLOX_ENTITY_PROPERTY_)                                                           \
        static std::span<const ::marlox::TEntityColumn<Class>> Columns()                           \
        {                                                                                          \
            static const ::marlox::TEntityColumn<Class> columns[] = {                              \
                COLUMNS(MARLOX_ENTITY_COLUMN_)};                                                   \
            return columns;                                                                        \
        }                                                                                          \
    };

/// As MARLOX_ENTITY, with the list class `Class`List.
#define MARLOX_ENTITY_WITH_LIST(Class, table, COLUMNS)                                             \
    MARLOX_ENTITY(Class, table, COLUMNS)                                                           \
    using Class##List = ::marlox::TEntityList<Class>;
