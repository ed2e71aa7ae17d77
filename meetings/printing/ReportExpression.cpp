/*
 * Fills report texts and formats values for them. FillText finds each bracketed expression,
 * EvaluateExpression runs a TParser over its inside, and the parser builds TValue results that
 * read fields from TReportData and variables from TFillPlace. The functions FormatDateTime and
 * FormatFloat hand their work to FormatDateTimeText and FormatFloatText. Any expression that fails
 * becomes empty text in the filled result. TReportData keys data sets and fields in lowercase, so
 * names in expressions match regardless of case.
 */
#include "meetings/printing/ReportExpression.h"

#include <QRegularExpression>

#include <cmath>

namespace marlox {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
const QString kTimeFormat = QStringLiteral("HH:mm:ss");

/// A value while an expression is worked out.
struct TValue {
    // Date, Time and DateTime all keep their value in Moment and differ only in how AsText prints
    // it.
    enum class TKind : std::uint8_t {
        Text,
        Number,
        Date,
        Time,
        DateTime
    };
    TKind Kind = TKind::Text;
    QString Text;
    double Number = 0;
    QDateTime Moment;

    static TValue OfText(QString text) { return {TKind::Text, std::move(text), 0, {}}; }
    static TValue OfNumber(double number) { return {TKind::Number, {}, number, {}}; }
    static TValue OfMoment(TKind kind, QDateTime moment) { return {kind, {}, 0, moment}; }

    bool IsMoment() const
    {
        return Kind == TKind::Date || Kind == TKind::Time || Kind == TKind::DateTime;
    }

    // A DateTime at midnight prints only its date: 2026-12-13 00:00 gives "2026-12-13", while
    // 08:30 gives "2026-12-13 08:30:00". Numbers keep 15 significant digits, so 0.1 + 0.2 prints
    // "0.3".
    QString AsText() const
    {
        switch (Kind) {
        case TKind::Text:
            return Text;
        case TKind::Number:
            return QString::number(Number, 'g', 15);
        case TKind::Date:
            return Moment.date().toString(kDateFormat);
        case TKind::Time:
            return Moment.time().toString(kTimeFormat);
        case TKind::DateTime:
            return Moment.time() == QTime(0, 0) ? Moment.date().toString(kDateFormat)
                                                : Moment.toString(kDateFormat + u' ' + kTimeFormat);
        }
        return {};
    }

    // Only numbers and texts convert; a text is trimmed first (" 42 " gives 42), and a moment or
    // an unreadable text gives nullopt.
    std::optional<double> AsNumber() const
    {
        if (Kind == TKind::Number)
            return Number;
        if (Kind != TKind::Text)
            return std::nullopt;
        bool ok = false;
        const double number = Text.trimmed().toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    }

    /// A moment, also from a text as the data sets hold them ("1990-05-01", "2026/12/13 08:30").
    std::optional<QDateTime> AsMoment() const
    {
        if (IsMoment())
            return Moment;
        if (Kind != TKind::Text)
            return std::nullopt;
        const QString text = Text.trimmed();
        for (const char* format :
             {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy/M/d H:mm:ss",
              "yyyy/M/d H:mm", "yyyy-M-d", "yyyy/M/d", "yyyyMMdd", "yyyy.M.d"}) {
            const QString f = QString::fromLatin1(format);
            if (f.contains(u'H')) {
                const QDateTime moment = QDateTime::fromString(text, f);
                if (moment.isValid())
                    return moment;
            } else if (const QDate date = QDate::fromString(text, f); date.isValid()) {
                return QDateTime(date, QTime(0, 0));
            }
        }
        return std::nullopt;
    }
};

using TKind = TValue::TKind;

// A recursive-descent parser over one expression. Sum handles '+', and Term handles parentheses,
// quoted text, fields in angle brackets, numbers and names. at_ is the read position, shared by
// all steps.
class TParser {
public:
    TParser(QStringView text, const TReportData& data, const TFillPlace& place)
        : text_(text), data_(data), place_(place)
    {}

