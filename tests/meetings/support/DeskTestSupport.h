#pragma once
// Helpers of the sign-in desk tests: further desks (connections of their own to the fixture's
// server) and meetings made for one test.

#include <memory>
#include <stdexcept>
#include <string>

#include "meetings/signin/SignRoad.h"
#include "tests/support/client/ClientFixture.h"
#include "tests/support/client/ProgramLog.h"

namespace marlox::test {

/// A desk of its own: a connection logged in to the fixture's server and an accessor on it.
struct TOtherDesk {
    TUserConnection conn;
    TDBAccessor DBA;
};

/// A desk logged in as `userId` (the administrator unless told otherwise).
inline std::unique_ptr<TOtherDesk>
OpenOtherDesk(ClientFixture& fixture, const std::string& userId = ClientFixture::kAdminId,
              const std::string& password = ClientFixture::kAdminPassword)
{
    auto desk = std::make_unique<TOtherDesk>();
    AppContext& app = fixture.App();
    desk->conn.SetRootNodeAddressingPort(app.userconn.RootNodeAddressingPort());
    desk->conn.SetRootNodeId(app.s_NodeId);
    desk->conn.SetUserNodeId(app.s_NodeId);
    desk->conn.SetRootNodeAddress(app.S_ServerIp);
    desk->conn.SetUserNodeAddress(app.S_ServerIp);
    desk->conn.SetUserNodeMsgPort(app.s_MsgPort);
    desk->conn.SetUserNodeTaskPort(app.s_TaskPort);
    desk->conn.SetConnectMode(TConnectMode::cmClose);
    desk->conn.SetUserId(userId);
    desk->conn.SetUserPassword(password);
    if (!desk->conn.Connect())
        throw std::runtime_error("desk " + userId + " cannot log in: " + desk->conn.LastError());
    desk->DBA.SetUserConnection(&desk->conn);
    desk->DBA.SetTargetNodeId(desk->conn.UserNodeId());
    desk->DBA.SetTargetDatabaseId(app.s_DatabaseId);
    return desk;
}

/// A running meeting (ends the day after tomorrow) whose participants are the persons with
/// employeeid 1..persons, none signed in. Returns its id.
inline int MakeMeeting(ClientFixture& fixture, const std::string& title, int persons)
{
    auto& sql = fixture.Sql();
    const auto result = sql.Query("INSERT INTO meeting (title, begintime, endtime) VALUES ('" +
                                  title + "', NOW(), NOW() + INTERVAL 2 DAY)");
    const int id = static_cast<int>(result.insertId);
    sql.Query("INSERT INTO participants (MeetingId, EmpNo) SELECT " + std::to_string(id) +
              ", EmpNo FROM employee WHERE employeeid BETWEEN 1 AND " + std::to_string(persons));
    return id;
}

/// The running sign-in of a meeting the test made.
inline TSignRun Run(int meetingId)
{
    const auto run = TSignRun::Of(meetingId);
    if (!run)
        throw std::invalid_argument("no meeting to run: " + std::to_string(meetingId));
    return *run;
}

/// One value of the database.
inline std::string Value(ClientFixture& fixture, const std::string& sql)
{
    const auto result = fixture.Sql().Query(sql);
    if (result.rows.empty() || result.rows[0].empty() || !result.rows[0][0])
        return {};
    return *result.rows[0][0];
}

}  // namespace marlox::test
