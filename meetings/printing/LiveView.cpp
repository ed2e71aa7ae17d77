#include "meetings/printing/LiveView.h"

#include <QMouseEvent>
#include <QPainter>

namespace marlox {

namespace {

/// A press and release closer than this (in picture pixels) is a click, not a new selection.
constexpr int kClickSlack = 3;

}  // namespace

TLiveView::TLiveView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(320, 240);
    setCursor(Qt::CrossCursor);
}

void TLiveView::SetFrame(const QImage& frame)
{
    frame_ = frame;
    if (pendingCentre_.isValid() && !frame_.isNull()) {
        const QSize size = pendingCentre_;
        pendingCentre_ = QSize();
        CentreSelection(size.width(), size.height());
    }
    update();
}

void TLiveView::SetSelection(const QRect& selection)
{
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
    SetSelection(
        QRect((frame_.width() - width) / 2, (frame_.height() - height) / 2, width, height));
}

QRectF TLiveView::PictureArea() const
{
    if (frame_.isNull())
        return {};
    const QSizeF size = QSizeF(frame_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

QPoint TLiveView::ToPicture(const QPointF& widgetPoint) const
{
    const QRectF area = PictureArea();
    if (area.isEmpty())
        return {};
    const double scale = frame_.width() / area.width();
    return {qRound((widgetPoint.x() - area.left()) * scale),
            qRound((widgetPoint.y() - area.top()) * scale)};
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
    anchor_ = ToPicture(event->position());
    dragging_ = true;
}

void TLiveView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    const QPoint at = ToPicture(event->position());
    if ((at - anchor_).manhattanLength() < kClickSlack)
        return;
    SetSelection(QRect(anchor_, at).normalized().intersected(frame_.rect()));
}

void TLiveView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    if (!selection_.isEmpty())
        emit SelectionReleased();
}

}  // namespace marlox
