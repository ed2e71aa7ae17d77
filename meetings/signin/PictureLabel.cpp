/*
 * Paints the frame, then the pixmap fitted and centred inside it; without a pixmap, ordinary
 * QLabel painting draws the label.
 */
#include "meetings/signin/PictureLabel.h"

#include <QPainter>

namespace marlox {

void TPictureLabel::paintEvent(QPaintEvent* event)
{
    const QPixmap shown = pixmap();
    if (shown.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    // The frame alone, then the picture inside it.
    QFrame::paintEvent(event);
    const QRect room = contentsRect();
    // For example, 400×300 into a 200×200 room gives 200×150, centred with 25 pixels above and
    // below.
    const QSize size = shown.size().scaled(room.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(room.center());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, shown);
}

}  // namespace marlox
