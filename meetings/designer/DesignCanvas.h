#pragma once
// The designer's page: the paper at scale with its margins, its bands and their objects as the
// template places them. An object is selected with the mouse (a second click at the same place
// selects the next object under the point, so an object under a larger one can be reached) or
// with Tab and Shift+Tab (the page's objects in turn), moved by dragging it or with the
// arrow keys, sized by dragging its handles or with Shift and the arrow keys; positions snap to a
// grid of one millimetre. The canvas only shows the document: every finished move or resize is
// handed to the window (boxChanged), which changes the document and keeps the undo steps.
#include <QHash>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "meetings/designer/TemplateDocument.h"

namespace marlox {

class TDesignCanvas : public QWidget {
    Q_OBJECT
public:
    /// The grid in page units.
    static constexpr double kGrid = kUnitsPerMm;
    /// Blank space around the paper, in pixels.
    static constexpr int kBorder = 16;

    explicit TDesignCanvas(QWidget* parent = nullptr);

    /// Shows the document (which outlives the canvas or the next call); relative picture files
    /// are looked for in `folder`. Call again after every change of the document.
    void SetDocument(const TTemplateDocument* document, const QString& folder);
    /// Selects the object at the path (empty: none).
    void SetSelected(const TNodePath& path);
    const TNodePath& Selected() const { return selected_; }

    /// Pixels per page unit.
    double Zoom() const { return zoom_; }
    /// The widget position of a point in page units, and back.
    QPointF ToWidget(QPointF page) const;
    QPointF ToPage(QPointF widget) const;
    /// A length in page units on the grid.
    static double Snap(double value);

    QSize sizeHint() const override;

signals:
    void selectionChanged();
    /// A move or resize of the object at the path ended with the box (page units).
    void boxChanged(const TNodePath& path, const QRectF& box);
    /// The Delete key was pressed on a selected object.
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    /// Tab and Shift+Tab step through the objects instead of moving the focus.
    bool event(QEvent* event) override;

private:
    /// Edges a drag moves (bit set); 0 with a drag moves the whole box.
    enum Edge : int {
        kLeft = 1,
        kTop = 2,
        kRight = 4,
        kBottom = 8
    };

    const TDesignObject* SelectedObject() const;
    /// The handle of the selected object under the point (widget pixels): its edges, else 0.
    int GripAt(QPointF widget) const;
    /// The objects under the point (page units), topmost first.
    std::vector<const TDesignObject*> ObjectsAt(QPointF page) const;
    /// The object below the selected one at the point (page units), round again to the topmost
    /// after the lowest; the topmost when the selected one is not there; null where there is none.
    const TDesignObject* NextAt(QPointF page) const;
    /// Selects the next object of the page (Tab), or the previous one, round again at the end.
    void SelectNext(bool forward);
    /// The box of a drag with the offset (page units) snapped to the grid in the object's band.
    QRectF DraggedBox(QPointF delta) const;
    void PaintObject(QPainter& painter, const TDesignObject& object, const QRectF& box);
    QImage Picture(const QString& fileLink);

    const TTemplateDocument* document_ = nullptr;
    QString folder_;
    std::vector<TDesignBand> bands_;
    std::vector<TDesignObject> objects_;
    TNodePath selected_;
    double zoom_ = 1.5;
    // The drag in progress.
    bool dragging_ = false;
    int edges_ = 0;
    QPointF pressAt_;  ///< page units
    QRectF pressBox_;
    double bandTop_ = 0;
    std::optional<QRectF> dragBox_;
    /// Where the last press was (widget pixels).
    std::optional<QPointF> lastClick_;
    /// What a press on the selected object chooses when it ends without a drag: the next object
    /// under it (a click repeated at the same place), or the topmost.
    enum class Choice : std::uint8_t {
        Keep,
        Topmost,
        Next
    };
    Choice choice_ = Choice::Keep;
    QHash<QString, QImage> pictures_;  ///< picture files by link
};

}  // namespace marlox
