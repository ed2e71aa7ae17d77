#pragma once
// Where the photo window's live pictures come from: a camera through Qt Multimedia in the
// program, frames fed by hand in tests.

#include <QImage>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace marlox {

class TFrameSource : public QObject {
    Q_OBJECT
public:
    /// The video inputs, in the order the setting `usbcapture` counts them.
    virtual QStringList Inputs() const = 0;
    /// Starts input `index` (the first one when there is no such input); false when it cannot
    /// start.
    virtual bool Start(int index) = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;

signals:
    /// One new picture of the running input.
    void FrameArrived(const QImage& frame);
};

using TFrameSourceFactory = std::function<std::unique_ptr<TFrameSource>()>;

/// The cameras of the system (V4L2 on Linux) through Qt Multimedia.
std::unique_ptr<TFrameSource> MakeCameraFrameSource();

}  // namespace marlox
