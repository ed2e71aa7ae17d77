#pragma once
// Operators are accounts of the application server. These steps change an operator's row and
// its account together: the account changes only after the row changed, and when the account
// change fails the row change is undone, so neither half is left done alone.
#include <string>
#include <string_view>

#include "shell/entities/EntityTables.h"

namespace marlox {

class TDBAccessor;
class TUserManage;

/// Account type of an operator of the administrator role (it may manage accounts).
inline constexpr int kAdministratorAccountType = 0;
/// Account type of every other operator.
inline constexpr int kOperatorAccountType = 1;

/// The account type that goes with a role.
int AccountTypeOfRole(std::string_view roleId) noexcept;

/// What became of one operator change.
enum class TOperatorChange {
    Done,
    Exists,      ///< the account (row or server account) exists already
    Vanished,    ///< the operator's row is gone
    Failed,      ///< a request failed; nothing is changed
    UndoFailed,  ///< the account change failed and the row change could not be undone
};

/// The account fields besides id, name and password.
struct TAccountText {
    std::string attr;  ///< the department as the editor lists it ("01-会务部")
    std::string desc;  ///< the role as the editor lists it ("02-会务人员")
};

/// Inserts the operator's row, then adds its account with `password`.
TOperatorChange AddOperator(TDBAccessor& dba, TUserManage& accounts, const Toperator& record,
                            std::string_view password, const TAccountText& text);

/// Updates the row of `record.ff_operatorid` with the assigned columns, then its account; an
/// empty password keeps the account's password.
TOperatorChange UpdateOperator(TDBAccessor& dba, TUserManage& accounts, const Toperator& record,
                               std::string_view password, const TAccountText& text);

/// Deletes the operator's row, then its account (an account that is gone already counts as
/// removed).
TOperatorChange RemoveOperator(TDBAccessor& dba, TUserManage& accounts,
                               std::string_view operatorId);

}  // namespace marlox
