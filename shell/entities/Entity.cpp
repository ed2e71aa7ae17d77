/*
 * Holds the helpers behind the entity templates that do not depend on the entity class. They map a
 * column kind to a dataset field type, move one column value between a dataset field and an entity
 * member, and build the SELECT and DELETE texts. A column value arrives as a variant of pointers
 * to the entity's member, so one visit per call picks the typed dataset accessor. RunDelete is the
 * one function here that sends a request. SavePacket turns an exception from the packet writer
 * into false.
 */
#include "shell/entities/Entity.h"

#include "link/core/VelStrUtils.h"

namespace marlox::detail {
namespace {

// An enum value outside the four named kinds falls through to ftUnknown.
TFieldType FieldTypeOf(TColumnKind kind) noexcept
{
    switch (kind) {
    case TColumnKind::Integer:
        return TFieldType::ftInteger;
    case TColumnKind::String:
        return TFieldType::ftWideString;
    case TColumnKind::Int64:
        return TFieldType::ftLargeint;
    case TColumnKind::DateTime:
        return TFieldType::ftDateTime;
    }
    return TFieldType::ftUnknown;
}

// Merges several lambdas into one visitor, so each variant alternative goes to its own lambda. The
// deduction guide below lets Overloaded{...} be written without template arguments.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void AddColumnDef(TFieldDefs& defs, const TColumnInfo& column)
{
    // Only a String column carries a size. Every other kind is defined with size 0, whatever width
    // the table declares.
    defs.Add(column.name, FieldTypeOf(column.kind),
             column.kind == TColumnKind::String ? column.width : 0);
}

bool ReadColumn(TDataSetCore& ds, const TColumnInfo& column, TColumnRef value)
{
    const auto field = ds.FindField(column.name);
    // A missing field and a null field both clear the value and return false. The caller stores
    // that result in the column's flag, so the column reads as unassigned.
    if (!field || field->IsNull()) {
        ClearColumn(value);
        return false;
    }
    // The pointer alternative, set by the member's type, picks the accessor. For example, an Int64
    // column reads through AsLargeInt, and a String column is trimmed before it is stored.
    std::visit(Overloaded{
                   [&](std::int32_t* v) { *v = field->AsInteger(); },
                   [&](std::string* v) { *v = std::string(TrimControls(field->AsString())); },
                   // The whole 64-bit value: nothing of a stored value is cut off.
                   [&](std::int64_t* v) { *v = field->AsLargeInt(); },
                   [&](TDateTime* v) { *v = field->AsDateTime(); },
               },
               value);
    return true;
}

void WriteColumn(TDataSetCore& ds, const TColumnInfo& column, TColumnCRef value)
{
    TField field = ds.FieldByName(column.name);
    std::visit(Overloaded{
                   [&](const std::int32_t* v) { field.SetAsInteger(*v); },
                   [&](const std::string* v) { field.SetAsString(*v); },
                   [&](const std::int64_t* v) { field.SetAsLargeInt(*v); },
                   [&](const TDateTime* v) { field.SetAsDateTime(*v); },
               },
               value);
}

void ClearColumn(TColumnRef value)
{
    // A std::string* goes to the first lambda, because a non-template match wins over the generic
    // one. Integer, Int64 and TDateTime values are all set to 0.
    std::visit(Overloaded{
                   [](std::string* v) { v->clear(); },
                   [](auto* v) { *v = 0; },
               },
               value);
}

void CopyColumn(TColumnCRef from, TColumnRef to)
{
    std::visit(
        [](const auto* source, auto* target) {
            // Only a pair of the same kind is copied. For any other pair this branch is dropped at
            // compile time, and the target keeps its value.
            if constexpr (std::is_same_v<
                              std::remove_const_t<std::remove_pointer_t<decltype(source)>>,
                              std::remove_pointer_t<decltype(target)>>)
                *target = *source;
        },
        from, to);
}

std::string SelectAllText(std::string_view table, const TSqlCondition& condition)
{
    std::string sql = "SELECT * FROM " + std::string(table);
    // With an empty condition no WHERE is added, so the text selects every row of the table.
    if (!condition.Empty())
        sql += " WHERE " + condition.Text();
    return sql;
}

std::string SelectListText(std::string_view table, std::span<const TColumnInfo> columns,
                           const TSqlCondition& condition, const TSqlOrderBy& orderBy,
                           TSelectOption option)
{
    std::string sql = "SELECT ";
    // With Distinct the keyword is written here. The space that follows separates the option from
    // the column list.
    if (option == TSelectOption::Distinct)
        sql += "DISTINCT";
    sql += ' ';
    // The names are joined by commas without spaces. For example, the columns id and title with
    // Distinct give "SELECT DISTINCT id,title FROM meeting".
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            sql += ',';
        sql += columns[i].name;
    }
    sql += " FROM " + std::string(table);
    if (!condition.Empty())
        sql += " WHERE " + condition.Text();
    if (!orderBy.Empty())
        sql += " ORDER BY " + orderBy.Text();
    return sql;
}

std::string DeleteText(std::string_view table, const TSqlCondition& condition)
{
    return "DELETE FROM " + std::string(table) + " WHERE " + condition.Text();
}

bool RunDelete(TDBAccessor& dba, std::string_view table, const TSqlCondition& condition)
{
    // The check comes before any text is built, so an empty condition never reaches the accessor.
    if (condition.Empty())
        return false;
    // ExecuteSql needs this output argument. Its content is not read here.
    std::string retValue;
    return dba.ExecuteSql(DeleteText(table, condition), false, retValue);
}

bool SavePacket(const TClientDataSet& cds, TDataPacketFormat format,
                std::vector<std::uint8_t>& bytes) noexcept
{
    // Any format other than binary is refused before a save is tried.
    if (format != TDataPacketFormat::dfBinary)
        return false;
    // The function is declared noexcept, so a std::exception from SaveToBytes has to end here as
    // false.
    try {
        bytes = cds.SaveToBytes();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace marlox::detail
