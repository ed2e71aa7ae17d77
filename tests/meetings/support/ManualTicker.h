#pragma once
// The draw's ticker for tests: it ticks only when the test says so.

#include <functional>
#include <utility>

#include "meetings/lottery/TfrmLottery.h"

namespace marlox::test {

class ManualTicker final : public TDrawTicker {
public:
    void Start(std::function<void()> tick) override
    {
        tick_ = std::move(tick);
        active_ = true;
    }
    void Stop() override { active_ = false; }
    bool Active() const override { return active_; }
    /// Runs one tick of the draw, when it is running.
    void Fire()
    {
        if (active_ && tick_)
            tick_();
    }

private:
    std::function<void()> tick_;
    bool active_ = false;
};

}  // namespace marlox::test
