#pragma once
// Test doubles of the accessor tests: a connection whose connected state the test sets, an
// accessor that exposes the protected request path, and the canned replies of the loopback task
// port (tests/support/TaskPeer.h).
#include "link/connection/UserConnection.h"
#include "link/core/LinkSettings.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "services/accessor/DBAccessor.h"
#include "tests/support/TaskPeer.h"

#include <string>

namespace marlox::test {

/// Node id of the user node in these tests.
inline constexpr std::string_view kUserNode = "home";

/// A connection whose login state the test sets; tasks to the user node go to 127.0.0.1:port.
class TestConnection : public TUserConnection {
public:
    TestConnection();
    /// Marks the connection as logged in on a user node at 127.0.0.1:taskPort.
    void Pretend(bool connected, int taskPort = 0);
    using TUserConnection::SetConnected;
};

/// The accessor with its protected request path open to the tests, and one write of its own:
/// a statement as task 54 with HasResult False, built the way the write operations build theirs.
class TestAccessor : public TDBAccessor {
public:
    /// A write request; false with "0205405" when not ready (throws inside a session).
    bool WriteSql(std::string_view sql);
    /// The guard of ReadDataset / ReadPartofDataset.
    void ReadGuard() const { RefuseReadInSession(); }

    using TDBAccessor::ClosePageQuery;
    using TDBAccessor::FetchQueryPage;
    using TDBAccessor::OpenPageQuery;
    using TDBAccessor::QueueMergeTask;
    using TDBAccessor::Ready;
};

/// Binds an accessor to a connection with node "home" and database "main".
void Bind(TDBAccessor& accessor, TUserConnection& connection);

/// A reply parcel keyed with the transfer key, "ProcessResult" True; the test adds goods.
TVelParcel SuccessReply();
/// A reply refusing the task with an error pair.
PeerAnswer RefusalAnswer(std::string_view code, std::string_view text);
/// A reply parcel without any goods.
PeerAnswer EmptyReplyAnswer();
/// The answer frame of a reply parcel.
PeerAnswer ReplyAnswer(TVelParcel& reply);

}  // namespace marlox::test
