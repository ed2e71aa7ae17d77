#pragma once
// Text between our UTF-8 strings and the windows' QString.
#include <QString>

#include <string_view>

namespace marlox {

/// UTF-8 text as a QString.
inline QString ToQ(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace marlox
