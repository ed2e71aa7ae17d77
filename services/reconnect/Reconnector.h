#pragma once
// TReconnector: watches a user connection with a timer and, when it finds it dropped, connects it
// again and binds the client's session properties to the new session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/connection/UserConnectionTimer.h"

namespace marlox {

class TUserConnection;

class TReconnector {
public:
    /// Asks whether to reconnect now (NeedReconnect starts true).
    using TReconnectEvent = std::function<void(TReconnector& Sender, bool& NeedReconnect)>;
    /// Supplies the properties to bind after a reconnect: an empty StrProp or RoleId and an
    /// IntProp of -1 stand for none.
    using TBindingEvent = std::function<void(TReconnector& Sender, std::string& StrProp,
                                             std::int32_t& IntProp, std::string& RoleId)>;
    using TNotifyEvent = std::function<void(TReconnector& Sender)>;

    static constexpr int kDefaultRetryInterval = 3000;

    /// A reconnector with monitoring off. Its timer runs on a thread of its own, so the events
    /// fire on that thread; `Clock` is for tests.
    explicit TReconnector(TTimerClock Clock = {});
    ~TReconnector();
    TReconnector(const TReconnector&) = delete;
    TReconnector& operator=(const TReconnector&) = delete;

    /// Milliseconds between two looks at the connection; a change applies at once.
    int RetryInterval() const noexcept { return fRetryInterval.load(); }
    void SetRetryInterval(int Value);

    /// The connection watched (not owned: it must outlive the reconnector or be unset first).
    TUserConnection* UserConn() const noexcept { return fUserConn.load(); }
    void SetUserConn(TUserConnection* Value) noexcept { fUserConn.store(Value); }

    // Set the events before StartupMonitor.
    TReconnectEvent OnNeedReconnect;
    TBindingEvent OnBindingProp;
    TNotifyEvent OnReconnectSuccess;
    TNotifyEvent OnReconnectFail;
    TNotifyEvent OnBindingSuccess;
    TNotifyEvent OnBindingFail;

    /// Turns monitoring on.
    void StartupMonitor();
    /// Turns monitoring off; an attempt running meanwhile finishes, and monitoring stays off.
    void StopMonitor();
    bool Monitoring() const noexcept { return fMonitoring.load(); }

private:
    void RelayTimerTimer(std::atomic<bool>& Enabled);
    void Reconnect(TUserConnection& conn);
    std::unique_ptr<TThreadTimer> MakeTimer(int interval);

    std::atomic<int> fRetryInterval{kDefaultRetryInterval};
    std::atomic<TUserConnection*> fUserConn{nullptr};
    std::atomic<bool> fMonitoring{false};
    TTimerClock fClock;
    std::mutex fTimerLock;  ///< guards RelayTimer against a change of interval
    std::unique_ptr<TThreadTimer> RelayTimer;
};

}  // namespace marlox
