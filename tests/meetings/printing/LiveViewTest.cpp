// The photo window's live view: the mouse wheel zooms about the point under the cursor, between
// the fitted picture and eight times that, and the selection keeps its picture pixels; the
// contrast step spreads the grey levels of every frame shown.
#include <QTest>
#include <QWheelEvent>

#include "meetings/printing/LiveView.h"

using namespace marlox;

namespace {

/// A grey frame, darker on the left half than on the right.
QImage TwoGreys(int left, int right)
{
    QImage frame(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const int v = x < 320 ? left : right;
            frame.setPixel(x, y, qRgb(v, v, v));
        }
    return frame;
}

void Wheel(TLiveView& view, QPointF at, int notches)
{
    QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
}

}  // namespace

class LiveViewTest : public QObject {
    Q_OBJECT
private slots:
    void wheelZoomsAboutTheCursor()
    {
        TLiveView view;
        view.resize(400, 300);
        view.SetFrame(TwoGreys(100, 160));
        view.SetSelection(QRect(200, 100, 100, 150));
        QCOMPARE(view.PictureArea(), QRectF(0, 0, 400, 300));
        const QPointF cursor(100, 75);
        QCOMPARE(view.ToPicture(cursor), QPoint(160, 120));

        Wheel(view, cursor, 2);
        QVERIFY(qAbs(view.Zoom() - 1.5625) < 1e-9);
        QVERIFY(qAbs(view.PictureArea().width() - 625) < 1e-6);
        QCOMPARE(view.ToPicture(cursor), QPoint(160, 120));  // the point under the cursor stays
        QCOMPARE(view.Selection(), QRect(200, 100, 100, 150));
        const QPointF corner = view.ToWidget(QPoint(200, 100));
        QVERIFY(qAbs(corner.x() - (100 + 40 * 1.5625 * 0.625)) < 0.5);

        Wheel(view, QPointF(300, 200), 40);  // far in: held at eight times
        QCOMPARE(view.Zoom(), TLiveView::kMaxZoom);
        Wheel(view, QPointF(10, 10), -40);  // far out: back to the fitted picture
        QCOMPARE(view.Zoom(), 1.0);
        QCOMPARE(view.PictureArea(), QRectF(0, 0, 400, 300));
    }

    void contrastStepSpreadsTheGreys()
    {
        TLiveView view;
        view.SetFrame(TwoGreys(100, 160));
        QCOMPARE(qGray(view.Frame().pixel(10, 10)), 100);
        view.SetContrast(10);
        view.SetFrame(TwoGreys(100, 160));
        // Ten percent further from the middle grey (127.5): 97.25 and 163.25.
        QCOMPARE(qGray(view.Frame().pixel(10, 10)), 97);
        QCOMPARE(qGray(view.Frame().pixel(600, 400)), 163);
        view.SetFrame(TwoGreys(0, 255));  // the ends stay where they are
        QCOMPARE(qGray(view.Frame().pixel(10, 10)), 0);
        QCOMPARE(qGray(view.Frame().pixel(600, 400)), 255);
    }
};

QTEST_MAIN(LiveViewTest)
#include "LiveViewTest.moc"
