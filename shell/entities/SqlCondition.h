#pragma once
// Conditions, orders and key lists for the record entities, built from checked column names and
// quoted values (link/core/SqlQuote.h), so that no input reaches SQL text unquoted.
//
//   auto c = TSqlCondition::Eq("DepId", code) && TSqlCondition::Eq("IsSign", 1);
//   Tdepartment::ReadFromDB(DBA, c);
//
// Every factory throws ESqlTextError for a column that is no plain identifier, an operator that
// is not a comparison, or a text with a NUL character.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "link/core/DateTime.h"
#include "link/core/SqlQuote.h"

namespace marlox {

class TSqlCondition {
public:
    /// The empty condition: no WHERE clause.
    TSqlCondition() = default;

    /// column = value
    static TSqlCondition Eq(std::string_view column, std::string_view value);
    static TSqlCondition Eq(std::string_view column, const char* value)
    {
        return Eq(column, std::string_view(value));
    }
    static TSqlCondition Eq(std::string_view column, std::int64_t value);
    static TSqlCondition Eq(std::string_view column, int value)
    {
        return Eq(column, static_cast<std::int64_t>(value));
    }
    /// column <op> value, op one of = <> < <= > >=.
    static TSqlCondition Compare(std::string_view column, std::string_view op,
                                 std::string_view value);
    static TSqlCondition Compare(std::string_view column, std::string_view op, std::int64_t value);
    static TSqlCondition CompareDateTime(std::string_view column, std::string_view op,
                                         TDateTime value);
    /// column LIKE pattern, the value matched literally as `match` says.
    static TSqlCondition Like(std::string_view column, std::string_view value, TLikeMatch match);
    /// column IS NULL / IS NOT NULL.
    static TSqlCondition IsNull(std::string_view column);
    static TSqlCondition IsNotNull(std::string_view column);
    /// column IN (values); with no value a condition that no row meets.
    static TSqlCondition In(std::string_view column,
                            std::initializer_list<std::string_view> values);
    static TSqlCondition In(std::string_view column, std::initializer_list<std::int64_t> values);

    /// Both conditions; an empty side gives the other one.
    friend TSqlCondition operator&&(const TSqlCondition& a, const TSqlCondition& b);
    /// Either condition; an empty side gives the other one.
    friend TSqlCondition operator||(const TSqlCondition& a, const TSqlCondition& b);
    /// The negation; empty stays empty.
    TSqlCondition operator!() const;

    bool Empty() const noexcept { return text_.empty(); }
    /// The SQL text (without "WHERE").
    const std::string& Text() const noexcept { return text_; }

private:
    explicit TSqlCondition(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

/// An ORDER BY list: column names, each optionally followed by ASC or DESC, separated by commas
/// ("Id desc", "OperatorId", "DepId, Id DESC"). Checked when made; throws ESqlTextError for
/// anything else.
class TSqlOrderBy {
public:
    TSqlOrderBy() = default;
    TSqlOrderBy(std::string_view text);
    TSqlOrderBy(const char* text) : TSqlOrderBy(std::string_view(text)) {}

    bool Empty() const noexcept { return text_.empty(); }
    const std::string& Text() const noexcept { return text_; }

private:
    std::string text_;
};

/// A list of key columns separated by "," or ";" ("id", "MeetingId;EmpNo"). Checked when made;
/// throws ESqlTextError for anything else.
class TSqlKeyFields {
public:
    TSqlKeyFields() = default;
    TSqlKeyFields(std::string_view text);
    TSqlKeyFields(const char* text) : TSqlKeyFields(std::string_view(text)) {}

    bool Empty() const noexcept { return text_.empty(); }
    const std::string& Text() const noexcept { return text_; }

private:
    std::string text_;
};

/// What a list read puts between SELECT and the column list.
enum class TSelectOption {
    None,      ///< nothing: "SELECT " and a second blank
    Distinct,  ///< "DISTINCT"
};

}  // namespace marlox
