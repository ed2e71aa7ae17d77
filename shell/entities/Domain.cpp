/*
 * Reads two settings of the organisation profile: the QR page file, given a default in memory when
 * it is blank after trimming, and whether the run mode is "1".
 */
#include "shell/entities/Domain.h"

#include "link/core/VelStrUtils.h"

namespace marlox {

const std::string& QrPageFile(Tdomain& domain, std::string_view defaultFile)
{
    if (TrimControls(domain.f_showerweimafile()).empty())
        domain.f_showerweimafile(std::string(defaultFile));
    return domain.f_showerweimafile();
}

bool IsInternetMode(const Tdomain& domain) noexcept
{
    return TrimControls(domain.f_managemode()) == "1";
}

}  // namespace marlox
