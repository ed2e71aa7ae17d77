#pragma once
// Deleting persons with their meeting entries. Every road that deletes persons takes what it
// changes in the order a sign-in takes it (db/signin.sql): the persons' participant rows, then
// the sign-in counters of their meetings in meeting order, then the persons themselves. Two
// deletions, or a deletion and a sign-in, then never wait for each other in a circle.

#include <string>
#include <string_view>
#include <vector>

namespace marlox {

class TDBAccessor;
struct TBatchWrite;

/// Deletes the persons and their rows of every meeting in one fenced transaction (WriteBatch).
/// True when the deletion is written; `write` (when given) tells what became of it, a loss of the
/// connection included (nothing given, or a failed read: refused). Throws ESqlTextError for a NUL.
bool RemovePersons(TDBAccessor& DBA, const std::vector<std::string>& empNos,
                   TBatchWrite* write = nullptr);

/// Deletes the person category `code`, its persons and their rows of every meeting in one fenced
/// transaction, also when no category or person has the code. True when the deletion is written;
/// `write` as RemovePersons. Throws ESqlTextError for a NUL.
bool RemovePersonCategory(TDBAccessor& DBA, std::string_view code, TBatchWrite* write = nullptr);

}  // namespace marlox
