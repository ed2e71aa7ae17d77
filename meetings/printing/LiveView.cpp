/*
 * Shows the newest camera frame in a widget and lets the operator draw a selection on it and zoom
 * it. Each frame is contrast-adjusted when it arrives. Every coordinate goes through one mapping:
 * FittedArea fits the frame into the widget, keeping its shape; PictureArea enlarges that by zoom_
 * about its centre and shifts it by offset_; ToPicture and ToWidget convert between the two. A
 * centred selection asked for before the first frame is kept in pendingCentre_ and placed by
 * SetFrame.
 */
#include "meetings/printing/LiveView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace marlox {

namespace {

/// A press and release closer than this (in picture pixels) is a click, not a new selection.
constexpr int kClickSlack = 3;
/// The zoom of one notch of the wheel.
constexpr double kWheelStep = 1.25;

/// The frame with its contrast raised (or lowered) by `percent` about the middle grey.
QImage WithContrast(const QImage& frame, int percent)
{
    if (percent == 0 || frame.isNull())
        return frame;
    // A lookup table for each channel value. Example: percent 10 gives a gain of 1.1, so 200 maps
    // to 207 and 0 clamps to 0; percent −100 maps every value to 128.
    std::array<uchar, 256> table{};
    const double gain = 1.0 + percent / 100.0;
    for (int v = 0; v < 256; ++v)
        table[static_cast<std::size_t>(v)] =
            static_cast<uchar>(std::clamp(std::lround((v - 127.5) * gain + 127.5), 0L, 255L));
    // Converts to RGB32 so that each pixel is one QRgb word; qRgb writes opaque pixels.
    QImage out = frame.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgb(table[static_cast<std::size_t>(qRed(p))],
                           table[static_cast<std::size_t>(qGreen(p))],
                           table[static_cast<std::size_t>(qBlue(p))]);
        }
    }
    return out;
}

}  // namespace

TLiveView::TLiveView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(320, 240);
    setCursor(Qt::CrossCursor);
}

void TLiveView::SetFrame(const QImage& frame)
{
    // The contrast is applied as a frame arrives, so a new contrast shows from the next frame on.
    frame_ = WithContrast(frame, contrast_);
    // The waiting centred selection is placed once, on the first frame that is not null, and is
    // then cleared.
    if (pendingCentre_.isValid() && !frame_.isNull()) {
        const QSize size = pendingCentre_;
        pendingCentre_ = QSize();
        CentreSelection(size.width(), size.height());
    }
    update();
}

void TLiveView::SetSelection(const QRect& selection)
{
    // Normalized so that a rectangle with a negative width or height is stored with positive ones.
    selection_ = selection.normalized();
    update();
}

void TLiveView::CentreSelection(int width, int height)
{
    if (width <= 0 || height <= 0) {
        SetSelection(QRect());
        return;
    }
    if (frame_.isNull()) {
        pendingCentre_ = QSize(width, height);
        return;
    }
    // Integer halves: a 200×100 selection on a 640×480 frame starts at (220, 190).
    SetSelection(
        QRect((frame_.width() - width) / 2, (frame_.height() - height) / 2, width, height));
}

void TLiveView::SetContrast(int percent)
{
    // Limited to −100..100; −100 gives a gain of 0.
    contrast_ = std::clamp(percent, -100, 100);
}

void TLiveView::ZoomAt(double zoom, const QPointF& widgetPoint)
{
    const QRectF fitted = FittedArea();
    if (fitted.isEmpty())
        return;
    zoom = std::clamp(zoom, 1.0, kMaxZoom);
    // Read before zoom_ and offset_ change, so it is the picture point under the cursor at the old
    // zoom.
    const QPointF picture = ToPictureF(widgetPoint);
    const QSizeF size = fitted.size() * zoom;
    // The picture point under the cursor stays under it.
    const QPointF topLeft = widgetPoint - picture * (size.width() / frame_.width());
    zoom_ = zoom;
    // offset_ places the new area's top-left so that the point maps back to widgetPoint. At zoom 1
    // the offset is cleared, so zooming fully out always centres the picture again.
    offset_ = zoom == 1 ? QPointF()
                        : topLeft - (fitted.center() - QPointF(size.width(), size.height()) / 2);
    update();
}

void TLiveView::wheelEvent(QWheelEvent* event)
{
    // 120 units make one notch. A smaller high-resolution step divides to 0 and is ignored. Two
    // notches multiply the zoom by 1.5625.
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0 || frame_.isNull()) {
        event->ignore();
        return;
    }
    ZoomAt(zoom_ * std::pow(kWheelStep, notches), event->position());
    event->accept();
}

QRectF TLiveView::FittedArea() const
{
    if (frame_.isNull())
        return {};
    // Example: a 640×480 frame in an 800×400 widget fits as about 533×400, with its left edge at
    // about 133.
    const QSizeF size = QSizeF(frame_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

QRectF TLiveView::PictureArea() const
{
    const QRectF fitted = FittedArea();
    if (fitted.isEmpty())
        return {};
    const QSizeF size = fitted.size() * zoom_;
    // The zoomed area is centred on the fitted area's centre and then shifted by offset_.
    return {fitted.center() - QPointF(size.width(), size.height()) / 2 + offset_, size};
}

QPointF TLiveView::ToPictureF(const QPointF& widgetPoint) const
{
    const QRectF area = PictureArea();
    if (area.isEmpty())
        return {};
    // One scale serves both axes because the area keeps the frame's shape.
    const double scale = frame_.width() / area.width();
    return (widgetPoint - area.topLeft()) * scale;
}

QPoint TLiveView::ToPicture(const QPointF& widgetPoint) const
{
    // toPoint rounds to the nearest pixel.
    return ToPictureF(widgetPoint).toPoint();
}

QPointF TLiveView::ToWidget(const QPoint& picturePoint) const
{
    const QRectF area = PictureArea();
    if (area.isEmpty())
        return {};
    const double scale = area.width() / frame_.width();
    return {area.left() + picturePoint.x() * scale, area.top() + picturePoint.y() * scale};
}

void TLiveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame_.isNull())
        return;
    painter.drawImage(PictureArea(), frame_);
    if (selection_.isEmpty())
        return;
    // The far corner is the top-left plus the size, not QRect::bottomRight, so the box encloses
    // the last selected pixels.
    const QRectF box(
        ToWidget(selection_.topLeft()),
        ToWidget(selection_.topLeft() + QPoint(selection_.width(), selection_.height())));
    painter.setPen(QPen(Qt::yellow, 1, Qt::DashLine));
    painter.drawRect(box);
}

void TLiveView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || frame_.isNull())
        return;
    // The anchor is stored in picture coordinates, so it still holds if the widget is resized
    // while dragging.
    anchor_ = ToPicture(event->position());
    dragging_ = true;
}

void TLiveView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    const QPoint at = ToPicture(event->position());
    // A movement of less than 3 pixels (Manhattan distance) from the anchor leaves the selection
    // alone, so a plain click keeps the one already drawn.
    if ((at - anchor_).manhattanLength() < kClickSlack)
        return;
    // The new selection is clipped to the frame.
    SetSelection(QRect(anchor_, at).normalized().intersected(frame_.rect()));
}

void TLiveView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    // Signals even when the selection dates from before this click.
    if (!selection_.isEmpty())
        emit SelectionReleased();
}

}  // namespace marlox
