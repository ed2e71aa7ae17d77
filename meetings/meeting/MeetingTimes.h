#pragma once
// Moving the meeting's times between the record (TDateTime) and the window's pickers (Qt), and
// reading the text form "yyyy-MM-dd HH:mm:ss" that the registration end is also stored in.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

#include "link/core/DateTime.h"

namespace marlox {

/// The text form of the meeting's times.
inline const QString kMeetingTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

/// The local date and time of a record value; invalid for a value that cannot be decoded.
QDateTime MeetingQDateTime(TDateTime value);

/// The record value of a local date and time (to the second).
TDateTime MeetingDateTime(const QDateTime& value);

/// The value of a text "yyyy-MM-dd HH:mm:ss" (blanks at the ends ignored); nothing for any other
/// text.
std::optional<TDateTime> ParseMeetingTime(std::string_view text);

/// A record value as "yyyy-MM-dd HH:mm:ss"; empty when the value cannot be decoded.
QString MeetingTimeText(TDateTime value);

}  // namespace marlox
