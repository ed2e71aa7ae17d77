#include "services/reconnect/Reconnector.h"

#include <thread>
#include <utility>

#include "link/connection/UserConnection.h"

namespace marlox {

namespace {

/// The pause before an attempt, which lets a connection that is about to come back settle.
constexpr std::chrono::milliseconds kSettle{100};

}  // namespace

TReconnector::TReconnector(TTimerClock Clock)
    : fClock(std::move(Clock)), RelayTimer(MakeTimer(kDefaultRetryInterval))
{}

TReconnector::~TReconnector()
{
    fMonitoring.store(false);
    std::unique_ptr<TThreadTimer> timer;
    {
        std::lock_guard lock(fTimerLock);
        timer = std::move(RelayTimer);
    }
    timer.reset();  // waits for a tick still running
}

std::unique_ptr<TThreadTimer> TReconnector::MakeTimer(int interval)
{
    auto timer = std::make_unique<TThreadTimer>(
        [this](std::atomic<bool>& Enabled, std::uint32_t) { RelayTimerTimer(Enabled); },
        std::chrono::milliseconds(interval), 0, fClock);
    timer->Start();
    return timer;
}

void TReconnector::SetRetryInterval(int Value)
{
    if (Value == fRetryInterval.exchange(Value))
        return;
    std::unique_ptr<TThreadTimer> old;
    {
        std::lock_guard lock(fTimerLock);
        if (!RelayTimer)
            return;
        const bool enabled = fMonitoring.load() && RelayTimer->Enabled();
        old = std::exchange(RelayTimer, MakeTimer(Value));
        RelayTimer->SetEnabled(enabled);
        old->SetEnabled(false);
    }
    old.reset();  // from inside a tick this only asks the old thread to end
}

void TReconnector::StartupMonitor()
{
    fMonitoring.store(true);
    std::lock_guard lock(fTimerLock);
    if (RelayTimer)
        RelayTimer->SetEnabled(true);
}

void TReconnector::StopMonitor()
{
    fMonitoring.store(false);
    std::lock_guard lock(fTimerLock);
    if (RelayTimer)
        RelayTimer->SetEnabled(false);
}

void TReconnector::RelayTimerTimer(std::atomic<bool>& Enabled)
{
    TUserConnection* conn = fUserConn.load();
    if (conn == nullptr || conn->Connected())
        return;
    Enabled.store(false);
    bool needReconnect = true;
    if (OnNeedReconnect)
        OnNeedReconnect(*this, needReconnect);
    std::this_thread::sleep_for(kSettle);
    if (needReconnect && fMonitoring.load())
        Reconnect(*conn);
    // A stop asked for during the attempt holds; otherwise the watch goes on (on the timer of
    // the current interval, should it have changed meanwhile).
    std::lock_guard lock(fTimerLock);
    if (fMonitoring.load() && RelayTimer)
        RelayTimer->SetEnabled(true);
}

void TReconnector::Reconnect(TUserConnection& conn)
{
    // The connection's own handlers stay out of this attempt.
    const auto oldConnectSuccess = conn.OnConnectSuccess();
    const auto oldConnectFail = conn.OnConnectFail();
    conn.SetOnConnectSuccess({});
    conn.SetOnConnectFail({});
    bool connected = false;
    try {
        connected = conn.Connect();
    } catch (const std::exception&) {
        connected = false;
    }
    if (connected) {
        if (OnReconnectSuccess)
            OnReconnectSuccess(*this);
        if (OnBindingProp) {
            std::string strProp;
            std::int32_t intProp = -1;
            std::string roleId;
            OnBindingProp(*this, strProp, intProp, roleId);
            bool bound = true;
            if (!strProp.empty())
                bound = conn.BindStrProp(strProp);
            if (bound && intProp != -1)
                bound = conn.BindIntProp(intProp);
            if (bound && !roleId.empty())
                bound = conn.BindRoleId(roleId);
            const TNotifyEvent& outcome = bound ? OnBindingSuccess : OnBindingFail;
            if (outcome)
                outcome(*this);
        }
    } else if (OnReconnectFail) {
        OnReconnectFail(*this);
    }
    conn.SetOnConnectSuccess(oldConnectSuccess);
    conn.SetOnConnectFail(oldConnectFail);
}

}  // namespace marlox
