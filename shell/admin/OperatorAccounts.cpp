/*
 * Keeps an operator's database row and its server account in step for add, update and remove. Each
 * step writes the row first, then calls TUserManage. When the account call fails, it undoes the
 * row write: it deletes the inserted row, writes back the row read before, or reinserts the
 * deleted row. UndoFailed is returned only when that undo fails as well. Server refusals are told
 * apart by comparing the manager's last error code with the code of a task and step.
 */
#include "shell/admin/OperatorAccounts.h"

#include "services/accessor/DBAccessor.h"
#include "services/accounts/UserManage.h"
#include "shell/admin/AdminSupport.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

constexpr std::string_view kTag = "OperatorAccounts";

/// Server steps of the account tasks' refusals.
constexpr int kStepNotFound = 57;
constexpr int kStepExists = 60;

TSqlCondition OperatorIs(std::string_view operatorId)
{
    return TSqlCondition::Eq("operatorid", operatorId);
}

/// Whether the account manager's last failure is the server's refusal `step` of `task`.
bool RefusedWith(const TUserManage& accounts, int task, int step)
{
    // TaskErrorCode combines task and step into the code the manager reports, so equality means
    // the server refused with exactly that step.
    return accounts.ErrorPair().Code() == TaskErrorCode(task, step);
}

/// Whether a row of the account exists; false also when the count cannot be read.
bool RowExists(TDBAccessor& dba, std::string_view operatorId)
{
    std::int64_t count = 0;
    return admin::ReadCount(dba,
                            "SELECT COUNT(*) FROM operator WHERE " + OperatorIs(operatorId).Text(),
                            count) &&
           count > 0;
}

}  // namespace

int AccountTypeOfRole(std::string_view roleId) noexcept
{
    return IsAdministratorRole(roleId) ? kAdministratorAccountType : kOperatorAccountType;
}

TOperatorChange AddOperator(TDBAccessor& dba, TUserManage& accounts, const Toperator& record,
                            std::string_view password, const TAccountText& text)
{
    const std::string& id = record.ff_operatorid;
    if (!record.InsertToDB(dba)) {
        // The unique key refuses an account that another administrator added meanwhile.
        Log().Error(dba.LastError(), kTag);
        // A refused insert is taken as a duplicate only when the row can be counted and exists;
        // when the count fails too, RowExists gives false and the result is Failed.
        return RowExists(dba, id) ? TOperatorChange::Exists : TOperatorChange::Failed;
    }
    if (accounts.AddUser(id, record.ff_operatorname, password, AccountTypeOfRole(record.ff_roleid),
                         text.attr, text.desc))
        return TOperatorChange::Done;
    // The reason is taken before the undo, so a successful undo can still report Exists when the
    // server already had the account.
    const bool exists = RefusedWith(accounts, tasks::kAddUser, kStepExists);
    Log().Error(accounts.LastError(), kTag);
    if (!record.DeleteFromDB(dba, OperatorIs(id))) {
        Log().Error("the new operator row could not be removed again: " + dba.LastError(), kTag);
        return TOperatorChange::UndoFailed;
    }
    return exists ? TOperatorChange::Exists : TOperatorChange::Failed;
}

TOperatorChange UpdateOperator(TDBAccessor& dba, TUserManage& accounts, const Toperator& record,
                               std::string_view password, const TAccountText& text)
{
    const std::string& id = record.ff_operatorid;
    // The row read first serves twice: a missing row gives Vanished before anything is written,
    // and it is the copy the undo writes back.
    const auto before = Toperator::ReadFromDB(dba, OperatorIs(id));
    if (!before)
        return TOperatorChange::Vanished;
    if (!record.UpdateToDB2(dba, OperatorIs(id))) {
        Log().Error(dba.LastError(), kTag);
        return TOperatorChange::Failed;
    }
    // The type is computed once because it serves both UpdateUser and the AddUser fallback below.
    const int type = AccountTypeOfRole(record.ff_roleid);
    if (accounts.UpdateUser(id, record.ff_operatorname, password, type, text.attr, text.desc))
        return TOperatorChange::Done;
    // An operator row without an account gets one when a password was given.
    if (RefusedWith(accounts, tasks::kUpdateUser, kStepNotFound) && !password.empty() &&
        accounts.AddUser(id, record.ff_operatorname, password, type, text.attr, text.desc))
        return TOperatorChange::Done;
    // Reached when the update failed for another reason, when the account was missing and no
    // password was given, or when the fallback AddUser failed too.
    Log().Error(accounts.LastError(), kTag);
    // The row as it was, its empty columns included.
    if (!before->UpdateToDB(dba, OperatorIs(id))) {
        Log().Error("the operator row could not be restored: " + dba.LastError(), kTag);
        return TOperatorChange::UndoFailed;
    }
    return TOperatorChange::Failed;
}

TOperatorChange RemoveOperator(TDBAccessor& dba, TUserManage& accounts, std::string_view operatorId)
{
    const auto before = Toperator::ReadFromDB(dba, OperatorIs(operatorId));
    if (!before)
        return TOperatorChange::Vanished;
    // The row is deleted through the copy read above, so InsertToDB can restore exactly that row
    // if the account removal fails.
    if (!before->DeleteFromDB(dba, OperatorIs(operatorId))) {
        Log().Error(dba.LastError(), kTag);
        return TOperatorChange::Failed;
    }
    // An account the server reports as not found counts as removed, so a row without an account
    // still ends in Done.
    if (accounts.RemoveUser(operatorId) || RefusedWith(accounts, tasks::kRemoveUser, kStepNotFound))
        return TOperatorChange::Done;
    Log().Error(accounts.LastError(), kTag);
    if (!before->InsertToDB(dba)) {
        Log().Error("the operator row could not be restored: " + dba.LastError(), kTag);
        return TOperatorChange::UndoFailed;
    }
    return TOperatorChange::Failed;
}

}  // namespace marlox
