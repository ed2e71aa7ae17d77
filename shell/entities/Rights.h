#pragma once
// The rights string of operators and roles, and the built-in operator, roles and department.
//
// A rights string holds one character per command position, counted from 1. A command guarded
// by position p takes the character at p: "0" refuses; any other character grants, and so does
// a position past the end (an empty string grants everything). The role editor writes 16
// characters, each "0" or "1", position 1 always "0".

#include <string_view>

namespace marlox {

/// What a refused command tells the operator (with an empty caption).
inline constexpr std::string_view kRightRefusedText =
    "对不起，您的账号操作权限不足，请联系系统管理员！";

/// Characters the role editor writes.
inline constexpr int kRoleRightsLength = 16;

/// Whether the rights string grants the command at `position` (from 1). Positions count
/// characters, not bytes. A position below 1 guards nothing and is granted.
bool RightGranted(std::string_view rights, int position) noexcept;

/// Role "00", the administrator: the administration menus and persons of every department.
inline constexpr std::string_view kAdministratorRole = "00";
bool IsAdministratorRole(std::string_view roleId) noexcept;

/// Roles that sort below "02" ("00", "01") cannot be changed in the role list.
bool RoleIsChangeable(std::string_view roleId) noexcept;
/// Roles that sort below "05" ("00" to "04") cannot be deleted in the role list.
bool RoleIsDeletable(std::string_view roleId) noexcept;

/// The built-in operator account "ADMIN" (any case): neither changed nor deleted in the
/// operator list.
bool IsBuiltInOperator(std::string_view operatorId) noexcept;

/// Operator department "00" is the organisation itself: neither edited nor deleted.
inline constexpr std::string_view kOrganisationDepartment = "00";

}  // namespace marlox
