/*
 * Runs the current-meetings statement through the accessor and turns each row into a meeting
 * choice, in the order the statement returns them.
 */
#include "meetings/records/CurrentMeetings.h"

#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"

namespace marlox {

std::optional<std::vector<TMeetingChoice>> ReadCurrentMeetings(TDBAccessor& DBA)
{
    TClientDataSet cds;
    if (!DBA.ReadDataset(kCurrentMeetingsSql, cds))
        return std::nullopt;
    std::vector<TMeetingChoice> meetings;
    try {
        for (cds.First(); !cds.Eof(); cds.Next())
            meetings.push_back(
                {cds.FieldByName("ID").AsInteger(), cds.FieldByName("Title").AsString()});
    } catch (const std::exception&) {
        // Any exception while rows are read gives nothing, not a partial list.
        return std::nullopt;
    }
    return meetings;
}

}  // namespace marlox
