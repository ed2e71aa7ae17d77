/*
 * Shows a template document as a page, lets the user select, move and size its objects with the
 * mouse and keys, and reports finished edits through signals. SetDocument copies the document's
 * bands and objects, and every other method works on those copies. Mouse press, move and release
 * share the drag state: press records the start and the box, each move computes a snapped box with
 * DraggedBox, and release either emits boxChanged or picks an object. The arrow keys use the same
 * DraggedBox. paintEvent draws the copies, with the box being dragged in place of the selected
 * object's own box.
 */
#include "meetings/designer/DesignCanvas.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/util/FontFile.h"
#include "shell/util/PersonQrCode.h"

namespace marlox {

namespace {

/// Pixels around a handle or a thin object that still hit it.
constexpr double kHitPixels = 4;
/// Half the side of a handle, in pixels.
constexpr double kHandle = 3;

/// A colour of the format (0x00BBGGRR, clNone 536870911, system colours, a few names); invalid
/// for none.
QColor DesignColor(const QString& text, const QColor& fallback)
{
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    // A text that is not a whole number is taken as a colour name, compared without regard to
    // case; names other than the few listed give the fallback.
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        const QString name = text.toLower();
        if (name == QLatin1String("clnone"))
            return {};
        if (name == QLatin1String("clwhite") || name == QLatin1String("clwindow"))
            return Qt::white;
        return name == QLatin1String("clblack") ? QColor(Qt::black) : fallback;
    }
    // The clNone value and a valid colour that is empty both mean no colour, so callers test
    // isValid before they fill or draw.
    if (value == 0x1FFFFFFF)
        return {};
    // Negative values are system colours. Only the one listed maps to white; every other negative
    // value gives black.
    if (value < 0)
        return value == -16777211 ? QColor(Qt::white) : QColor(Qt::black);
    return ColorFromWinColor(static_cast<std::int32_t>(value));
}

/// The object's font in page units (its pixel size is the format's height at 96 to the inch).
QFont DesignFont(const TXmlNode& e)
{
    QFont font(e.Attribute(u"Font.Name", QStringLiteral("Arial")));
    // Font.Height takes precedence and its sign is dropped. Otherwise Font.Size is in points: size
    // 10 gives 10 × 96 / 72 ≈ 13.33, which rounds to 13 pixels.
    const double units = e.Has(u"Font.Height") ? std::abs(e.Number(u"Font.Height", -13))
                                               : e.Number(u"Font.Size", 10) * 96.0 / 72.0;
    // The size is at least 1 pixel, because setPixelSize does not accept zero.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(units))));
    const int style = FontStyle(e);
    font.setBold((style & 1) != 0);
    font.setItalic((style & 2) != 0);
    font.setUnderline((style & 4) != 0);
    font.setStrikeOut((style & 8) != 0);
    return font;
}

/// What a code shows in the design: the field it binds, else its fixed text.
QString CodeText(const TXmlNode& e)
{
    const QString field = CodeField(e);
    return field.isEmpty() ? e.Attribute(u"Text") : field;
}

// The pen for an object's frame lines. The width is at least 0.5, so a zero or negative
// Frame.Width still draws a visible line.
QPen FramePen(const TXmlNode& e)
{
    QPen pen(DesignColor(e.Attribute(u"Frame.Color"), Qt::black));
    pen.setWidthF(std::max(0.5, e.Number(u"Frame.Width", 1)));
    return pen;
}

/// A stand-in for a 1-D barcode: bars of widths taken from the text's bytes.
void PaintBars(QPainter& painter, const QRectF& box, const QString& text, bool showText)
{
    // Empty text is replaced by "0" so that the modulo below never divides by zero.
    const QByteArray bytes = text.toUtf8().isEmpty() ? QByteArray("0") : text.toUtf8();
    const double textHeight = showText ? std::min(box.height() / 3, 14.0) : 0;
    const QRectF bars = box.adjusted(0, 0, 0, -textHeight);
    std::vector<int> widths;
    // There are always 40 bars, each 1 to 3 units wide. For the byte 65, bar 0 is 1 + 65 % 3 = 3
    // wide, bar 1 is 1 + 32 % 3 = 3 wide, and bar 2 is 1 + 16 % 3 = 2 wide.
    for (int i = 0; i < 40; ++i)
        widths.push_back(1 + (static_cast<unsigned char>(bytes[i % bytes.size()]) >> (i % 3)) % 3);
    int total = 0;
    for (const int w : widths)
        total += w;
    double x = bars.left();
    // The unit is chosen so that the 40 bars fill the box's width exactly.
    const double unit = bars.width() / total;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Only the even bars are filled; the odd ones are the gaps between them.
        if (i % 2 == 0)
            painter.fillRect(QRectF(x, bars.top(), widths[i] * unit, bars.height()), Qt::black);
        x += widths[i] * unit;
    }
    if (showText) {
        QFont font = painter.font();
        font.setPixelSize(std::max(1, static_cast<int>(textHeight * 0.8)));
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(box.left(), bars.bottom(), box.width(), textHeight),
                         Qt::AlignCenter, text);
    }
}

