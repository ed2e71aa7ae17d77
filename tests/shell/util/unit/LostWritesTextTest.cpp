// What tells a lost connection from a refusal, and how the loss is named, from the codes and texts
// the batch task (55) and the server's own refusals carry.
#include "shell/util/LostBatchText.h"
#include "shell/util/LostWrites.h"

#include <gtest/gtest.h>

namespace marlox {
namespace {

TEST(IsConnectionLoss, OnlyAnUnansweredWriteIsALoss)
{
    const struct {
        const char* code;
        const char* text;
        bool loss;
    } cases[] = {
        // The client's own: not connected, no answer, an answer it cannot read.
        {"0205505", "System not ready to commit task.", true},
        {"0205508", "Communication error on commit task.", true},
        {"0205507", "The response message is invalid.", true},
        {"", "", true},
        // The server answered, but the write may still have gone in or be running.
        {"0205553", "The database is not available.", true},
        {"0205555", "Statement timed out.", true},
        {"0205554", "SQL error 2013: Lost connection to server during query", true},
        {"0205554", "SQL error 1927: Connection was killed", true},
        {"0205554", "SQL error 1053: Server shutdown in progress", true},
        {"90007", "Target node \"n2\" cannot be reached.", true},
        // The server could not check the credentials against its database: a read waits for it.
        {"90025", "The database is not available.", true},
        // The server refused: nothing of the write was done.
        {"0205551", "The goods BatchSQLCommand is missing.", false},
        {"0205552", "Unknown database id.", false},
        {"0205556", "Not allowed inside a merged batch.", false},
        {"0205557", "No such procedure.", false},
        {"0205558", "The server's memory for requests is in use by other requests; try again.",
         false},
        {"0205559", "Internal server error.", false},
        {"0205554", "SQL error 1062: Duplicate entry '2' for key 'PRIMARY'", false},
        {"0205554", "SQL error: no number", false},
        {"90004", "Task 55 needs a credential check that this server does not offer.", false},
        {"90005", "Task 55 failed on the server.", false},
        {"90024", "The server cannot open more sessions now.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsConnectionLoss(c.code, c.text), c.loss) << c.code << " " << c.text;
}

TEST(LostConnectionText, NamesTheServerOrItsDatabase)
{
    const struct {
        const char* code;
        const char* text;
        const char* said;
    } cases[] = {
        {"0205508", "Communication error on commit task.", "与应用服务器的连接中断"},
        {"0205553", "The database is not available.", "应用服务器的数据库不可用"},
        {"90025", "The database is not available.", "应用服务器的数据库不可用"},
        {"0205555", "Statement timed out.", "应用服务器的数据库执行超时"},
        {"0205554", "SQL error 2013: Lost connection",
         "应用服务器与数据库的连接中断（数据库错误2013）"},
        {"0205554", "SQL error 1317: Query execution was interrupted",
         "服务器停止，正在执行的语句被中止（数据库错误1317）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LostConnectionText(c.code, c.text), c.said) << c.code;
}

TEST(BatchWriteText, ClosesEachSentenceOnceAndTellsTheFateAsTheServerKnowsIt)
{
    const std::string link = "0205508";
    const std::string linkText = "Communication error on commit task.";
    const struct {
        TBatchFate fate;
        std::string code;
        std::string text;
        std::string notWritten;
        std::string said;
    } cases[] = {
        // A text with a stop of its own gets no second one; one without gets a full stop.
        {TBatchFate::NotWritten, link, linkText, "没有添加，请稍候再试！",
         "与应用服务器的连接中断，恢复后已核对：没有添加，请稍候再试！"},
        {TBatchFate::NotWritten, link, linkText, "没有添加。",
         "与应用服务器的连接中断，恢复后已核对：没有添加。"},
        {TBatchFate::NotWritten, link, linkText, "是否再试？",
         "与应用服务器的连接中断，恢复后已核对：是否再试？"},
        {TBatchFate::NotWritten, link, linkText, "没有添加",
         "与应用服务器的连接中断，恢复后已核对：没有添加。"},
        {TBatchFate::Written, link, linkText, "",
         "与应用服务器的连接中断，恢复后已核对：已经添加！"},
        {TBatchFate::NotKnown, link, linkText, "", "与应用服务器的连接中断，不能确定！"},
        // Refused before the task ran: not written, with nothing checked after a recovery.
        {TBatchFate::NotWritten, "90025", "The database is not available.",
         "没有添加，请稍候再试！", "应用服务器的数据库不可用，没有添加，请稍候再试！"},
        // Not sent behind a batch of unknown fate: not written, and why.
        {TBatchFate::NotSent, link, linkText, "没有添加！",
         "与应用服务器的连接中断，之前一次写入的结果还不能确定，本次没有保存，请稍候再试。"},
    };
    for (const auto& c : cases) {
        const TBatchWrite write{.Fate = c.fate, .Code = c.code, .Text = c.text};
        EXPECT_EQ(BatchWriteText(write, {.Done = "完成",
                                         .Failed = "失败",
                                         .Written = "已经添加！",
                                         .NotWritten = c.notWritten,
                                         .NotKnown = "不能确定！"}),
                  c.said)
            << c.notWritten;
    }
}

}  // namespace
}  // namespace marlox
