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

/// Deletes the persons and their rows of every meeting in one transaction. False when nothing
/// was given or a request failed (nothing is deleted then). Throws ESqlTextError for a NUL.
bool RemovePersons(TDBAccessor& DBA, const std::vector<std::string>& empNos);

/// Deletes the person category `code`, its persons and their rows of every meeting in one
/// transaction, also when no category or person has the code. False when a request failed
/// (nothing is deleted then). Throws ESqlTextError for a NUL.
bool RemovePersonCategory(TDBAccessor& DBA, std::string_view code);

}  // namespace marlox
