#pragma once
// Levels of person-category codes. A category code grows by a fixed number of characters a
// level, and a digit rule tells how many: under "222" (the one rule the program uses) codes of
// 2, 4 and 6 characters are levels 1, 2 and 3.

#include <QString>

#include <string_view>

namespace marlox {

/// The digit rule of person-category codes.
inline constexpr std::string_view kCategoryCodeRule = "222";

/// The level (1, 2, 3 ...) of `Code` under `Rule`: the position k at which the sum of the first
/// k digits of the rule equals the number of characters of the code. -1 when the rule or the code
/// is empty, when no position matches, or when the rule holds a character that is not a digit.
int GetCodeLevel(std::string_view Rule, std::string_view Code);

/// The same for a code held as Qt text.
inline int GetCodeLevel(std::string_view Rule, const QString& Code)
{
    const QByteArray utf8 = Code.toUtf8();
    return GetCodeLevel(Rule,
                        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace marlox
