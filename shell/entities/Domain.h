#pragma once
// Reading the organisation profile (the first row of table domain, held from login to exit).

#include <string>
#include <string_view>

#include "shell/entities/EntityTables.h"

namespace marlox {

/// Page file of the personal QR page on the organisation's web site when the profile names none.
inline constexpr std::string_view kDefaultQrPageFile = "showerweima.qua";

/// The profile's QR page file. When it is empty after trimming, `defaultFile` is set through the
/// property first (in the profile held in memory only; the table keeps its value until the
/// profile is saved).
const std::string& QrPageFile(Tdomain& domain, std::string_view defaultFile = kDefaultQrPageFile);

/// Whether the run mode is "1", internet: personal pages live on the organisation's web site.
bool IsInternetMode(const Tdomain& domain) noexcept;

}  // namespace marlox
