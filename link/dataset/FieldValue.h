#pragma once
// Field values and field definitions of the dataset engine.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/dataset/FieldType.h"

namespace marlox {

/// A byte block (blob and bytes fields).
using TBytes = std::vector<std::uint8_t>;

/// One field value. std::monostate is null. Which alternative a stored value has follows the
/// field's kind (see TFieldKind): integers as std::int64_t, booleans as bool, floats and
/// TDateTime values as double, decimals and texts as std::string, byte blocks as TBytes.
/// A value of another alternative is converted when it is stored (an int into a float field,
/// a text into a date field ...), or refused with EDataSetError when it does not fit.
using TFieldValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, TBytes>;

/// Whether the value is null.
inline bool IsNullValue(const TFieldValue& v) noexcept
{
    return std::holds_alternative<std::monostate>(v);
}

/// The definition of one field.
struct TFieldDef {
    std::string Name;  ///< unique in its dataset without regard to ASCII case
    TFieldType DataType = TFieldType::ftUnknown;
    int Size =
        0;  ///< text: most characters; bytes: most bytes; decimal: digits after the point; 0: no limit
    int Precision = 0;      ///< decimal: most digits in all (0: no limit); 0 for other types
    bool Required = false;  ///< a record cannot be posted with this field null

    friend bool operator==(const TFieldDef&, const TFieldDef&) = default;
};

/// Largest field count and field name length of a dataset.
inline constexpr int kMaxFieldCount = 4096;
inline constexpr std::size_t kMaxFieldNameBytes = 255;

/// The field definitions of a dataset, in field order.
class TFieldDefs {
public:
    /// Adds a definition. Throws EDataSetError for an empty or too long name, a name already
    /// present, a type that a dataset cannot hold, a negative size or precision, or one field
    /// too many.
    void Add(std::string_view Name, TFieldType DataType, int Size = 0, bool Required = false);
    /// Adds a decimal field (ftBCD, ftFMTBcd) of Precision digits, Scale of them after the point.
    void AddDecimal(std::string_view Name, TFieldType DataType, int Precision, int Scale,
                    bool Required = false);
    /// Adds a checked copy of a definition (same checks as above).
    void Add(const TFieldDef& def);

    void Clear() noexcept { defs_.clear(); }
    int Count() const noexcept { return static_cast<int>(defs_.size()); }
    bool empty() const noexcept { return defs_.empty(); }
    const TFieldDef& operator[](int index) const
    {
        return defs_.at(static_cast<std::size_t>(index));
    }

    /// Index of the field whose name equals Name without regard to ASCII case; -1 when none.
    int IndexOf(std::string_view Name) const noexcept;

    auto begin() const noexcept { return defs_.begin(); }
    auto end() const noexcept { return defs_.end(); }

    friend bool operator==(const TFieldDefs&, const TFieldDefs&) = default;

private:
    std::vector<TFieldDef> defs_;
};

/// Whether two names are equal without regard to ASCII case.
bool SameFieldName(std::string_view a, std::string_view b) noexcept;

}  // namespace marlox
