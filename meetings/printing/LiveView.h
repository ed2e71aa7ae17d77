#pragma once
// The photo window's live view: shows the newest frame fitted into the widget and lets the
// operator draw a selection rectangle over it with the mouse. The selection is kept in picture
// coordinates, so it means the same pixels whatever the widget's size or zoom. The mouse wheel
// zooms in and out about the point under the cursor (from fitted to eight times that); a
// contrast step is applied to every frame shown.

#include <QImage>
#include <QRect>
#include <QWidget>

namespace marlox {

class TLiveView : public QWidget {
    Q_OBJECT
public:
    explicit TLiveView(QWidget* parent = nullptr);

    /// Shows a new frame (with the contrast step applied).
    void SetFrame(const QImage& frame);
    /// The picture shown: the last frame with the contrast step applied.
    const QImage& Frame() const { return frame_; }

    /// The contrast step in percent (0: the frames as they come; 10 raises the contrast by a
    /// tenth about the middle grey).
    void SetContrast(int percent);
    int Contrast() const { return contrast_; }

    /// The zoom over the fitted picture (1: fitted).
    double Zoom() const { return zoom_; }
    /// Zooms to `zoom` (clamped to 1..kMaxZoom) keeping the picture point under `widgetPoint`.
    void ZoomAt(double zoom, const QPointF& widgetPoint);
    static constexpr double kMaxZoom = 8;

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
    void wheelEvent(QWheelEvent* event) override;

private:
    QRectF FittedArea() const;
    QPointF ToPictureF(const QPointF& widgetPoint) const;

    QImage frame_;
    int contrast_ = 0;
    double zoom_ = 1;
    QPointF offset_;  ///< the zoomed picture's shift from being centred, in widget pixels
    QRect selection_;
    QPoint anchor_;  ///< picture point where the drag began
    bool dragging_ = false;
    QSize pendingCentre_;  ///< a centred selection waiting for the first frame
};

}  // namespace marlox
