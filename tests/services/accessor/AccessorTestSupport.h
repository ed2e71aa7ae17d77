#pragma once
// Test doubles of the accessor tests: a connection whose connected state the test sets, an
// accessor that exposes the protected request path, and a loopback task-port peer that answers
// request frames with canned replies.
#include "link/connection/UserConnection.h"
#include "link/core/LinkSettings.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "services/accessor/DBAccessor.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

/// What the peer does with one request frame.
struct PeerAnswer {
    enum Kind {
        Reply,
        Raw,
        Close,
        Stall
    } kind = Reply;
    /// For Reply: the reply parcel's image is sent in an answer frame. For Raw: these bytes.
    std::string bytes;
};

/// A reply parcel keyed with the transfer key, "ProcessResult" True; the test adds goods.
TVelParcel SuccessReply();
/// A reply refusing the task with an error pair.
PeerAnswer RefusalAnswer(std::string_view code, std::string_view text);
/// A reply parcel without any goods.
PeerAnswer EmptyReplyAnswer();
/// The answer frame of a reply parcel.
PeerAnswer ReplyAnswer(TVelParcel& reply);

/// A task port on 127.0.0.1 that reads request frames with the shared frame reader and answers
/// each by its handler. Every request parcel it read is kept, keyed with the transfer key.
class LoopbackPeer {
public:
    using Handler = std::function<PeerAnswer(TVelParcel& request)>;
    explicit LoopbackPeer(Handler handler);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int Port() const noexcept { return fPort; }
    /// Number of request frames read so far.
    int RequestCount() const;
    /// The image of request i (0-based), loaded into a parcel keyed with the transfer key.
    TVelParcel Request(int index) const;

private:
    void run();

    Handler fHandler;
    int fListen = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    mutable std::mutex fLock;
    std::vector<std::string> fImages;
    std::vector<int> fClients;
    std::thread fThread;
};

}  // namespace marlox::test
