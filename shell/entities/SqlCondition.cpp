/*
 * Builds the SQL text behind TSqlCondition, TSqlOrderBy and TSqlKeyFields. Each column name goes
 * through SqlIdentifier or IsSqlIdentifier. Each value goes through SqlQuote, SqlNumber,
 * SqlDateTime or SqlQuoteLike. Each operator is matched against a fixed list. Bad input therefore
 * throws ESqlTextError instead of yielding a fragment. Conditions combine by wrapping each side in
 * parentheses, and the empty condition acts as the neutral side. Order and key lists are parsed
 * once, in their constructors, by one shared splitter, and are kept rejoined in a single form.
 */
#include "shell/entities/SqlCondition.h"

#include <array>

#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

std::string_view CheckedOperator(std::string_view op)
{
    static constexpr std::array<std::string_view, 6> kOperators = {"=", "<>", "<", "<=", ">", ">="};
    for (std::string_view allowed : kOperators)
        if (op == allowed)
            return allowed;
    // Only the first 20 characters of a refused operator go into the message, so a long input
    // cannot swell it.
    throw ESqlTextError("'" + std::string(op.substr(0, 20)) + "' is no comparison operator");
}

std::string Column(std::string_view column)
{
    return SqlIdentifier(column);
}

// Splits `text` at any of `separators`, trimming blanks, and calls `take` with each non-empty
// part; an empty part between separators is refused.
template <class Take>
void SplitList(std::string_view text, std::string_view separators, Take take)
{
    // A list of only blanks adds nothing, and the constructors then keep an empty text.
    text = TrimBlanks(text);
    if (text.empty())
        return;
    // With separator ",", "a, ,b" takes "a" and then throws on the blank middle part. "a," also
    // throws, because the part after its last comma is empty.
    while (true) {
        const auto end = text.find_first_of(separators);
        const std::string_view part = TrimBlanks(text.substr(0, end));
        if (part.empty())
            throw ESqlTextError("an empty entry in the list '" + std::string(text) + "'");
        take(part);
        if (end == std::string_view::npos)
            break;
        // This drops the part and its separator without trimming the rest. Each part is trimmed on
        // its own in the next round.
        text.remove_prefix(end + 1);
    }
}

}  // namespace

TSqlCondition TSqlCondition::Eq(std::string_view column, std::string_view value)
{
    return TSqlCondition(Column(column) + " = " + SqlQuote(value));
}

TSqlCondition TSqlCondition::Eq(std::string_view column, std::int64_t value)
{
    return TSqlCondition(Column(column) + " = " + SqlNumber(value));
}

TSqlCondition TSqlCondition::Compare(std::string_view column, std::string_view op,
                                     std::string_view value)
{
    return TSqlCondition(Column(column) + " " + std::string(CheckedOperator(op)) + " " +
                         SqlQuote(value));
}

TSqlCondition TSqlCondition::Compare(std::string_view column, std::string_view op,
                                     std::int64_t value)
{
    return TSqlCondition(Column(column) + " " + std::string(CheckedOperator(op)) + " " +
                         SqlNumber(value));
}

TSqlCondition TSqlCondition::CompareDateTime(std::string_view column, std::string_view op,
                                             TDateTime value)
{
    return TSqlCondition(Column(column) + " " + std::string(CheckedOperator(op)) + " " +
                         SqlDateTime(value));
}

TSqlCondition TSqlCondition::Like(std::string_view column, std::string_view value, TLikeMatch match)
{
    return TSqlCondition(Column(column) + " LIKE " + SqlQuoteLike(value, match));
}

TSqlCondition TSqlCondition::IsNull(std::string_view column)
{
    return TSqlCondition(Column(column) + " IS NULL");
}

TSqlCondition TSqlCondition::IsNotNull(std::string_view column)
{
    return TSqlCondition(Column(column) + " IS NOT NULL");
}

TSqlCondition TSqlCondition::In(std::string_view column,
                                std::initializer_list<std::string_view> values)
{
    // An empty list gives a predicate no row meets rather than an empty condition, which would
    // mean no WHERE clause at all.
    if (values.size() == 0)
        return TSqlCondition("1 = 0");
    std::string text = Column(column) + " IN (";
    for (std::string_view v : values)
        text += SqlQuote(v) + ",";
    // The trailing comma of the last value becomes the closing parenthesis, so two values give
    // "col IN (x,y)" with x and y quoted.
    text.back() = ')';
    return TSqlCondition(std::move(text));
}

TSqlCondition TSqlCondition::In(std::string_view column, std::initializer_list<std::int64_t> values)
{
    if (values.size() == 0)
        return TSqlCondition("1 = 0");
    std::string text = Column(column) + " IN (";
    for (std::int64_t v : values)
        text += SqlNumber(v) + ",";
    text.back() = ')';
    return TSqlCondition(std::move(text));
}

TSqlCondition operator&&(const TSqlCondition& a, const TSqlCondition& b)
{
    // Returning the other side lets a filter grow from a default-constructed condition. The
    // parentheses keep an OR inside an AND grouped as it was built.
    if (a.Empty())
        return b;
    if (b.Empty())
        return a;
    return TSqlCondition("(" + a.text_ + ") AND (" + b.text_ + ")");
}

TSqlCondition operator||(const TSqlCondition& a, const TSqlCondition& b)
{
    if (a.Empty())
        return b;
    if (b.Empty())
        return a;
    return TSqlCondition("(" + a.text_ + ") OR (" + b.text_ + ")");
}

TSqlCondition TSqlCondition::operator!() const
{
    // The empty condition stays empty, so negating "no filter" still reads every row.
    if (Empty())
        return *this;
    return TSqlCondition("NOT (" + text_ + ")");
}

TSqlOrderBy::TSqlOrderBy(std::string_view text)
{
    SplitList(text, ",", [this](std::string_view item) {
        // The name runs to the first blank or tab. Whatever follows it, trimmed, must be asc or
        // desc in any case, and it is written in upper case. "Id desc" becomes the checked
        // identifier followed by " DESC".
        const auto blank = item.find_first_of(" \t");
        const std::string_view name = item.substr(0, blank);
        std::string entry = SqlIdentifier(name);
        if (blank != std::string_view::npos) {
            const std::string_view direction = TrimBlanks(item.substr(blank));
            if (SameText(direction, "asc"))
                entry += " ASC";
            else if (SameText(direction, "desc"))
                entry += " DESC";
            else
                throw ESqlTextError("'" + std::string(item) + "' is no column to order by");
        }
        // Entries are rejoined with bare commas, whatever blanks stood around the commas in the
        // input.
        text_ += (text_.empty() ? "" : ",") + entry;
    });
}

TSqlKeyFields::TSqlKeyFields(std::string_view text)
{
    SplitList(text, ",;", [this](std::string_view name) {
        // Key names are checked but not rewritten. They are rejoined with ";" whichever separator
        // the input used, so "MeetingId, EmpNo" becomes "MeetingId;EmpNo".
        if (!IsSqlIdentifier(name))
            throw ESqlTextError("'" + std::string(name) + "' is no key column");
        text_.append(text_.empty() ? "" : ";").append(name);
    });
}

}  // namespace marlox
