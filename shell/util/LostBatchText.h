#pragma once
// What the operator is told of a batch write (WriteBatch), in the window's own words for the plain
// cases and in the words of the lost-write messages after a lost connection.

#include <string>
#include <string_view>

#include "shell/util/LostWrites.h"

namespace marlox {

/// A window's texts of one batch write.
struct TBatchTexts {
    std::string Done;     ///< written at once (the window's success text; may be empty)
    std::string Failed;   ///< refused (the window's failure text)
    std::string Written;  ///< found written after a loss, e.g. "签到信息已经撤销"
    std::string
        NotWritten;  ///< found not written after a loss, e.g. "签到信息没有撤销，请再次撤销"
    std::string NotKnown;  ///< not known after a loss, e.g. "不能确定签到信息是否已经撤销，…"
};

/// Told after the loss of a batch that was not sent (TBatchFate::NotSent).
inline constexpr std::string_view kNotSentText =
    "之前一次写入的结果还不能确定，本次没有保存，请稍候再试。";

/// The message of `write`: Done or Failed for the plain cases; after a lost connection the loss
/// in plain words (LostConnectionText) followed by "，恢复后已核对：" and Written or NotWritten
/// (without the check when the server refused it unchecked), by NotKnown, or by kNotSentText;
/// each closed by a full stop unless it ends with one of its own.
std::string BatchWriteText(const TBatchWrite& write, const TBatchTexts& texts);

/// Whether `write` went through without a lost connection on the way.
inline bool WrittenAtOnce(const TBatchWrite& write)
{
    return write.Fate == TBatchFate::Written && write.Code.empty() && write.Text.empty();
}

}  // namespace marlox
