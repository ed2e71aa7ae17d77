/*
 * Classifies each field type into the kind of value it stores, gives it a printable name and, for
 * the integer types, the range of values it accepts; these tables drive the conversions in
 * FieldConvert. TFieldDefs keeps the list of field definitions in order, checking each one as it
 * is added (name present, at most the byte limit and UTF-8, a type with a kind, non-negative size
 * and precision, a name not used yet, room below the field limit) and finds fields by name through
 * SameText.
 */
#include "link/dataset/FieldType.h"

#include <limits>

#include "link/core/VelStrUtils.h"
#include "link/dataset/FieldConvert.h"
#include "link/dataset/FieldValue.h"

namespace marlox {

std::optional<TFieldKind> KindOfFieldType(TFieldType type) noexcept
{
    using enum TFieldType;
    // The switch has no default, so ftUnknown and any value outside the enumerators give no kind;
    // callers treat that as a type a dataset cannot hold.
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        return TFieldKind::Integer;
    case ftBoolean:
        return TFieldKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftSingle:
        return TFieldKind::Float;
    case ftBCD:
    case ftFMTBcd:
        return TFieldKind::Decimal;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return TFieldKind::DateTime;
    case ftString:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftFixedWideChar:
    case ftWideMemo:
        return TFieldKind::Text;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
        return TFieldKind::Bytes;
    case ftUnknown:
        break;
    }
    return std::nullopt;
}

std::string_view FieldTypeName(TFieldType type) noexcept
{
    using enum TFieldType;
    // Used in error messages; ftUnknown and any value outside the enumerators are named
    // "ftUnknown".
    switch (type) {
    case ftString:
        return "ftString";
    case ftSmallint:
        return "ftSmallint";
    case ftInteger:
        return "ftInteger";
    case ftWord:
        return "ftWord";
    case ftBoolean:
        return "ftBoolean";
    case ftFloat:
        return "ftFloat";
    case ftCurrency:
        return "ftCurrency";
    case ftBCD:
        return "ftBCD";
    case ftDate:
        return "ftDate";
    case ftTime:
        return "ftTime";
    case ftDateTime:
        return "ftDateTime";
    case ftBytes:
        return "ftBytes";
    case ftVarBytes:
        return "ftVarBytes";
    case ftAutoInc:
        return "ftAutoInc";
    case ftBlob:
        return "ftBlob";
    case ftMemo:
        return "ftMemo";
    case ftGraphic:
        return "ftGraphic";
    case ftFmtMemo:
        return "ftFmtMemo";
    case ftTypedBinary:
        return "ftTypedBinary";
    case ftFixedChar:
        return "ftFixedChar";
    case ftWideString:
        return "ftWideString";
    case ftLargeint:
        return "ftLargeint";
    case ftGuid:
        return "ftGuid";
    case ftTimeStamp:
        return "ftTimeStamp";
    case ftFMTBcd:
        return "ftFMTBcd";
    case ftFixedWideChar:
        return "ftFixedWideChar";
    case ftWideMemo:
        return "ftWideMemo";
    case ftLongWord:
        return "ftLongWord";
    case ftShortint:
        return "ftShortint";
    case ftByte:
        return "ftByte";
    case ftExtended:
        return "ftExtended";
    case ftSingle:
        return "ftSingle";
    case ftUnknown:
        break;
    }
    return "ftUnknown";
}

TIntRange IntRangeOfFieldType(TFieldType type) noexcept
{
    using enum TFieldType;
    // Ranges are given as int64, which holds even the largest ftLongWord value. Every other type,
    // including ftLargeint and the non-integer types, gets the full int64 range, so CheckedRange
    // never refuses for them.
    switch (type) {
    case ftShortint:
        return {-128, 127};
    case ftByte:
        return {0, 255};
    case ftSmallint:
        return {-32768, 32767};
    case ftWord:
        return {0, 65535};
    case ftInteger:
    case ftAutoInc:
        return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    case ftLongWord:
        return {0, std::numeric_limits<std::uint32_t>::max()};
    default:
        return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

bool SameFieldName(std::string_view a, std::string_view b) noexcept
{
    return SameText(a, b);
}

void TFieldDefs::Add(std::string_view Name, TFieldType DataType, int Size, bool Required)
{
    // A Precision of 0 leaves a decimal field without a digit limit; for other types Size limits
    // text length or byte count.
    Add(TFieldDef{std::string(Name), DataType, Size, 0, Required});
}

void TFieldDefs::AddDecimal(std::string_view Name, TFieldType DataType, int Precision, int Scale,
                            bool Required)
{
    // Only ftBCD and ftFMTBcd pass this check.
    if (KindOfFieldType(DataType) != TFieldKind::Decimal)
        throw EDataSetError("Field '" + std::string(Name) + "' is not a decimal type");
    // With Precision 0 any Scale is accepted, since the field has no digit limit.
    if (Precision > 0 && Scale > Precision)
        throw EDataSetError("Field '" + std::string(Name) + "' has more decimals than digits");
    // Scale goes into the Size slot, which CheckDecimalFits reads as the allowed number of
    // decimals.
    Add(TFieldDef{std::string(Name), DataType, Scale, Precision, Required});
}

void TFieldDefs::Add(const TFieldDef& def)
{
    // Checks run in this order, so a value breaking several rules reports the first one, and
    // nothing is added when any check throws.
    if (def.Name.empty())
        throw EDataSetError("Field name missing");
    if (def.Name.size() > kMaxFieldNameBytes)
        throw EDataSetError("Field name longer than 255 bytes: '" + def.Name.substr(0, 32) +
                            "...'");
    if (!detail::IsUtf8(def.Name))
        throw EDataSetError("Field name is not UTF-8");
    if (!KindOfFieldType(def.DataType))
        throw EDataSetError("Field '" + def.Name + "' has a type that a dataset cannot hold (" +
                            std::to_string(static_cast<int>(def.DataType)) + ")");
    if (def.Size < 0 || def.Precision < 0)
        throw EDataSetError("Field '" + def.Name + "' has a negative size or precision");
    // Duplicates are found with the same name match as lookups, so two names that SameText treats
    // as equal cannot both be added.
    if (IndexOf(def.Name) >= 0)
        throw EDataSetError("Duplicate field name '" + def.Name + "'");
    if (Count() >= kMaxFieldCount)
        throw EDataSetError("More than 4096 fields");
    defs_.push_back(def);
}

int TFieldDefs::IndexOf(std::string_view Name) const noexcept
{
    // A linear scan that gives the first matching position, or -1 when no field has that name.
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (SameFieldName(defs_[i].Name, Name))
            return static_cast<int>(i);
    return -1;
}

}  // namespace marlox
