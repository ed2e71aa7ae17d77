#pragma once
// The operator a window acts for: the logged-in operator, or, before a login has set one, the
// operator row of the connection's user (or that id alone, refused nothing, of no department).

#include "shell/entities/EntityTables.h"

namespace marlox {

class AppContext;

Toperator PageOperator(AppContext& app);

/// Whether the operator may run the command at the rights position; a refusal is told.
bool CheckRight(const Toperator& op, int position);

}  // namespace marlox
