#include "shell/util/LostBatchText.h"

namespace marlox {

std::string BatchWriteText(const TBatchWrite& write, const TBatchTexts& texts)
{
    if (WrittenAtOnce(write))
        return texts.Done;
    const std::string lost = LostConnectionText(write.Code, write.Text);
    switch (write.Fate) {
    case TBatchFate::Written:
        return lost + "，恢复后已核对：" + texts.Written + "。";
    case TBatchFate::NotWritten:
        return lost + "，恢复后已核对：" + texts.NotWritten + "。";
    case TBatchFate::NotKnown:
        return lost + "，" + texts.NotKnown + "。";
    case TBatchFate::Refused:
        break;
    }
    return texts.Failed;
}

}  // namespace marlox
