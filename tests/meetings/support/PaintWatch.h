#pragma once
// An event filter that calls back at each paint of the widgets it watches, so a test can see
// what a window showed before a call that blocks it returns.
#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

namespace marlox::test {

class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> painted) : painted_(std::move(painted)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> painted_;
};

}  // namespace marlox::test
