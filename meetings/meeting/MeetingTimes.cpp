/*
 * Converts meeting times between TDateTime record values, Qt date-times and the fixed text form.
 */
#include "meetings/meeting/MeetingTimes.h"

namespace marlox {

QDateTime MeetingQDateTime(TDateTime value)
{
    const auto parts = TryDecodeDateTime(value);
    // A value that TryDecodeDateTime rejects gives a default QDateTime, which is invalid.
    if (!parts)
        return {};
    return {QDate(parts->year, parts->month, parts->day),
            QTime(parts->hour, parts->minute, parts->second, parts->millisecond)};
}

TDateTime MeetingDateTime(const QDateTime& value)
{
    const QDate date = value.date();
    const QTime time = value.time();
    // Milliseconds are set to 0 so the value is kept to the second; a date-time that cannot be
    // encoded gives 0.0.
    return TryEncodeDateTime({date.year(), date.month(), date.day(), time.hour(), time.minute(),
                              time.second(), 0})
        .value_or(0.0);
}

std::optional<TDateTime> ParseMeetingTime(std::string_view text)
{
    // The text is trimmed and then parsed strictly to kMeetingTimeFormat, so a text without its
    // seconds part gives nothing.
    const QDateTime value = QDateTime::fromString(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed(),
        kMeetingTimeFormat);
    if (!value.isValid())
        return std::nullopt;
    return MeetingDateTime(value);
}

QString MeetingTimeText(TDateTime value)
{
    const QDateTime time = MeetingQDateTime(value);
    return time.isValid() ? time.toString(kMeetingTimeFormat) : QString();
}

}  // namespace marlox
