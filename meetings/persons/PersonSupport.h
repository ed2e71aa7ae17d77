#pragma once
// Small pieces the person windows share: the category drop-down, choice options, date-time
// conversions. The QR and JPEG pictures are shell/util/PersonQrCode.h's.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <utility>

#include "link/core/DateTime.h"

class QComboBox;

namespace marlox {

/// Adds a category item "code-name" indented by its level (levels below 1 are not indented);
/// the item's data holds the text itself.
void AddCategoryItem(QComboBox& box, const QString& text, int level);
/// Selects the item whose text is `text`; a text no item has is added as an item of its own.
void SelectCategory(QComboBox& box, const QString& text);
/// The text of the selected category, without its indent.
QString CategoryText(const QComboBox& box);
/// The code and the name of a category text, split at its first "-" after trimming; a text
/// without "-" is all name.
std::pair<QString, QString> SplitCategory(const QString& text);

/// The options of a choice field, stored joined by "|"; none for an empty text.
QStringList ChoiceOptions(const QString& info);

/// A TDateTime as local date and time, and back.
QDateTime ToQDateTime(TDateTime value);
TDateTime FromQDateTime(const QDateTime& value);

}  // namespace marlox
