/*
 * Supplies the photo window's live pictures from the system cameras through Qt Multimedia. One
 * capture session feeds a video sink, and each frame that converts to an image is sent out as
 * FrameArrived. The session and the sink last as long as the source. Start makes a new QCamera for
 * the chosen input and attaches it to the session; Stop detaches it and destroys it.
 */
#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include "meetings/printing/FrameSource.h"

namespace marlox {

namespace {

class TCameraFrameSource : public TFrameSource {
public:
    TCameraFrameSource()
    {
        session_.setVideoSink(&sink_);
        // Frames that do not convert to an image are dropped without a signal.
        connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            const QImage image = frame.toImage();
            if (!image.isNull())
                emit FrameArrived(image);
        });
    }
    // Detaches the camera from the session and destroys it before the members go.
    ~TCameraFrameSource() override { Stop(); }

    QStringList Inputs() const override
    {
        QStringList names;
        for (const QCameraDevice& device : QMediaDevices::videoInputs())
            names << device.description();
        return names;
    }

    bool Start(int index) override
    {
        // Any camera already running is ended first, so a source drives at most one camera at a
        // time.
        Stop();
        const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
        if (devices.isEmpty())
            return false;
        const QCameraDevice& device =
            index >= 0 && index < devices.size() ? devices[index] : devices.front();
        camera_ = std::make_unique<QCamera>(device);
        session_.setCamera(camera_.get());
        camera_->start();
        // A camera that is still starting counts as started as long as it reports no error.
        return camera_->isActive() || camera_->error() == QCamera::NoError;
    }

    void Stop() override
    {
        if (!camera_)
            return;
        camera_->stop();
        // Detached from the session before it is destroyed.
        session_.setCamera(nullptr);
        camera_.reset();
    }

    bool Running() const override { return camera_ && camera_->isActive(); }

private:
    QMediaCaptureSession session_;
    QVideoSink sink_;
    std::unique_ptr<QCamera> camera_;
};

}  // namespace

std::unique_ptr<TFrameSource> MakeCameraFrameSource()
{
    return std::make_unique<TCameraFrameSource>();
}

}  // namespace marlox
