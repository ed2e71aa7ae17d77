#pragma once
// The photo window's live view: shows the newest frame fitted into the widget and lets the
// operator draw a selection rectangle over it with the mouse. The selection is kept in picture
// coordinates, so it means the same pixels whatever the widget's size.

#include <QImage>
#include <QRect>
#include <QWidget>

namespace marlox {

class TLiveView : public QWidget {
    Q_OBJECT
public:
    explicit TLiveView(QWidget* parent = nullptr);

    void SetFrame(const QImage& frame);
    const QImage& Frame() const { return frame_; }

    /// The selection in picture coordinates (empty: none).
    QRect Selection() const { return selection_; }
    void SetSelection(const QRect& selection);
    /// A selection of that size centred on the picture (none for a size of 0).
    void CentreSelection(int width, int height);

    /// Where the picture lies in the widget and how it maps.
    QRectF PictureArea() const;
    QPoint ToPicture(const QPointF& widgetPoint) const;
    QPointF ToWidget(const QPoint& picturePoint) const;

signals:
    /// The mouse button was released while a selection exists.
    void SelectionReleased();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage frame_;
    QRect selection_;
    QPoint anchor_;  ///< picture point where the drag began
    bool dragging_ = false;
    QSize pendingCentre_;  ///< a centred selection waiting for the first frame
};

}  // namespace marlox
