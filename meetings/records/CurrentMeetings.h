#pragma once
// The meetings still running: those whose end falls on a day after today's date on the database
// server, newest first. The sign-in desk, the meeting picker and the mass-sending pages offer
// these; a meeting that ends today is no longer offered, whatever the hour.

#include <optional>
#include <string>
#include <vector>

namespace marlox {

class TDBAccessor;

/// One meeting choice.
struct TMeetingChoice {
    int Id = 0;
    std::string Title;
};

/// The statement that lists the current meetings (ID, Title).
inline constexpr const char* kCurrentMeetingsSql =
    "select ID,Title from Meeting where TO_DAYS(NOW()) - TO_DAYS(EndTime)<0 order by Id desc";

/// The current meetings, newest first; nothing when the read fails (the accessor keeps the
/// reason), an empty list when no meeting is current.
std::optional<std::vector<TMeetingChoice>> ReadCurrentMeetings(TDBAccessor& DBA);

}  // namespace marlox