void PaintShape(QPainter& painter, const QRectF& box, const QString& shape)
{
    if (shape == QLatin1String("skRoundRectangle")) {
        // The corner radius is an eighth of the shorter side. Any shape name not listed below
        // falls back to a plain rectangle.
        const double r = std::min(box.width(), box.height()) / 8;
        painter.drawRoundedRect(box, r, r);
    } else if (shape == QLatin1String("skEllipse")) {
        painter.drawEllipse(box);
    } else if (shape == QLatin1String("skTriangle")) {
        painter.drawPolygon(
            QPolygonF({QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()}));
    } else if (shape == QLatin1String("skDiamond")) {
        painter.drawPolygon(QPolygonF(
            {QPointF(box.center().x(), box.top()), QPointF(box.right(), box.center().y()),
             QPointF(box.center().x(), box.bottom()), QPointF(box.left(), box.center().y())}));
    } else if (shape == QLatin1String("skDiagonal1")) {
        painter.drawLine(box.bottomLeft(), box.topRight());
    } else if (shape == QLatin1String("skDiagonal2")) {
        painter.drawLine(box.topLeft(), box.bottomRight());
    } else {
        painter.drawRect(box);
    }
}

}  // namespace

TDesignCanvas::TDesignCanvas(QWidget* parent) : QWidget(parent)
{
    // Strong focus lets arrow, Delete and Tab keys reach the canvas, and mouse tracking sends
    // moves with no button down so that the cursor can change over handles. An opaque paint event
    // requires paintEvent to fill the whole widget, which it does first.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDesignCanvas::SetDocument(const TTemplateDocument* document, const QString& folder)
{
    document_ = document;
    // Cached pictures are dropped only when the folder changes, because their links are looked up
    // relative to it.
    if (folder_ != folder)
        pictures_.clear();
    folder_ = folder;
    // The canvas keeps its own copies of the bands and objects. Pointers from SelectedObject stay
    // valid until the next call.
    bands_ = document_ ? document_->Bands() : std::vector<TDesignBand>{};
    objects_ = document_ ? document_->Objects() : std::vector<TDesignObject>{};
    // The selection is kept by path across reloads and is cleared, with a signal, only when its
    // object is gone.
    if (!SelectedObject() && !selected_.empty()) {
        selected_.clear();
        emit selectionChanged();
    }
    // A reload ends any drag, so a stale box is never painted or emitted.
    dragging_ = false;
    dragBox_.reset();
    resize(sizeHint());
    updateGeometry();
    update();
}

void TDesignCanvas::SetSelected(const TNodePath& path)
{
    if (path == selected_)
        return;
    selected_ = path;
    // A path that names no object leaves nothing selected.
    if (!SelectedObject())
        selected_.clear();
    update();
    emit selectionChanged();
}

// Page units are measured from the printable origin, that is, inside the margins. With no
// document, zoom 1.5 and border 16, the page point (20, 0) maps to (46, 16); ToPage does the
// reverse.
QPointF TDesignCanvas::ToWidget(QPointF page) const
{
    const QMarginsF m = document_ ? document_->Margins() : QMarginsF();
    return {kBorder + (m.left() * kUnitsPerMm + page.x()) * zoom_,
            kBorder + (m.top() * kUnitsPerMm + page.y()) * zoom_};
}

QPointF TDesignCanvas::ToPage(QPointF widget) const
{
    const QMarginsF m = document_ ? document_->Margins() : QMarginsF();
    return {(widget.x() - kBorder) / zoom_ - m.left() * kUnitsPerMm,
            (widget.y() - kBorder) / zoom_ - m.top() * kUnitsPerMm};
}

// The value is rounded to the nearest multiple of the grid, with halves rounded away from zero:
// 1.4 grids gives 1 and 1.5 gives 2.
double TDesignCanvas::Snap(double value)
{
    return std::round(value / kGrid) * kGrid;
}

QSize TDesignCanvas::sizeHint() const
{
    // Without a document the paper is 100 × 100 units, which gives 182 × 182 pixels at zoom 1.5.
    const QSizeF paper = document_ ? document_->PaperSize() * kUnitsPerMm : QSizeF(100, 100);
    return {static_cast<int>(paper.width() * zoom_) + 2 * kBorder,
            static_cast<int>(paper.height() * zoom_) + 2 * kBorder};
}

// The search is linear over the copied objects. It returns null when nothing is selected or when
// the path is no longer present.
const TDesignObject* TDesignCanvas::SelectedObject() const
{
    if (selected_.empty())
        return nullptr;
    for (const TDesignObject& object : objects_)
        if (object.Path == selected_)
            return &object;
    return nullptr;
}

int TDesignCanvas::GripAt(QPointF widget) const
{
    const TDesignObject* object = SelectedObject();
    if (!object)
        return 0;
    // The box is converted to widget pixels so that the hit slack stays 4 pixels whatever the
    // zoom.
    const QRectF box(ToWidget(object->Box.topLeft()), ToWidget(object->Box.bottomRight()));
    const auto near = [](double a, double b) { return std::abs(a - b) <= kHitPixels; };
    int edges = 0;
    const bool insideX =
        widget.x() >= box.left() - kHitPixels && widget.x() <= box.right() + kHitPixels;
    const bool insideY =
        widget.y() >= box.top() - kHitPixels && widget.y() <= box.bottom() + kHitPixels;
    // A point outside the box plus its slack never hits a handle.
    if (!insideX || !insideY)
        return 0;
    // Handles sit at the corners and the middles of the sides.
    const bool atMidX = near(widget.x(), box.center().x());
    const bool atMidY = near(widget.y(), box.center().y());
    const bool atLeft = near(widget.x(), box.left()), atRight = near(widget.x(), box.right());
    const bool atTop = near(widget.y(), box.top()), atBottom = near(widget.y(), box.bottom());
    // Left and right handles sit at the corners or at mid-height, and top and bottom handles sit
    // at mid-width. For example, a point on the left side at mid-height gives kLeft alone, and the
    // top-left corner gives kLeft | kTop.
    if ((atLeft || atRight) && (atTop || atBottom || atMidY))
        edges |= (atLeft ? kLeft : kRight) | (atTop ? kTop : 0) | (atBottom ? kBottom : 0);
    else if ((atTop || atBottom) && atMidX)
        edges |= atTop ? kTop : kBottom;
    return edges;
}

std::vector<const TDesignObject*> TDesignCanvas::ObjectsAt(QPointF page) const
{
    // The slack is 4 pixels expressed in page units; at zoom 1.5 that is about 2.67 units.
    const double slack = kHitPixels / zoom_;
    std::vector<const TDesignObject*> hits;
    // The walk goes backwards because paintEvent draws later objects over earlier ones, so the
    // last hit is the topmost. normalized lets a line with a reversed box still be hit.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
        if (it->Box.normalized().adjusted(-slack, -slack, slack, slack).contains(page))
            hits.push_back(&*it);
    return hits;
}

const TDesignObject* TDesignCanvas::NextAt(QPointF page) const
{
    const std::vector<const TDesignObject*> hits = ObjectsAt(page);
    if (hits.empty())
        return nullptr;
    const auto selected = std::find(hits.begin(), hits.end(), SelectedObject());
    // When the selected object is not under the point, or is the lowest one there, the topmost
    // object is returned instead.
    if (selected == hits.end() || std::next(selected) == hits.end())
        return hits.front();
    return *std::next(selected);
}

void TDesignCanvas::SelectNext(bool forward)
{
    if (objects_.empty())
        return;
    const auto count = static_cast<std::ptrdiff_t>(objects_.size());
    const TDesignObject* selected = SelectedObject();
    // With no selection the start sits just outside the list, so the first step forward lands on 0
    // and the first step back lands on the last object.
    std::ptrdiff_t at = selected ? selected - objects_.data() : (forward ? -1 : count);
    // Adding the count fixes the negative remainder that C++ gives. With 3 objects, stepping back
    // from 0 gives -1 % 3 = -1, then (-1 + 3) % 3 = 2.
    at = ((forward ? at + 1 : at - 1) % count + count) % count;
    SetSelected(objects_[static_cast<std::size_t>(at)].Path);
}

// Tab is caught here because QWidget::event uses it to move the focus before keyPressEvent ever
// sees it.
bool TDesignCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // With Ctrl or Alt held, Tab keeps its normal meaning. Backtab, or Tab with Shift, steps
        // backward.
        const bool control = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
        if (!control && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            SelectNext(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::event(event);
}

// The result is based on pressBox_, bandTop_ and edges_, so callers must set these first.
QRectF TDesignCanvas::DraggedBox(QPointF delta) const
{
    // Edges snap in the object's own coordinates (its top is from its band's top).
    const auto snapX = [](double x) { return Snap(x); };
    // The vertical grid is counted from the band's top. With a band at 0.5 grid, a top at 1.5 grid
    // snaps to itself, not to 2.
    const auto snapY = [this](double y) { return Snap(y - bandTop_) + bandTop_; };
    QRectF box = pressBox_;
    if (edges_ == 0) {
        // Only a side that moves lands on the grid: a step to the right keeps the height.
        box.moveTo(delta.x() == 0 ? pressBox_.left() : snapX(pressBox_.left() + delta.x()),
                   delta.y() == 0 ? pressBox_.top() : snapY(pressBox_.top() + delta.y()));
        return box;
    }
    // Each edge is clamped at the opposite one, so dragging past it leaves a box of zero width or
    // height rather than an inverted one.
    if (edges_ & kLeft)
        box.setLeft(std::min(snapX(pressBox_.left() + delta.x()), box.right()));
    if (edges_ & kRight)
        box.setRight(std::max(snapX(pressBox_.right() + delta.x()), box.left()));
    if (edges_ & kTop)
        box.setTop(std::min(snapY(pressBox_.top() + delta.y()), box.bottom()));
    if (edges_ & kBottom)
        box.setBottom(std::max(snapY(pressBox_.bottom() + delta.y()), box.top()));
    return box;
}

void TDesignCanvas::mousePressEvent(QMouseEvent* event)
{
    // Focus is taken for every button, so the keys work after any click.
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || !document_)
        return;
    const QPointF at = event->position();
    // A press on a handle sizes the box and never changes the selection.
    edges_ = GripAt(at);
    if (edges_ == 0) {
        // A press on the selected object keeps it, so that it can be dragged even where another
        // object lies over it; a click that ends without a drag chooses on release.
        const std::vector<const TDesignObject*> hits = ObjectsAt(ToPage(at));
        // A press counts as a repeat when it lands within the drag distance of the previous one.
        // That previous position is updated only by presses that are not on handles.
        const bool again =
            lastClick_ && (at - *lastClick_).manhattanLength() <= QApplication::startDragDistance();
        // Over the selected object, the choice is made on release, so that a drag moves it even
        // where another object lies on top.
        if (std::find(hits.begin(), hits.end(), SelectedObject()) != hits.end()) {
            choice_ = again ? Choice::Next : Choice::Topmost;
        } else {
            // Any other press selects the topmost object at once, or clears the selection when
            // there is none, so a drag can start straight away.
            choice_ = Choice::Keep;
            SetSelected(hits.empty() ? TNodePath{} : hits.front()->Path);
        }
        lastClick_ = at;
    } else {
        choice_ = Choice::Keep;
    }
    const TDesignObject* object = SelectedObject();
    // Without a selected object no drag begins, and move and release events then do nothing.
    if (!object)
        return;
    dragging_ = true;
    pressAt_ = ToPage(at);
    pressBox_ = object->Box;
    // The object's Top is counted from its band, so this difference is the band's top in page
    // units.
    bandTop_ = object->Box.top() - document_->Node(object->Path).Number(u"Top");
}

void TDesignCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        const int edges = GripAt(event->position());
        const bool diagonal = (edges & (kLeft | kRight)) && (edges & (kTop | kBottom));
        // A falling diagonal (top-left or bottom-right) gets the back-slash cursor and the other
        // corners get the slash cursor.
        const bool falling =
            ((edges & kLeft) && (edges & kTop)) || ((edges & kRight) && (edges & kBottom));
        setCursor(edges == 0                 ? Qt::ArrowCursor
                  : diagonal                 ? (falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                  : edges & (kLeft | kRight) ? Qt::SizeHorCursor
                                             : Qt::SizeVerCursor);
        return;
    }
    // The delta is in page units; multiplying by the zoom turns it back into pixels for the
    // threshold.
    const QPointF delta = ToPage(event->position()) - pressAt_;
    // A click that shakes a little is no move.
    if (!dragBox_ && (delta * zoom_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Once the drag has started the threshold no longer applies, so moving back near the start
    // still updates the box.
    dragBox_ = DraggedBox(delta);
    update();
}

void TDesignCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    // The drag state is cleared before the signal, so the canvas is idle whatever the connected
    // slot does.
    dragging_ = false;
    const std::optional<QRectF> box = dragBox_;
    dragBox_.reset();
    update();
    const Choice choice = std::exchange(choice_, Choice::Keep);
    // A drag that ends on its starting box emits nothing and selects nothing.
    if (box && *box != pressBox_) {
        emit boxChanged(selected_, *box);
    } else if (!box && choice != Choice::Keep) {
        // The choice is made at the press point, not where the button is released.
        const std::vector<const TDesignObject*> hits = ObjectsAt(pressAt_);
        const TDesignObject* chosen =
            choice == Choice::Next ? NextAt(pressAt_) : (hits.empty() ? nullptr : hits.front());
        if (chosen)
            SetSelected(chosen->Path);
    }
}

void TDesignCanvas::keyPressEvent(QKeyEvent* event)
{
    const TDesignObject* object = SelectedObject();
    if (!object || !document_) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Delete only asks; the receiver of the signal removes the object.
    if (event->key() == Qt::Key_Delete) {
        emit deleteRequested();
        return;
    }
    QPointF step;
    switch (event->key()) {
    case Qt::Key_Left:
        step = {-kGrid, 0};
        break;
    case Qt::Key_Right:
        step = {kGrid, 0};
        break;
    case Qt::Key_Up:
        step = {0, -kGrid};
        break;
    case Qt::Key_Down:
        step = {0, kGrid};
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // DraggedBox is reused for the keys with the same inputs as a drag, and edges_ is reset
    // afterwards so a later mouse drag does not inherit it.
    pressBox_ = object->Box;
    bandTop_ = object->Box.top() - document_->Node(object->Path).Number(u"Top");
    // Shift sizes from the right and bottom edges, else the whole box moves.
    edges_ = event->modifiers() & Qt::ShiftModifier ? kRight | kBottom : 0;
    // One grid step is snapped like a drag, so an object off the grid lands on it first; a left of
    // 2.3 grids moved right goes to 3. When sizing, the right and bottom edges both snap,
    // including the one the key does not move.
    const QRectF box = DraggedBox(step);
    edges_ = 0;
    if (box != pressBox_)
        emit boxChanged(selected_, box);
}

// A picture is loaded once per link. A missing file is cached as a null image, so it is not read
// again on every paint.
QImage TDesignCanvas::Picture(const QString& fileLink)
{
    if (fileLink.isEmpty())
        return {};
    const auto found = pictures_.constFind(fileLink);
    if (found != pictures_.cend())
        return *found;
    // A relative link is resolved against the folder, while QDir::filePath returns an absolute
    // link unchanged.
    QImage image(QDir(folder_).filePath(fileLink));
    pictures_.insert(fileLink, image);
    return image;
}

void TDesignCanvas::PaintObject(QPainter& painter, const TDesignObject& object, const QRectF& box)
{
    const TXmlNode& e = document_->Node(object.Path);
    // Color takes precedence over Fill.BackColor, and when neither is set the object is not
    // filled.
    const QColor fill = DesignColor(e.Attribute(u"Color", e.Attribute(u"Fill.BackColor")), {});
    painter.save();
    switch (object.Kind) {
    case TDesignKind::Text:
    case TDesignKind::DataField: {
        if (fill.isValid())
            painter.fillRect(box, fill);
        painter.setFont(DesignFont(e));
        painter.setPen(DesignColor(e.Attribute(u"Font.Color"), Qt::black));
        const QString h = e.Attribute(u"HAlign"), v = e.Attribute(u"VAlign");
        const Qt::Alignment align = (h == QLatin1String("haRight")    ? Qt::AlignRight
                                     : h == QLatin1String("haCenter") ? Qt::AlignHCenter
                                                                      : Qt::AlignLeft) |
                                    (v == QLatin1String("vaBottom")   ? Qt::AlignBottom
                                     : v == QLatin1String("vaCenter") ? Qt::AlignVCenter
                                                                      : Qt::AlignTop);
        const bool wrap =
            e.Attribute(u"WordWrap", QStringLiteral("True")) != QLatin1String("False");
        // The clip is one unit larger than the box, so text cannot spill into neighbouring objects
        // while the frame lines are not cut.
        painter.setClipRect(box.adjusted(-1, -1, 1, 1));
        // The text is inset by 2 page units on each side. Word wrap is on unless WordWrap is
        // exactly "False".
        painter.drawText(box.adjusted(2, 0, -2, 0),
                         static_cast<int>(align) | (wrap ? Qt::TextWordWrap : 0),
                         e.Attribute(MemoTextAttribute(e)));
        painter.setClipping(false);
        break;
    }
    case TDesignKind::Picture: {
        if (fill.isValid())
            painter.fillRect(box, fill);
        const QImage image = Picture(e.Attribute(u"FileLink"));
        if (!image.isNull()) {
            painter.drawImage(box, image);
        } else {
            // The grey is translucent so that objects below it stay visible.
            painter.fillRect(box, QColor(200, 200, 200, 90));  // what lies under it shows
            painter.setPen(Qt::darkGray);
            QFont font = painter.font();
            font.setPixelSize(11);
            painter.setFont(font);
            painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap,
                             QStringLiteral("图片\n") + object.Name);
        }
        break;
    }
    case TDesignKind::Line:
        painter.setPen(FramePen(e));
        painter.drawLine(box.topLeft(), box.bottomRight());
        break;
    case TDesignKind::Shape:
        painter.setPen(FramePen(e));
        painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
        PaintShape(painter, box, e.Attribute(u"Shape"));
        break;
    case TDesignKind::QrCode: {
        const QString type = e.Attribute(u"BarType", QStringLiteral("bcCodeQR"));
        const QImage code = PersonQrImage(CodeText(e), 1);
        // Only the bcCodeQR type is drawn as an image, as a square at the box's top-left corner.
        // Any other type, or a code that could not be made, shows its type name in a box.
        if (type == QLatin1String("bcCodeQR") && !code.isNull()) {
            const double side = std::min(box.width(), box.height());
            painter.drawImage(QRectF(box.left(), box.top(), side, side), code);
        } else {
            painter.setPen(Qt::black);
            painter.drawRect(box);
            // mid(6) drops the six-character prefix, such as "bcCode", from the type name.
            painter.drawText(box, Qt::AlignCenter, type.mid(6));
        }
        break;
    }
    case TDesignKind::BarCode:
        PaintBars(painter, box, CodeText(e),
                  e.Attribute(u"ShowText", QStringLiteral("True")) != QLatin1String("False"));
        break;
    case TDesignKind::Other:
        painter.setPen(QPen(Qt::gray, 0, Qt::DashLine));
        painter.setBrush(QBrush(QColor(200, 200, 200), Qt::BDiagPattern));
        painter.drawRect(box);
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, object.Class);
        break;
    }
    // Lines and shapes draw with their own frame pen, so they get no frame sides here.
    if (object.Kind != TDesignKind::Line && object.Kind != TDesignKind::Shape) {
        const int sides = FrameSides(e);
        painter.setPen(sides ? FramePen(e) : QPen(QColor(190, 190, 190), 0, Qt::DotLine));
        // The bits are 1 for left, 2 for right, 4 for top and 8 for bottom. With no sides set, a
        // light dotted outline still marks the object's box.
        if (!sides || (sides & 1))
            painter.drawLine(box.topLeft(), box.bottomLeft());
        if (!sides || (sides & 2))
            painter.drawLine(box.topRight(), box.bottomRight());
        if (!sides || (sides & 4))
            painter.drawLine(box.topLeft(), box.topRight());
        if (!sides || (sides & 8))
            painter.drawLine(box.bottomLeft(), box.bottomRight());
    }
    painter.restore();
}

void TDesignCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole widget is filled first, as the opaque paint attribute requires.
    painter.fillRect(rect(), QColor(128, 128, 128));
    if (!document_)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QSizeF paper = document_->PaperSize() * kUnitsPerMm * zoom_;
    painter.fillRect(QRectF(kBorder, kBorder, paper.width(), paper.height()), Qt::white);

    painter.save();
    // After this translation and scale, drawing happens in page units from the printable origin,
    // matching ToWidget.
    painter.translate(ToWidget({0, 0}));
    painter.scale(zoom_, zoom_);
    const QSizeF printable = document_->PrintableSize();
    // The grid, in dots.
    painter.setPen(QPen(QColor(205, 205, 205), 0));
    // A dot is drawn every five grid steps over the printable area.
    for (double x = 0; x <= printable.width(); x += kGrid * 5)
        for (double y = 0; y <= printable.height(); y += kGrid * 5)
            painter.drawPoint(QPointF(x, y));
    painter.setPen(QPen(QColor(150, 150, 150), 0, Qt::DashLine));
    painter.drawRect(QRectF(QPointF(0, 0), printable));
    QFont label = font();
    label.setPixelSize(9);
    for (const TDesignBand& band : bands_) {
        painter.fillRect(band.Box, QColor(240, 245, 255));
        painter.setPen(QPen(QColor(120, 140, 200), 0, Qt::DashLine));
        painter.drawRect(band.Box);
        painter.setFont(label);
        painter.setPen(QColor(120, 140, 200));
        painter.drawText(band.Box.adjusted(2, 1, -2, -1), Qt::AlignRight | Qt::AlignBottom,
                         band.Name + QStringLiteral(" (") + band.Class.mid(4) + QLatin1Char(')'));
    }
    // Objects are painted in list order, so later ones cover earlier ones, which is the order
    // ObjectsAt relies on. The object being dragged is painted at its drag box.
    for (const TDesignObject& object : objects_) {
        const bool moving = dragBox_ && object.Path == selected_;
        PaintObject(painter, object, moving ? *dragBox_ : object.Box);
    }
    painter.restore();

    // The selection frame is drawn after the restore, in widget pixels, so the handles keep their
    // size at any zoom.
    if (const TDesignObject* object = SelectedObject()) {
        const QRectF page = dragBox_.value_or(object->Box);
        const QRectF box(ToWidget(page.topLeft()), ToWidget(page.bottomRight()));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(0, 90, 220), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        // The eight handles are the corners and the side middles, with the centre skipped. These
        // are the same points that GripAt hits.
        const double xs[] = {box.left(), box.center().x(), box.right()};
        const double ys[] = {box.top(), box.center().y(), box.bottom()};
        for (const double x : xs)
            for (const double y : ys)
                if (x != box.center().x() || y != box.center().y())
                    painter.fillRect(QRectF(x - kHandle, y - kHandle, 2 * kHandle, 2 * kHandle),
                                     QColor(0, 90, 220));
    }
}

}  // namespace marlox
