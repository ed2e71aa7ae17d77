/*
 * Converts between TDateTime (days since 1899-12-30 as a double, with the time of day as the
 * fraction) and calendar fields, Unix milliseconds and text. Split and Compose are the only routes
 * between a double and a pair of day number and millisecond of day. They treat the fraction of a
 * negative day as a time after that day's midnight. Calendar arithmetic uses std::chrono civil
 * dates, and dates outside years 1 to 9999 are rejected.
 */
#include "link/core/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace marlox {
namespace {

using namespace std::chrono;

constexpr std::int64_t kUnixDayDelta = 25569;  // days from 1899-12-30 to 1970-01-01
constexpr std::int64_t kFirstDay = -693593;    // 0001-01-01
constexpr std::int64_t kLastDay = 2958465;     // 9999-12-31

std::int64_t DayNumber(const year_month_day& ymd)
{
    return sys_days(ymd).time_since_epoch().count() + kUnixDayDelta;
}

/// The TDateTime of a day number and a millisecond of that day.
double Compose(std::int64_t day, std::int64_t msOfDay)
{
    const double fraction = static_cast<double>(msOfDay) / static_cast<double>(kMSecsPerDay);
    const double whole = static_cast<double>(day);
    // For negative days the time is subtracted, so -1.25 is day -1 at 06:00, the magnitude of the
    // fraction being the time.
    return day >= 0 ? whole + fraction : whole - fraction;
}

/// Splits a TDateTime into its day number and the millisecond of that day (rounded).
bool Split(TDateTime value, std::int64_t& day, std::int64_t& msOfDay)
{
    // Values outside the representable day range, and NaN or infinities, are rejected before any
    // cast to an integer.
    if (!std::isfinite(value) || value <= static_cast<double>(kFirstDay - 1) ||
        value >= static_cast<double>(kLastDay + 1))
        return false;
    const double whole = std::trunc(value);
    day = static_cast<std::int64_t>(whole);
    // The fraction is taken without its sign, matching how Compose stores negative days.
    msOfDay = std::llround(std::fabs(value - whole) * static_cast<double>(kMSecsPerDay));
    // A fraction such as 0.9999999999 rounds to 86,400,000 ms, so it moves to midnight of the next
    // day.
    if (msOfDay >= kMSecsPerDay) {  // rounds up to midnight of the next day
        msOfDay = 0;
        ++day;
    }
    // Rounding up can push the day past kLastDay, so the range is checked again here.
    return day >= kFirstDay && day <= kLastDay;
}

}  // namespace

std::optional<TDateTime> TryEncodeDateTime(const DateTimeParts& p)
{
    // Fields are range-checked before the chrono types are built from them.
    if (p.year < 1 || p.year > 9999 || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
        p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999 || p.month < 1 ||
        p.month > 12 || p.day < 1 || p.day > 31)
        return std::nullopt;
    const year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)},
                             day{static_cast<unsigned>(p.day)}};
    // ok() rejects days a month does not have, such as February 30 or February 29 in a year that
    // is not a leap year.
    if (!ymd.ok())
        return std::nullopt;
    const std::int64_t ms =
        ((static_cast<std::int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 +
        p.millisecond;
    return Compose(DayNumber(ymd), ms);
}

std::optional<DateTimeParts> TryDecodeDateTime(TDateTime value)
{
    std::int64_t dayNumber = 0;
    std::int64_t ms = 0;
    if (!Split(value, dayNumber, ms))
        return std::nullopt;
    const year_month_day ymd{sys_days{days{dayNumber - kUnixDayDelta}}};
    DateTimeParts p;
    p.year = static_cast<int>(ymd.year());
    p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    p.hour = static_cast<int>(ms / 3'600'000);
    p.minute = static_cast<int>(ms / 60'000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

TDateTime DateTimeFromUnixMs(std::int64_t unixMs)
{
    std::int64_t day = unixMs / kMSecsPerDay;
    std::int64_t ms = unixMs % kMSecsPerDay;
    // The division truncates toward zero, so -1 ms would give day 0. This turns it into day -1 at
    // 86,399,999 ms.
    if (ms < 0) {
        ms += kMSecsPerDay;
        --day;
    }
    return Compose(day + kUnixDayDelta, ms);
}

std::optional<std::int64_t> UnixMsFromDateTime(TDateTime value)
{
    std::int64_t day = 0;
    std::int64_t ms = 0;
    if (!Split(value, day, ms))
        return std::nullopt;
    return (day - kUnixDayDelta) * kMSecsPerDay + ms;
}

TDateTime NowAsDateTime()
{
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::int64_t utcMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Adding the local UTC offset gives the local wall-clock time, not UTC.
    return DateTimeFromUnixMs(utcMs + static_cast<std::int64_t>(local.tm_gmtoff) * 1000);
}

std::string DateTimeToText(TDateTime value)
{
    const auto p = TryDecodeDateTime(value);
    // A value that cannot be decoded gives an empty string.
    if (!p)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p->year, p->month, p->day,
                  p->hour, p->minute, p->second);
    return text;
}

}  // namespace marlox
