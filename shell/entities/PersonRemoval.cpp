#include "shell/entities/PersonRemoval.h"

#include <optional>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "shell/util/LostWrites.h"

namespace marlox {
namespace {

/// The values of `field` in every row of `rows`.
std::vector<std::string> Column(TClientDataSet& rows, std::string_view field)
{
    std::vector<std::string> values;
    for (rows.First(); !rows.Eof(); rows.Next())
        values.push_back(rows.FieldByName(field).AsString());
    return values;
}

/// The persons as a list of quoted values.
std::string QuotedList(const std::vector<std::string>& empNos)
{
    std::string list;
    for (const auto& empNo : empNos)
        list.append(list.empty() ? "" : ",").append(SqlQuote(empNo));
    return list;
}

/// The statements that take, for the rest of the transaction, everything a deletion of the
/// persons `persons` (a quoted list) changes, in the order of this file's header. Reads the
/// meetings whose counters the deletion changes first; nothing when that read fails.
std::optional<TStringList> PersonLocks(TDBAccessor& DBA, const std::string& persons)
{
    TClientDataSet meetings;
    if (!DBA.ReadDataset("SELECT DISTINCT MeetingId FROM participants WHERE EmpNo IN (" + persons +
                             ") ORDER BY MeetingId",
                         meetings))
        return std::nullopt;
    std::string counters;
    for (const auto& meeting : Column(meetings, "MeetingId"))
        counters.append(counters.empty() ? "" : ",").append(SqlNumber(std::stoll(meeting)));
    // Each on the index that gives its order.
    TStringList locks{
        "SELECT Id FROM participants FORCE INDEX (participants_empno) WHERE EmpNo IN (" + persons +
        ") FOR UPDATE"};
    if (!counters.empty())
        locks.push_back("SELECT MeetingId FROM sign_counter WHERE MeetingId IN (" + counters +
                        ") ORDER BY MeetingId FOR UPDATE");
    locks.push_back("SELECT EmpNo FROM employee FORCE INDEX (employee_empno) WHERE EmpNo IN (" +
                    persons + ") FOR UPDATE");
    return locks;
}

/// Runs `batch` fenced (WriteBatch): true when it is written; `write` (when given) tells what
/// became of it.
bool Written(TDBAccessor& DBA, const TStringList& batch, TBatchWrite* write)
{
    TBatchWrite done = WriteBatch(DBA, batch);
    const bool written = done.Fate == TBatchFate::Written;
    if (write)
        *write = std::move(done);
    return written;
}

/// A deletion that sent nothing: refused, with the accessor's error of the read that failed.
bool NothingSent(TDBAccessor& DBA, TBatchWrite* write)
{
    if (write) {
        *write = TBatchWrite{.Fate = TBatchFate::Refused};
        DBA.GetLastError(write->Code, write->Text);
    }
    return false;
}

}  // namespace

bool RemovePersons(TDBAccessor& DBA, const std::vector<std::string>& empNos, TBatchWrite* write)
{
    if (empNos.empty())
        return NothingSent(DBA, write);
    const std::string persons = QuotedList(empNos);
    auto batch = PersonLocks(DBA, persons);
    if (!batch)
        return NothingSent(DBA, write);
    batch->push_back("DELETE FROM participants WHERE EmpNo IN (" + persons + ")");
    batch->push_back("DELETE FROM employee WHERE EmpNo IN (" + persons + ")");
    return Written(DBA, *batch, write);
}

bool RemovePersonCategory(TDBAccessor& DBA, std::string_view code, TBatchWrite* write)
{
    const std::string category = SqlQuote(code);
    TClientDataSet persons;
    if (!DBA.ReadDataset("SELECT EmpNo FROM employee WHERE DepId=" + category, persons))
        return NothingSent(DBA, write);
    const std::vector<std::string> empNos = Column(persons, "EmpNo");
    TStringList batch{"DELETE FROM department WHERE DepId=" + category};
    if (!empNos.empty()) {
        const auto locks = PersonLocks(DBA, QuotedList(empNos));
        if (!locks)
            return NothingSent(DBA, write);
        batch.insert(batch.end(), locks->begin(), locks->end());
    }
    // By the category, so that a person who joined it since the read goes too.
    batch.push_back("DELETE participants FROM participants JOIN employee ON "
                    "participants.EmpNo=employee.EmpNo AND employee.DepId=" +
                    category);
    batch.push_back("DELETE FROM employee WHERE DepId=" + category);
    return Written(DBA, batch, write);
}

}  // namespace marlox
