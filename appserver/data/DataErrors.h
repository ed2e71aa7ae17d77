#pragma once
// Errors of the data tasks and the refusals they become.
//
// A refusal code has the client's form: "02", the task number in three digits and a two-digit
// step. The client's own steps lie below 20; the server's steps start at 51, so a code always
// tells who gave it (appserver/README.md lists them with their texts).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "appserver/task/TaskDispatcher.h"

namespace marlox {

/// Steps of the server's data-task refusals.
enum class DataStep : int {
    BadRequest = 51,       ///< a goods is missing or malformed
    UnknownDatabase = 52,  ///< "DatabaseId" names no configured database
    DatabaseDown = 53,     ///< no session to the database could be had
    SqlFailed = 54,        ///< the database refused a statement
    TimedOut = 55,         ///< a statement ran past the request's time-out
    NotAllowed = 56,       ///< not allowed here (an implicit commit inside a merged batch ...)
    NotFound = 57,         ///< no such cursor, file or procedure
    TooLarge = 58,         ///< the answer would not fit into a reply
    Internal = 59,         ///< a fault of the server itself
};

/// MariaDB's error number for a statement stopped by max_statement_time.
inline constexpr unsigned kStatementTimeoutError = 1969;

/// "02" + task in three digits + step in two ("0205454"). Tasks above 999 keep all digits.
std::string DataErrorCode(std::int32_t taskId, DataStep step);

/// A failure of a data task: the step and the text the client is shown.
class DataError : public std::runtime_error {
public:
    /// A refusal of the server's own: the code is made from the running task and the step.
    DataError(DataStep step, const std::string& text) : std::runtime_error(text), step_(step) {}
    /// A refusal with a code given in full (a Part's own code for the case).
    DataError(std::string code, const std::string& text)
        : std::runtime_error(text), step_(DataStep::BadRequest), code_(std::move(code))
    {}

    DataStep Step() const noexcept { return step_; }
    /// The full code when one was given, else empty.
    const std::string& Code() const noexcept { return code_; }

private:
    DataStep step_;
    std::string code_;
};

/// The refusal of a data task.
inline TaskRefusal DataRefusal(std::int32_t taskId, DataStep step, std::string text)
{
    return TaskRefusal{DataErrorCode(taskId, step), std::move(text)};
}

/// The refusal for the exception in flight inside a data task (call from a catch block):
/// DataError keeps its step and text, DbError becomes SqlFailed ("SQL error <n>: <message>") or
/// TimedOut, anything else Internal; an Internal refusal, also a DataError's, has the fixed text
/// "Internal server error." and its detail goes to `*detail` for the log.
TaskRefusal RefusalFromCurrentException(std::int32_t taskId, std::string* detail = nullptr);

}  // namespace marlox
