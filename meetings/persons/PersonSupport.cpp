/*
 * Helpers shared by the person windows: a category drop-down whose items show indented text but
 * carry the bare text as data, splitting of "|"-joined options and "code-name" categories, and
 * conversion between TDateTime and QDateTime.
 */
#include "meetings/persons/PersonSupport.h"

#include <QComboBox>

namespace marlox {

void AddCategoryItem(QComboBox& box, const QString& text, int level)
{
    // Level 3 gives 2*(3-1) = 4 indent characters, and level 1 or below gives none.
    const QString indent(level > 1 ? 2 * (level - 1) : 0, QChar(0x3000));
    box.addItem(indent + text, text);
}

void SelectCategory(QComboBox& box, const QString& text)
{
    // Matches on item data, which holds the unindented text, so the indent shown does not get in
    // the way.
    int index = box.findData(text);
    if (index < 0) {
        box.addItem(text, text);
        index = box.count() - 1;
    }
    box.setCurrentIndex(index);
}

QString CategoryText(const QComboBox& box)
{
    const QVariant data = box.currentData();
    // With no current item (index -1) there is no data, so the shown text is used.
    return data.isValid() ? data.toString() : box.currentText();
}

std::pair<QString, QString> SplitCategory(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return {QString(), trimmed};
    // Example: " 01-Staff-A " trims to "01-Staff-A" and splits into "01" and "Staff-A".
    return {trimmed.left(dash), trimmed.mid(dash + 1)};
}

QStringList ChoiceOptions(const QString& info)
{
    return info.isEmpty() ? QStringList() : info.split(QLatin1Char('|'));
}

QDateTime ToQDateTime(TDateTime value)
{
    const auto parts = TryDecodeDateTime(value);
    if (!parts)
        return {};
    return QDateTime(QDate(parts->year, parts->month, parts->day),
                     QTime(parts->hour, parts->minute, parts->second, parts->millisecond));
}

TDateTime FromQDateTime(const QDateTime& value)
{
    const QDate date = value.date();
    const QTime time = value.time();
    // A value the encoder rejects becomes 0.0.
    return TryEncodeDateTime({date.year(), date.month(), date.day(), time.hour(), time.minute(),
                              time.second(), time.msec()})
        .value_or(0.0);
}

}  // namespace marlox
