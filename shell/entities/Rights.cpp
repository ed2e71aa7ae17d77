/*
 * Answers permission checks: whether a rights string grants a command position, and which built-in
 * roles and operator stay protected, judged by comparing the ids as text.
 */
#include "shell/entities/Rights.h"

#include "link/core/VelStrUtils.h"

namespace marlox {

bool RightGranted(std::string_view rights, int position) noexcept
{
    if (position < 1)
        return true;
    int count = 0;
    for (std::size_t i = 0; i < rights.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rights[i]);
        // Only the lead bytes of UTF-8 characters are counted. In "1中0", position 2 is 中 and
        // position 3 is the '0', which refuses.
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte of a UTF-8 character
        if (++count == position)
            return rights[i] != '0';
    }
    return true;
}

bool IsAdministratorRole(std::string_view roleId) noexcept
{
    return roleId == kAdministratorRole;
}

bool RoleIsChangeable(std::string_view roleId) noexcept
{
    return roleId >= std::string_view("02");
}

bool RoleIsDeletable(std::string_view roleId) noexcept
{
    return roleId >= std::string_view("05");
}

bool IsBuiltInOperator(std::string_view operatorId) noexcept
{
    return SameText(operatorId, "ADMIN");
}

}  // namespace marlox
