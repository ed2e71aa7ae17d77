#pragma once
// What a template's texts and codes print: the data the templates read, and the bracketed
// expressions of their texts filled from it. An expression is a data field ("empInfo."Name"",
// also in angle brackets), `Date`, `Time`, `Now`, `Page#`, `TotalPages#`, `Line#`, a text in
// single quotes, a number, one of the formatting functions badges use (FormatDateTime,
// FormatFloat, DateToStr, TimeToStr, DateTimeToStr, IntToStr, FloatToStr, UpperCase, LowerCase,
// Trim, Copy) or several of these joined with "+". Dates and times print in the program's own
// formats (yyyy-MM-dd, HH:mm:ss).

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace marlox {

/// The rows of the data sets the templates read. Data set and field names compare without
/// regard to case.
class TReportData {
public:
    using TRow = QHash<QString, QString>;  ///< lower-case field name -> text

    void SetRows(const QString& dataSet, std::vector<TRow> rows);
    /// The rows of a data set; null when there is no such data set.
    const std::vector<TRow>* Rows(const QString& dataSet) const;
    /// The field of row `row` (empty when any of them is missing).
    QString Value(const QString& dataSet, const QString& field, int row) const;

private:
    QHash<QString, std::vector<TRow>> sets_;
};

/// Where an expression is filled: the page and, per data set, the row of the band.
struct TFillPlace {
    int Page = 1;
    int TotalPages = 1;
    QString DataSet;  ///< the data set of the band being filled (empty: none)
    int Row = 0;      ///< its row; other data sets read their first row
    QDateTime Now = QDateTime::currentDateTime();  ///< what Date, Time and Now print
};

/// The text with every bracketed expression replaced by its value; an expression that names
/// nothing known or does not read becomes empty.
QString FillText(const QString& text, const TReportData& data, const TFillPlace& place);

/// The value of one expression (the inside of the brackets); nullopt when it does not read.
std::optional<QString> EvaluateExpression(const QString& expression, const TReportData& data,
                                          const TFillPlace& place);

/// A date and time in a Delphi date format ("yyyy"年"m"月"d"日"", "hh:nn", "dddddd" ...).
QString FormatDateTimeText(const QString& format, const QDateTime& value);

/// A number in a Delphi number format ("0.00", "#,##0", "0%" ...); the first section of a
/// format with sections (";") is used for every sign.
QString FormatFloatText(const QString& format, double value);

}  // namespace marlox
