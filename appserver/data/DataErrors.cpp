/*
 * Turns failures of the data tasks into client refusals. DataErrorCode builds the numeric code.
 * RefusalFromCurrentException rethrows the exception in flight and maps each kind to a step and
 * text, keeping internal detail out of the reply and handing it to the caller's log string.
 */
#include "appserver/data/DataErrors.h"

#include <cstdio>
#include <exception>

#include "appserver/db/MariaDb.h"
#include "link/dataset/FieldType.h"
#include "link/lz/LZ.h"

namespace marlox {

std::string DataErrorCode(std::int32_t taskId, DataStep step)
{
    char buf[32];
    // %03d pads task 7 to "007" but prints task 1234 whole, so step NotFound gives "0200757" and
    // "02123457"; the 32-byte buffer has room even for a ten-digit task.
    std::snprintf(buf, sizeof buf, "02%03d%02d", static_cast<int>(taskId), static_cast<int>(step));
    return buf;
}

TaskRefusal RefusalFromCurrentException(std::int32_t taskId, std::string* detail)
{
    // DataError is a std::runtime_error, so its clause must stay before the std::exception one, or
    // every DataError would turn into an Internal refusal.
    try {
        // Rethrowing the active exception lets one set of catch clauses sort it; with no exception
        // in flight, this throw calls std::terminate.
        throw;
    } catch (const DataError& e) {
        // A full code wins over the step, and its text goes to the client unchanged, even for an
        // internal fault.
        if (!e.Code().empty())
            return TaskRefusal{e.Code(), e.what()};
        if (e.Step() == DataStep::Internal) {
            // A fault of the server's own is told to the log, never to the client.
            if (detail)
                *detail = e.what();
            return DataRefusal(taskId, DataStep::Internal, "Internal server error.");
        }
        return DataRefusal(taskId, e.Step(), e.what());
    } catch (const DbError& e) {
        // The link to the database broke or cannot be made: the same answer as no session.
        if (IsClientError(e.Code()))
            return DataRefusal(taskId, DataStep::DatabaseDown, "The database is not available.");
        if (e.Code() == kStatementTimeoutError)
            return DataRefusal(taskId, DataStep::TimedOut, "Statement timed out.");
        return DataRefusal(taskId, DataStep::SqlFailed,
                           "SQL error " + std::to_string(e.Code()) + ": " + e.what());
    } catch (const EDataSetError& e) {
        if (detail)
            *detail = std::string("Dataset error: ") + e.what();
        return DataRefusal(taskId, DataStep::Internal, "Internal server error.");
    } catch (const std::exception& e) {
        if (detail)
            *detail = e.what();
        return DataRefusal(taskId, DataStep::Internal, "Internal server error.");
    } catch (...) {
        if (detail)
            *detail = "unknown exception";
        return DataRefusal(taskId, DataStep::Internal, "Internal server error.");
    }
}

}  // namespace marlox
