/*
 * BatchWriteText gives the window's plain text for a write done at once or refused, and otherwise
 * puts LostConnectionText before the fate's text, closing that text through Sentence.
 */
#include "shell/util/LostBatchText.h"

namespace marlox {
namespace {

/// `text` closed by a full stop, unless it ends with a stop of its own.
std::string Sentence(const std::string& text)
{
    // Example: "已撤销" becomes "已撤销。", while "请再试！" stays as it is.
    for (const std::string_view stop : {"。", "！", "？"})
        if (text.ends_with(stop))
            return text;
    return text + "。";
}

}  // namespace

std::string BatchWriteText(const TBatchWrite& write, const TBatchTexts& texts)
{
    // A Written fate that still carries an error code or text was recovered after a loss, so it is
    // not a plain success.
    if (WrittenAtOnce(write))
        return texts.Done;
    const std::string lost = LostConnectionText(write.Code, write.Text);
    switch (write.Fate) {
    case TBatchFate::Written:
        return lost + "，恢复后已核对：" + Sentence(texts.Written);
    case TBatchFate::NotWritten:
        return lost + NotWrittenJoint(write.Code) + Sentence(texts.NotWritten);
    case TBatchFate::NotKnown:
        return lost + "，" + Sentence(texts.NotKnown);
    case TBatchFate::NotSent:
        // kNotSentText already ends with a full stop, so it is not passed through Sentence.
        return lost + "，" + std::string(kNotSentText);
    case TBatchFate::Refused:
        break;
    }
    return texts.Failed;
}

}  // namespace marlox
