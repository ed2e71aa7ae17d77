// What tells a lost connection from a refusal, and how the loss is named, from the codes and texts
// the batch task (55) and the server's own refusals carry.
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
        // The server could not check the credentials against its database: wait for it too.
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

}  // namespace
}  // namespace marlox
