#include "appserver/data/DataErrors.h"

#include <gtest/gtest.h>

#include "appserver/db/MariaDb.h"

namespace marlox {
namespace {

TaskRefusal RefusalOf(unsigned code)
{
    try {
        throw DbError(code, "message");
    } catch (...) {
        return RefusalFromCurrentException(54);
    }
}

TEST(DataErrors, OnlyConnectorErrorsReadAsALostDatabase)
{
    // Connector/C numbers its own errors 2000 to 2999; MariaDB's own go on from 3000 and 4000.
    const struct {
        unsigned code;
        const char* refusal;
    } cases[] = {
        {2006, "0205453"}, {2013, "0205453"}, {2999, "0205453"}, {1062, "0205454"},
        {3024, "0205454"}, {4161, "0205454"}, {1969, "0205455"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefusalOf(c.code).code, c.refusal) << c.code;
}

}  // namespace
}  // namespace marlox
