#pragma once
// TDateTime: a double counting days since 1899-12-30 00:00, the time of day as the fraction.
// For values below zero the integer part still names the day and the fraction's absolute value the
// time of day: -1.25 is 1899-12-29 06:00. Calendar fields convert exactly to the millisecond.

#include <cstdint>
#include <optional>
#include <string>

namespace marlox {

using TDateTime = double;

inline constexpr std::int64_t kMSecsPerDay = 86'400'000;
/// 1970-01-01 00:00 as a TDateTime.
inline constexpr double kUnixDateDelta = 25569.0;

/// Calendar fields of a TDateTime (proleptic Gregorian calendar, year 1 to 9999).
struct DateTimeParts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

/// Builds the TDateTime of the fields; nothing when a field is out of range (month 1-12, a day of
/// that month, hour 0-23, minute and second 0-59, millisecond 0-999, year 1-9999).
std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& parts);

/// The calendar fields, the time rounded to the nearest millisecond. Nothing for NaN, infinities
/// and values outside years 1 to 9999.
std::optional<DateTimeParts> TryDecodeDateTime(TDateTime value);

/// The TDateTime of a count of milliseconds since 1970-01-01 00:00 (no time zone applied).
TDateTime DateTimeFromUnixMs(std::int64_t unixMs);

/// Milliseconds since 1970-01-01 00:00 of a TDateTime (rounded to the millisecond); nothing when the
/// value cannot be decoded.
std::optional<std::int64_t> UnixMsFromDateTime(TDateTime value);

/// The current local time as a TDateTime.
TDateTime NowAsDateTime();

/// "yyyy-mm-dd hh:nn:ss" (24-hour clock); empty when the value cannot be decoded.
std::string DateTimeToText(TDateTime value);

}  // namespace marlox