    // The parse succeeds only when the whole text is used; "1 2" fails because of the text left
    // over after "1".
    std::optional<TValue> Parse()
    {
        auto value = Sum();
        SkipSpace();
        if (!value || at_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    // Only Sum counts depth, and every parenthesis and call argument passes through Sum. Deeper
    // nesting fails instead of recursing without bound.
    static constexpr int kMaxDepth = 32;  ///< nesting of calls and parentheses

    void SkipSpace()
    {
        while (at_ < text_.size() && text_[at_].isSpace())
            ++at_;
    }
    bool Take(QChar c)
    {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // '+' adds only when both sides are of kind Number; otherwise it joins their texts. So 1+2
    // gives 3, but '1'+2 gives "12". Field values are texts, so fields are always joined.
    std::optional<TValue> Sum()
    {
        if (++depth_ > kMaxDepth)
            return std::nullopt;
        auto value = Term();
        while (value && Take(u'+')) {
            const auto right = Term();
            if (!right)
                return std::nullopt;
            const auto a = value->Kind == TKind::Number ? value->AsNumber() : std::nullopt;
            const auto b = right->Kind == TKind::Number ? right->AsNumber() : std::nullopt;
            value = a && b ? TValue::OfNumber(*a + *b)
                           : TValue::OfText(value->AsText() + right->AsText());
        }
        --depth_;
        return value;
    }

    // A '-' counts only as the sign of a number written right after it; there is no subtraction.
    std::optional<TValue> Term()
    {
        SkipSpace();
        if (at_ >= text_.size())
            return std::nullopt;
        const QChar c = text_[at_];
        if (c == u'(') {
            ++at_;
            auto value = Sum();
            return value && Take(u')') ? value : std::nullopt;
        }
        if (c == u'\'')
            return Quoted();
        // The inside up to the first '>' is parsed as a whole expression by a new parser over the
        // same data and place.
        if (c == u'<') {  // a field in angle brackets
            const qsizetype end = text_.indexOf(u'>', at_);
            if (end < 0)
                return std::nullopt;
            auto value = TParser(text_.sliced(at_ + 1, end - at_ - 1), data_, place_).Parse();
            at_ = end + 1;
            return value;
        }
        if (c.isDigit() || (c == u'-' && at_ + 1 < text_.size() && text_[at_ + 1].isDigit()))
            return Number();
        if (c.isLetter() || c == u'_')
            return Name();
        return std::nullopt;
    }

    // Two quotes in a row stand for one: 'it''s' gives it's.
    std::optional<TValue> Quoted()
    {
        QString text;
        for (++at_; at_ < text_.size(); ++at_) {
            if (text_[at_] == u'\'') {
                if (at_ + 1 < text_.size() && text_[at_ + 1] == u'\'') {
                    text += u'\'';
                    ++at_;
                    continue;
                }
                ++at_;
                return TValue::OfText(text);
            }
            text += text_[at_];
        }
        return std::nullopt;  // no closing quote
    }

    std::optional<TValue> Number()
    {
        const qsizetype from = at_;
        ++at_;
        while (at_ < text_.size() && (text_[at_].isDigit() || text_[at_] == u'.'))
            ++at_;
        bool ok = false;
        const double number = text_.sliced(from, at_ - from).toDouble(&ok);
        return ok ? std::optional<TValue>(TValue::OfNumber(number)) : std::nullopt;
    }

    // '#' is a name character so that Page#, TotalPages# and Line# read as names.
    QString Identifier()
    {
        const qsizetype from = at_;
        while (at_ < text_.size() &&
               (text_[at_].isLetterOrNumber() || text_[at_] == u'_' || text_[at_] == u'#'))
            ++at_;
        return text_.sliced(from, at_ - from).toString();
    }

    // After the name, a '.' makes it a data set's field and a '(' a function call; otherwise it
    // must be a built-in variable, and an unknown name fails.
    std::optional<TValue> Name()
    {
        const QString name = Identifier();
        if (Take(u'.'))
            return Field(name);
        if (Take(u'('))
            return Call(name);
        return Variable(name);
    }

    /// `dataSet."field"` or `dataSet.field`; the band's row for its own data set.
    std::optional<TValue> Field(const QString& dataSet)
    {
        SkipSpace();
        QString field;
        if (at_ < text_.size() && text_[at_] == u'"') {
            const qsizetype end = text_.indexOf(u'"', at_ + 1);
            if (end < 0)
                return std::nullopt;
            field = text_.sliced(at_ + 1, end - at_ - 1).toString();
            at_ = end + 1;
        } else {
            field = Identifier();
        }
        if (field.trimmed().isEmpty())
            return std::nullopt;
        // Only the band's own data set follows the current row; every other data set is read at
        // its first row.
        const int row = dataSet.compare(place_.DataSet, Qt::CaseInsensitive) == 0 ? place_.Row : 0;
        return TValue::OfText(data_.Value(dataSet, field.trimmed(), row));
    }

    std::optional<TValue> Variable(const QString& name) const
    {
        const auto is = [&name](const char* what) {
            return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
        };
        if (is("Date"))
            return TValue::OfMoment(TKind::Date, QDateTime(place_.Now.date(), QTime(0, 0)));
        if (is("Time"))
            return TValue::OfMoment(TKind::Time, place_.Now);
        if (is("Now"))
            return TValue::OfMoment(TKind::DateTime, place_.Now);
        if (is("Page#") || is("Page"))
            return TValue::OfNumber(place_.Page);
        if (is("TotalPages#") || is("TotalPages"))
            return TValue::OfNumber(place_.TotalPages);
        if (is("Line#") || is("Line"))
            return TValue::OfNumber(place_.Row + 1);
        return std::nullopt;
    }

    // Arguments are full Sums separated by commas. A function matches by its name (ignoring case)
    // and by its argument count, and a wrong count fails like an unknown name.
    std::optional<TValue> Call(const QString& name)
    {
        std::vector<TValue> args;
        if (!Take(u')')) {
            do {
                auto arg = Sum();
                if (!arg)
                    return std::nullopt;
                args.push_back(std::move(*arg));
            } while (Take(u','));
            if (!Take(u')'))
                return std::nullopt;
        }
        const auto is = [&](const char* what, std::size_t count) {
            return args.size() == count &&
                   name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
        };
        // Empty parentheses fall back to the variables, so Date() equals Date.
        if (args.empty())
            return Variable(name);  // Date(), Now() ...
        // The moment may be a text as the data sets hold it, such as "1990-05-01", because
        // AsMoment reads it.
        if (is("FormatDateTime", 2)) {
            const auto moment = args[1].AsMoment();
            return moment ? std::optional(
                                TValue::OfText(FormatDateTimeText(args[0].AsText(), *moment)))
                          : std::nullopt;
        }
        if (is("FormatFloat", 2)) {
            const auto number = args[1].AsNumber();
            return number
                       ? std::optional(TValue::OfText(FormatFloatText(args[0].AsText(), *number)))
                       : std::nullopt;
        }
        if (is("DateToStr", 1) || is("TimeToStr", 1) || is("DateTimeToStr", 1)) {
            const auto moment = args[0].AsMoment();
            if (!moment)
                return std::nullopt;
            // The moment is retyped so that AsText prints only the part the function names.
            const TKind kind = is("DateToStr", 1)   ? TKind::Date
                               : is("TimeToStr", 1) ? TKind::Time
                                                    : TKind::DateTime;
            return TValue::OfText(TValue::OfMoment(kind, *moment).AsText());
        }
        // IntToStr truncates toward zero: 3.7 gives "3" and -3.7 gives "-3".
        if (is("IntToStr", 1) || is("FloatToStr", 1)) {
            const auto number = args[0].AsNumber();
            if (!number)
                return std::nullopt;
            return TValue::OfText(is("IntToStr", 1) ? QString::number(std::trunc(*number), 'f', 0)
                                                    : QString::number(*number, 'g', 15));
        }
        if (is("UpperCase", 1))
            return TValue::OfText(args[0].AsText().toUpper());
        if (is("LowerCase", 1))
            return TValue::OfText(args[0].AsText().toLower());
        if (is("Trim", 1))
            return TValue::OfText(args[0].AsText().trimmed());
        // Copy counts from 1: Copy('abcdef', 2, 3) gives from = 1 and mid(1, 3), which is "bcd". A
        // start of 0 or below reads from the first character, and a start past the end gives empty
        // text.
        if (is("Copy", 3)) {
            const auto index = args[1].AsNumber();
            const auto count = args[2].AsNumber();
            if (!index || !count)
                return std::nullopt;
            const QString text = args[0].AsText();
            // Positions past the text (or not numbers at all) are clamped before they become
            // integers: a number out of range has no integer value.
            const auto position = [&text](double value) {
                // For example, on "abc" the value 10 becomes 4 (size + 1), and NaN or -2 becomes
                // 0.
                return std::isnan(value) || value <= 0 ? qsizetype{0}
                       : value > static_cast<double>(text.size()) + 1
                           ? text.size() + 1
                           : static_cast<qsizetype>(value);
            };
            const qsizetype from = std::max<qsizetype>(0, position(*index) - 1);
            return TValue::OfText(from >= text.size() ? QString()
                                                      : text.mid(from, position(*count)));
        }
        return std::nullopt;
    }

    QStringView text_;
    const TReportData& data_;
    const TFillPlace& place_;
    qsizetype at_ = 0;
    int depth_ = 0;
};

// Monday comes first because QDate::dayOfWeek gives 1 for Monday; the tables are read at
// dayOfWeek() - 1 and month() - 1.
const char* const kShortDays[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
const char* const kLongDays[] = {"星期一", "星期二", "星期三", "星期四",
                                 "星期五", "星期六", "星期日"};
const char* const kLongMonths[] = {"一月", "二月", "三月", "四月", "五月",   "六月",
                                   "七月", "八月", "九月", "十月", "十一月", "十二月"};

// Pads to at least two digits: 5 gives "05". For years it receives year % 100, so 2026 gives "26".
QString TwoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

// The name is lowercased, so Rows and Value find it regardless of case.
void TReportData::SetRows(const QString& dataSet, std::vector<TRow> rows)
{
    sets_.insert(dataSet.toLower(), std::move(rows));
}

const std::vector<TReportData::TRow>* TReportData::Rows(const QString& dataSet) const
{
    const auto found = sets_.constFind(dataSet.toLower());
    return found == sets_.cend() ? nullptr : &*found;
}

// An unknown data set or a row out of range gives empty text. The field name is lowercased before
// the lookup, so a row's keys must be lowercase to be found.
QString TReportData::Value(const QString& dataSet, const QString& field, int row) const
{
    const auto* rows = Rows(dataSet);
    if (!rows || row < 0 || row >= static_cast<int>(rows->size()))
        return {};
    return (*rows)[static_cast<std::size_t>(row)].value(field.toLower());
}

// Gives nullopt when the parse fails; a successful value always comes back as text.
std::optional<QString> EvaluateExpression(const QString& expression, const TReportData& data,
                                          const TFillPlace& place)
{
    auto value = TParser(expression, data, place).Parse();
    return value ? std::optional<QString>(value->AsText()) : std::nullopt;
}

// Text outside the brackets is copied as it is, and each bracketed expression is replaced by its
// value, or by nothing when it fails. "Hello [Emp.Name]!" gives "Hello Ann!" for a first Emp row
// whose name field holds "Ann". A '[' that is never closed ends the scan, and the rest is copied
// as it is.
QString FillText(const QString& text, const TReportData& data, const TFillPlace& place)
{
    QString out;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(u'[', from);
        if (open < 0)
            break;
        // The expression ends at the bracket that closes it; quotes may hold brackets.
        qsizetype close = -1;
        int depth = 0;
        bool quoted = false;
        // depth counts the inner '[' characters, so "[a[b]c]" ends at its last ']'. A quote
        // toggles quoted, so brackets inside quoted text are ignored.
        for (qsizetype i = open + 1; i < text.size() && close < 0; ++i) {
            const QChar c = text[i];
            if (c == u'\'')
                quoted = !quoted;
            else if (!quoted && c == u'[')
                ++depth;
            else if (!quoted && c == u']' && depth-- == 0)
                close = i;
        }
        if (close < 0)
            break;
        out += QStringView(text).sliced(from, open - from);
        out += EvaluateExpression(text.mid(open + 1, close - open - 1), data, place)
                   .value_or(QString());
        from = close + 1;
    }
    out += QStringView(text).sliced(std::min(from, text.size()));
    return out;
}

// Each run of one letter, ignoring case, picks a field and its width. Quoted text is copied
// without its quotes, '/' becomes '-', and any other character is copied. For 2026-12-13 08:30,
// "yyyy/mm/dd hh:mm" gives "2026-12-13 08:30".
QString FormatDateTimeText(const QString& format, const QDateTime& value)
{
    const QDate date = value.date();
    const QTime time = value.time();
    // The 12-hour setting applies to the whole format, even to hours before the marker: 13 becomes
    // 1 and 0 becomes 12.
    const bool twelveHours = format.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                             format.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
    QString out;
    // Only y, m, d and h change afterHour, so the ':' in "hh:mm" leaves it set and "mm" still
    // means minutes.
    bool afterHour = false;  // "m" right after an hour means minutes
    qsizetype i = 0;
    const auto run = [&](QChar c) {
        qsizetype n = 0;
        while (i + n < format.size() && format[i + n].toLower() == c)
            ++n;
        i += n;
        return static_cast<int>(n);
    };
    while (i < format.size()) {
        const QChar c = format[i];
        const QChar lower = c.toLower();
        if (c == u'\'' || c == u'"') {
            // A quote that is never closed copies the rest of the format.
            const qsizetype end = format.indexOf(c, i + 1);
            out += format.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? format.size() : end + 1;
            continue;
        }
        if (format.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            i += 5;
            continue;
        }
        if (format.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("A") : QStringLiteral("P");
            i += 3;
            continue;
        }
        int n = 0;
        if (lower == u'y') {
            n = run(u'y');
            out += n <= 2 ? TwoDigits(date.year() % 100) : QString::number(date.year());
            afterHour = false;
        } else if (lower == u'm') {
            // One or two m's give the month's number, three give the number followed by "月", and
            // four or more give the month's name. After an hour, three or more m's still mean the
            // month.
            n = run(u'm');
            if (afterHour && n <= 2)
                out += n == 1 ? QString::number(time.minute()) : TwoDigits(time.minute());
            else if (n == 1)
                out += QString::number(date.month());
            else if (n == 2)
                out += TwoDigits(date.month());
            else if (n == 3)
                out += QString::number(date.month()) + QStringLiteral("月");
            else
                out += QString::fromUtf8(kLongMonths[date.month() - 1]);
            afterHour = false;
        } else if (lower == u'd') {
            // One or two d's give the day's number, three or four give the weekday's short or long
            // name, five give "yyyy-MM-dd", and six or more give the Chinese long date.
            n = run(u'd');
            if (n == 1)
                out += QString::number(date.day());
            else if (n == 2)
                out += TwoDigits(date.day());
            else if (n == 3)
                out += QString::fromUtf8(kShortDays[date.dayOfWeek() - 1]);
            else if (n == 4)
                out += QString::fromUtf8(kLongDays[date.dayOfWeek() - 1]);
            else if (n == 5)
                out += date.toString(kDateFormat);
            else
                out += date.toString(QStringLiteral("yyyy年M月d日"));
            afterHour = false;
        } else if (lower == u'h') {
            n = run(u'h');
            int hour = time.hour();
            if (twelveHours)
                hour = hour % 12 == 0 ? 12 : hour % 12;
            out += n == 1 ? QString::number(hour) : TwoDigits(hour);
            afterHour = true;
        } else if (lower == u'n') {
            n = run(u'n');
            out += n == 1 ? QString::number(time.minute()) : TwoDigits(time.minute());
        } else if (lower == u's') {
            n = run(u's');
            out += n == 1 ? QString::number(time.second()) : TwoDigits(time.second());
        } else if (lower == u'z') {
            // One or two z's give the milliseconds unpadded; three or more pad them to three
            // digits.
            n = run(u'z');
            out += n >= 3 ? QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'))
                          : QString::number(time.msec());
        } else if (lower == u't') {
            // Always 24-hour: one t gives HH:mm and more give HH:mm:ss, whatever the am/pm
            // setting.
            n = run(u't');
            out += time.toString(n == 1 ? QStringLiteral("HH:mm") : kTimeFormat);
        } else if (lower == u'c') {
            // A single c prints the date and time as AsText does, dropping the time at midnight.
            ++i;
            out += TValue::OfMoment(TKind::DateTime, value).AsText();
        } else if (c == u'/') {
            ++i;
            out += u'-';
        } else {
            ++i;
            out += c;
        }
    }
    return out;
}

// Only the format's first ';' section is used. For example, "#,##0.00" with 1234.5 gives minWhole
// 1, grouping, and two to two decimals: "1234.50" becomes "1,234.50".
QString FormatFloatText(const QString& format, double value)
{
    const QString section = format.section(u';', 0, 0);
    // The number's placeholders run from the first '0', '#' or '.' to the last; the rest is text.
    static const QRegularExpression placeholders(QStringLiteral("[0#][0#,.]*|\\.[0#]+"));
    const QRegularExpressionMatch m = placeholders.match(section);
    if (!m.hasMatch())
        return section;
    const QString core = m.captured();
    const QString prefix = section.left(m.capturedStart());
    const QString suffix = section.mid(m.capturedEnd());
    // A '%' outside the placeholders scales the value: "0%" with 0.25 gives "25%".
    if (suffix.contains(u'%') || prefix.contains(u'%'))
        value *= 100;
    const qsizetype point = core.indexOf(u'.');
    const QString whole = point < 0 ? core : core.left(point);
    const QString fraction = point < 0 ? QString() : core.mid(point + 1);
    const int minDecimals = static_cast<int>(fraction.count(u'0'));
    const int maxDecimals = minDecimals + static_cast<int>(fraction.count(u'#'));
    const int minWhole = static_cast<int>(whole.count(u'0'));
    const bool groups = whole.contains(u',');

    QString digits = QString::number(std::fabs(value), 'f', maxDecimals);
    QString intPart = digits.section(u'.', 0, 0);
    QString decPart = digits.section(u'.', 1, 1);
    // Trailing zeros are dropped down to the required decimals: "0.##" with 1.5 gives "1.50" and
    // then "1.5", while with 2 the decimals vanish along with the point.
    while (decPart.size() > minDecimals && decPart.endsWith(u'0'))
        decPart.chop(1);
    // Without a required whole digit, zero is left out: "#.##" with 0.5 gives ".5".
    if (intPart == QLatin1String("0") && minWhole == 0)
        intPart.clear();
    while (intPart.size() < minWhole)
        intPart.prepend(u'0');
    // Commas are inserted from the right: "1234567" gets a comma at 4 and then at 1, giving
    // "1,234,567".
    if (groups)
        for (qsizetype at = intPart.size() - 3; at > 0; at -= 3)
            intPart.insert(at, u',');
    QString number = intPart;
    if (!decPart.isEmpty())
        number += u'.' + decPart;
    // The sign is shown only when a nonzero digit survives the rounding, so -0.001 with "0.00"
    // prints "0.00". The sign goes after the prefix.
    const bool negative =
        value < 0 && (number.contains(QRegularExpression(QStringLiteral("[1-9]"))));
    return prefix + (negative ? QStringLiteral("-") : QString()) + number + suffix;
}

}  // namespace marlox
