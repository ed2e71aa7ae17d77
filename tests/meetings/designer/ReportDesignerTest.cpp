// The report designer driven by its controls' names, offscreen: select with the mouse, move with
// the arrow keys and by dragging on the grid, size by a handle and with Shift, change the font,
// add a barcode and set its type, undo and redo back to the file as it was, save to the same
// file; a moved object prints at its new place; the preview prints the demo person; closing
// with changes asks; the page registry opens it with the paper size the settings dialog hands
// over.
//
// With MARLOX_DESIGNER_SCREENSHOT set to a file name, the edited designer is also written there
// as a picture (for looking at it under Xvfb).
#include <QCheckBox>
#include <QDir>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "meetings/designer/DesignCanvas.h"
#include "meetings/designer/DesignerPages.h"
#include "meetings/designer/TfrmReportDesigner.h"
#include "meetings/printing/ReportRender.h"
#include "shell/app/AppContext.h"
#include "shell/pages/PageRegistry.h"
#include "tests/support/client/ScriptedShellUi.h"

using namespace marlox;

namespace {

// Looks a control up by its object name anywhere under the window. A missing name stops the whole
// run with qFatal rather than failing one check, because a reference must be returned.
template <class T>
T& Child(const QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return *child;
}

// Linear search over the document's objects by Name. The first match is returned by value, so a
// box read here is a snapshot and must be read again after each edit.
TDesignObject ObjectNamed(const TTemplateDocument& document, const QString& name)
{
    for (const TDesignObject& o : document.Objects())
        if (o.Name == name)
            return o;
    qFatal("no object %s", qPrintable(name));
}

// Reads a raw XML attribute through the object's Path, so the checks see the exact text the
// designer wrote, such as "22.68", and not a parsed number.
QString Attribute(const TTemplateDocument& document, const QString& object, const char* name)
{
    return document.Node(ObjectNamed(document, object).Path).Attribute(QString::fromLatin1(name));
}

bool HasObject(const TTemplateDocument& document, const QString& name)
{
    for (const TDesignObject& o : document.Objects())
        if (o.Name == name)
            return true;
    return false;
}

// The object's box centre, in page units, turned into widget pixels through the canvas mapping.
// toPoint rounds to the nearest pixel, so clicks land inside any box wider than a pixel or two.
QPoint CenterOf(const TDesignCanvas& canvas, const TTemplateDocument& document, const QString& name)
{
    return canvas.ToWidget(ObjectNamed(document, name).Box.center()).toPoint();
}

/// A badge whose frame, drawn last, lies over every other object.
const char* const kFramedBadge = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="85" PaperHeight="100">
    <TfrxMasterData Name="MasterData1" Top="0" Height="377.95" DataSet="empInfo">
      <TfrxMemoView Name="MemoName" Left="60" Top="100" Width="200" Height="40" Text="[empInfo.&#34;Name&#34;]"/>
      <TfrxMemoView Name="MemoCompany" Left="60" Top="160" Width="200" Height="30" Text="[empInfo.&#34;Company&#34;]"/>
      <TfrxMemoView Name="MemoJob" Left="60" Top="200" Width="200" Height="30" Text="[empInfo.&#34;Job&#34;]"/>
      <TfrxShapeView Name="Frame" Left="3.78" Top="3.78" Width="313.7" Height="370.39"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

/// The template file as the program ships it.
QString ShippedCard()
{
    // MARLOX_SOURCE_DIR is a build-time string literal joined to the path, so the tests always
    // start from the source tree's card and never from an installed copy.
    return QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintCard.fr3");
}

QByteArray FileBytes(const QString& file)
{
    // A file that cannot be opened gives an empty array, so comparing bytes after a failed save
    // fails the check instead of crashing.
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

/// The template printed with the demo person into a PDF file.
bool PrintToPdf(const QString& templateFile, const QString& pdf)
{
    // The load error is thrown away; a false return is all the callers check.
    QString error;
    auto report = TReportTemplate::Load(templateFile, error);
    if (!report)
        return false;
    // HighResolution makes the printer resolution high, so positions measured later in the PDF are
    // not coarsened by device rounding.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return RenderReport(*report, DemoPerson(), printer, error);
}

/// The top-left corner (points) of the first word `word` on the PDF's first page, from
/// pdftotext -bbox; (-1, -1) when it is not there.
QPointF WordAt(const QString& pdf, const QString& word)
{
    // pdftotext -bbox writes XHTML with one word element per word, giving xMin and yMin in PDF
    // points. If the tool is absent or runs longer than 30 s, waitForFinished returns false and
    // the caller sees (-1, -1).
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"),
                                             QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!tool.waitForFinished(30000))
        return {-1, -1};
    // Capture 1 is xMin, 2 is yMin and 3 the word text. Only the first matching word counts, so a
    // word that appears twice is located by its first occurrence in the output.
    static const QRegularExpression words(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)</word>)re"));
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    for (auto it = words.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(3) == word)
            return {m.captured(1).toDouble(), m.captured(2).toDouble()};
    }
    return {-1, -1};
}

}  // namespace

class ReportDesignerTest : public QObject {
    Q_OBJECT
private slots:
    // Every test edits a private copy in a fresh temporary folder, so no test sees another's saved
    // changes.
    void init()
    {
        ui_ = std::make_shared<test::ScriptedShellUi>();
        // Held in scoped_ so the scripted UI takes messages, dialogs and file pickers for this
        // test's lifetime.
        scoped_ = std::make_unique<ScopedUi>(ui_);
        dir_ = std::make_unique<QTemporaryDir>();
        file_ = dir_->filePath("PrintCard.fr3");
        QVERIFY(QFile::copy(ShippedCard(), file_));
        // QFile::copy carries the source's permissions over, and a source tree may be read-only;
        // the owner must be able to write the copy, or saves would fail.
        QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
    }
    void cleanup()
    {
        // scoped_ is built from ui_, so it is dropped first; dir_ goes last and deletes the copied
        // template and any PDFs.
        scoped_.reset();
        ui_.reset();
        dir_.reset();
    }

    void editsByControlNamesUndoesAndSaves()
    {
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        designer.show();
        // A reference into the designer's live document; its text is taken now, before any edit,
        // for the undo comparison.
        const TTemplateDocument& document = *designer.Document();
        const QByteArray original = document.Text();
        auto& canvas = Child<TDesignCanvas>(designer, "pnlPage");

        // Clicking MemoName's centre selects it and fills the panel: the name box and the data
        // field taken from its [empInfo."Name"] expression.
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, CenterOf(canvas, document, "MemoName"));
        QCOMPARE(Child<QLineEdit>(designer, "edtName").text(), QString("MemoName"));
        QCOMPARE(Child<QComboBox>(designer, "cbbDataField").currentText(), QString("Name"));
        // One grid step (1 mm) a key, onto the grid: 15.12 is on it, 194 is not.
        QTest::keyClick(&canvas, Qt::Key_Right);
        // Two Right presses take Left from 15.12 to 22.68, two steps of about 3.78 each. One Down
        // takes Top from the off-grid 194 to the grid value 196.54, not to 194 plus one step.
        QTest::keyClick(&canvas, Qt::Key_Right);
        QTest::keyClick(&canvas, Qt::Key_Down);
        QCOMPARE(Attribute(*designer.Document(), "MemoName", "Left"), QString("22.68"));
        QCOMPARE(Attribute(*designer.Document(), "MemoName", "Top"), QString("196.54"));

        auto& fonts = Child<QFontComboBox>(designer, "cbbFontName");
        // Picks a family other than the current one, so the change is a real edit that the undo
        // count below includes.
        const int other = fonts.currentIndex() == 0 ? 1 : 0;
        const QString family = fonts.itemText(other);
        fonts.setCurrentIndex(other);
        QCOMPARE(Attribute(*designer.Document(), "MemoName", "Font.Name"), family);
        Child<QSpinBox>(designer, "edtFontSize").setValue(20);
        // 20 points at 96 per inch is 26.67 pixels; the expected value is that figure rounded and
        // negated.
        QCOMPARE(Attribute(*designer.Document(), "MemoName", "Font.Height"), QString("-27"));
        auto& bold = Child<QCheckBox>(designer, "chkBold");
        // The click lands 6 px in, at half height, on the indicator itself. One click toggles
        // bold, and 0 then means no style flag is left.
        QTest::mouseClick(&bold, Qt::LeftButton, {}, QPoint(6, bold.height() / 2));
        QCOMPARE(Attribute(*designer.Document(), "MemoName", "Font.Style"), QString("0"));

        // The new barcode becomes the selection and is put in the band that holds the selection,
        // here MasterData1, as the Band check shows.
        QTest::mouseClick(&Child<QToolButton>(designer, "btnAddBarCode"), Qt::LeftButton);
        QCOMPARE(Child<QLineEdit>(designer, "edtName").text(), QString("BarCode1"));
        const TDesignObject barcode = ObjectNamed(*designer.Document(), "BarCode1");
        QCOMPARE(barcode.Class, QString("TfrxBarCodeView"));
        QVERIFY(barcode.Path == canvas.Selected());
        QCOMPARE(designer.Document()->Node(barcode.Band).Attribute(u"Name"),
                 QString("MasterData1"));
        auto& types = Child<QComboBox>(designer, "cbbBarType");
        QVERIFY(types.isEnabled());
        QCOMPARE(types.currentText(), QString("bcCode128"));
        // Index 0 is the default bcCode128, so a positive index proves EAN13 is another entry.
        const int ean13 = types.findText("bcCodeEAN13");
        QVERIFY(ean13 > 0);
        emit types.activated(ean13);  // as the operator picks it from the list
        QCOMPARE(Attribute(*designer.Document(), "BarCode1", "BarType"), QString("bcCodeEAN13"));
        const QByteArray edited = designer.Document()->Text();

        auto& undo = Child<QToolButton>(designer, "btnUndo");
        auto& redo = Child<QToolButton>(designer, "btnRedo");
        // The first undo reverts only the bar type and the second removes the barcode, so each
        // edit is a step of its own.
        QTest::mouseClick(&undo, Qt::LeftButton);
        QCOMPARE(Attribute(*designer.Document(), "BarCode1", "BarType"), QString("bcCode128"));
        QTest::mouseClick(&undo, Qt::LeftButton);
        QVERIFY(!HasObject(*designer.Document(), "BarCode1"));
        QTest::mouseClick(&redo, Qt::LeftButton);
        QVERIFY(HasObject(*designer.Document(), "BarCode1"));
        // The cap of 50 ends the loop even if undo never becomes disabled; the count must match
        // exactly the seven edits made above.
        int steps = 0;
        while (undo.isEnabled() && steps < 50) {
            QTest::mouseClick(&undo, Qt::LeftButton);
            ++steps;
        }
        QCOMPARE(steps, 7);  // three moves, font, size, bold, the barcode
        // Undoing everything must give back the loaded bytes exactly, not just an equal model.
        QCOMPARE(designer.Document()->Text(), original);
        while (redo.isEnabled())
            QTest::mouseClick(&redo, Qt::LeftButton);
        // Redo to the end must rebuild the same bytes as before undoing, so a save afterwards
        // writes `edited`.
        QCOMPARE(designer.Document()->Text(), edited);

        QVERIFY(designer.Modified());
        // Saving clears Modified and writes the document text byte for byte to the file it was
        // opened from.
        QTest::mouseClick(&Child<QToolButton>(designer, "btnSave"), Qt::LeftButton);
        QVERIFY(!designer.Modified());
        QCOMPARE(FileBytes(file_), edited);
        QString error;
        // Loading the saved file from disk proves the edits survive a round trip and are not only
        // held in memory.
        const auto reloaded = TTemplateDocument::Load(file_, error);
        QVERIFY2(reloaded, qPrintable(error));
        QCOMPARE(Attribute(*reloaded, "MemoName", "Left"), QString("22.68"));
        QCOMPARE(Attribute(*reloaded, "BarCode1", "BarType"), QString("bcCodeEAN13"));

        if (const QByteArray shot = qgetenv("MARLOX_DESIGNER_SCREENSHOT"); !shot.isEmpty()) {
            // A fixed size and a fresh selection give a picture with handles drawn; the 300 ms
            // wait lets pending paints finish before grab.
            designer.resize(1100, 720);
            QTest::mouseClick(&canvas, Qt::LeftButton, {},
                              CenterOf(canvas, *designer.Document(), "MemoName"));
            QTest::qWait(300);
            QVERIFY(designer.grab().save(QString::fromLocal8Bit(shot)));
        }
    }

    void mouseMovesAndSizesOnTheGrid()
    {
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        designer.show();
        auto& canvas = Child<TDesignCanvas>(designer, "pnlPage");
        const QRectF before = ObjectNamed(*designer.Document(), "MemoEmpNo").Box;
        // Dragged about 10 mm to the right and 3 mm up.
        const QPoint from = CenterOf(canvas, *designer.Document(), "MemoEmpNo");
        // Millimetres become widget pixels through kUnitsPerMm and the zoom; -3 mm moves up
        // because widget y grows downward.
        const QPoint by(qRound(10 * kUnitsPerMm * canvas.Zoom()),
                        qRound(-3 * kUnitsPerMm * canvas.Zoom()));
        QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
        // The drag goes through a midpoint, so the canvas gets a move event between press and
        // release as a real drag does.
        QTest::mouseMove(&canvas, from + by / 2);
        QTest::mouseMove(&canvas, from + by);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, from + by);
        const QRectF moved = ObjectNamed(*designer.Document(), "MemoEmpNo").Box;
        // True when v is within one hundredth of a whole number of grid steps, allowing for
        // rounding in saved values.
        const auto onGrid = [](double v) {
            return std::abs(v / TDesignCanvas::kGrid - std::round(v / TDesignCanvas::kGrid)) < 0.01;
        };
        QVERIFY2(onGrid(moved.left()) && onGrid(moved.top()),
                 qPrintable(QString::number(moved.left())));
        // Pixel rounding plus snapping may shift the result, so the move only has to come within
        // one grid step of 10 mm.
        QVERIFY(std::abs(moved.left() - before.left() - 10 * kUnitsPerMm) < TDesignCanvas::kGrid);
        QVERIFY(std::abs(moved.top() - before.top() + 3 * kUnitsPerMm) < TDesignCanvas::kGrid);
        QCOMPARE(moved.size(), before.size());

        // The bottom-right handle, 5 mm out each way: the corner snaps, the top-left stays.
        const QPoint corner = canvas.ToWidget(moved.bottomRight()).toPoint();
        // Pressing on the bottom-right corner grabs the size handle there rather than the body, so
        // the top-left stays and only the size changes.
        const QPoint out(qRound(5 * kUnitsPerMm * canvas.Zoom()),
                         qRound(5 * kUnitsPerMm * canvas.Zoom()));
        QTest::mousePress(&canvas, Qt::LeftButton, {}, corner);
        QTest::mouseMove(&canvas, corner + out);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, corner + out);
        const QRectF sized = ObjectNamed(*designer.Document(), "MemoEmpNo").Box;
        QCOMPARE(sized.topLeft(), moved.topLeft());
        QVERIFY(onGrid(sized.right()) && onGrid(sized.bottom()));
        QVERIFY(std::abs(sized.width() - moved.width() - 5 * kUnitsPerMm) < TDesignCanvas::kGrid);
        QVERIFY(std::abs(sized.height() - moved.height() - 5 * kUnitsPerMm) < TDesignCanvas::kGrid);

        // Shift and an arrow key size by one grid step.
        QTest::keyClick(&canvas, Qt::Key_Left, Qt::ShiftModifier);
        // Shift with Left shrinks the width by one grid step instead of moving; the top-left is
        // unchanged.
        const QRectF narrower = ObjectNamed(*designer.Document(), "MemoEmpNo").Box;
        QCOMPARE(narrower.topLeft(), sized.topLeft());
        QVERIFY(std::abs(narrower.width() - sized.width() + TDesignCanvas::kGrid) < 0.01);
        // A click on the empty margin selects nothing.
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(2, 2));
        // With nothing selected, Delete has nothing to act on and is disabled.
        QVERIFY(canvas.Selected().empty());
        QVERIFY(!Child<QToolButton>(designer, "btnDelete").isEnabled());
    }

    // A frame drawn last lies over the whole badge: the first click at the name selects the
    // frame, a second click at the same place the name under it, a third the frame again; a
    // drag then moves the name, not the frame. Tab and Shift+Tab reach every object.
    void objectsUnderALargerOneAreReached()
    {
        // Overwrites the copied card with kFramedBadge, whose frame covers every memo on the page.
        QFile out(file_);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(kFramedBadge);
        out.close();
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        designer.show();
        auto& canvas = Child<TDesignCanvas>(designer, "pnlPage");
        auto& name = Child<QLineEdit>(designer, "edtName");
        const QPoint at = CenterOf(canvas, *designer.Document(), "MemoName");
        // Repeated clicks at one point cycle through the objects under it, starting from the
        // topmost, the frame, which comes last in the file.
        for (const char* expected : {"Frame", "MemoName", "Frame", "MemoName"}) {
            QTest::mouseClick(&canvas, Qt::LeftButton, {}, at);
            QCOMPARE(name.text(), QString(expected));
        }
        // The selected name is dragged even where the frame lies over it.
        const QRectF frame = ObjectNamed(*designer.Document(), "Frame").Box;
        const QPoint by(qRound(10 * kUnitsPerMm * canvas.Zoom()), 0);
        QTest::mousePress(&canvas, Qt::LeftButton, {}, at);
        QTest::mouseMove(&canvas, at + by / 2);
        QTest::mouseMove(&canvas, at + by);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, at + by);
        QCOMPARE(name.text(), QString("MemoName"));
        QCOMPARE(ObjectNamed(*designer.Document(), "Frame").Box, frame);
        // 60 is MemoName's Left in kFramedBadge, so a different value means the drag moved it.
        QVERIFY(Attribute(*designer.Document(), "MemoName", "Left") != QString("60"));

        // Tab visits every object once and comes round; Shift+Tab goes back.
        QStringList visited;
        // Four objects mean four Tabs visit each once; sorting makes the check independent of the
        // tab order.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(&canvas, Qt::Key_Tab);
            visited << name.text();
        }
        visited.sort();
        QCOMPARE(visited, QStringList({"Frame", "MemoCompany", "MemoJob", "MemoName"}));
        // After a full round, Tab then Shift+Tab must come back to the same object, so Backtab
        // steps back by exactly one.
        QTest::keyClick(&canvas, Qt::Key_Tab);
        const QString next = name.text();
        QTest::keyClick(&canvas, Qt::Key_Tab);
        QTest::keyClick(&canvas, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(name.text(), next);
    }

    // Without the template file the designer starts from an empty "Page1" of the paper size and
    // the first save writes the file, which then prints.
    void aMissingTemplateStartsFromAnEmptyPage()
    {
        // The new folder exists but holds no template, so Open must build a page instead of
        // reporting an error.
        const QString file = dir_->filePath("new/PrintCard.fr3");
        QVERIFY(QDir().mkpath(dir_->filePath("new")));
        TfrmReportDesigner designer;
        // The two extra arguments are the paper width and height, given to the new page when there
        // is no file.
        QVERIFY(designer.Open(file, 90, 120));
        QVERIFY(ui_->Messages().empty());
        QCOMPARE(designer.Document()->PaperSize(), QSizeF(90, 120));
        QVERIFY(designer.Document()->Objects().empty());
        QTest::mouseClick(&Child<QToolButton>(designer, "btnAddText"), Qt::LeftButton);
        // Save works with no earlier file and no dialog; the checks below read it back with the
        // report loader used for printing.
        QVERIFY(designer.Save());
        QString error;
        auto report = TReportTemplate::Load(file, error);
        QVERIFY2(report, qPrintable(error));
        QVERIFY(report->FindPage("Page1"));
        QCOMPARE(report->FindPage("Page1")->PaperWidth, 90.0);
        // An empty Skipped list means the loader understood every element the designer wrote.
        QVERIFY(report->Skipped.isEmpty());
        QCOMPARE(report->Pages[0].Bands.size(), std::size_t{1});
        QCOMPARE(report->Pages[0].Bands[0].Objects.size(), std::size_t{1});

        // A program folder that cannot be written: the template goes to the user's data folder,
        // where the program finds it.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        // XDG_DATA_HOME is pointed into the temporary folder, so the data-folder fallback writes
        // there and not into the user's real home.
        qputenv("XDG_DATA_HOME", dir_->filePath("data").toUtf8());
        // The "installed" folder is never created, so saving next to the program cannot succeed.
        const QString program = dir_->filePath("installed") + QLatin1Char('/');
        TfrmReportDesigner installed;
        QVERIFY(installed.Open(program + "PrintCard.fr3", 85, 100));
        QVERIFY(installed.Save());
        const QString saved = dir_->filePath("data/marlox/PrintCard.fr3");
        QVERIFY(QFileInfo::exists(saved));
        // FindProgramFile returns the data-folder copy when one exists and falls back to the
        // program folder otherwise, as the PrintTicket check shows.
        QCOMPARE(FindProgramFile(program, "PrintCard.fr3"), saved);
        QCOMPARE(FindProgramFile(program, "PrintTicket.fr3"), program + "PrintTicket.fr3");
        // A null value means the variable was unset before the test, so it is removed again rather
        // than set empty.
        if (dataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
    }

    // Moved 10 mm to the right in the designer, the name prints 10 mm (28.35 pt) further right.
    void movedObjectPrintsAtItsNewPlace()
    {
        {
            // The inner scope destroys the designer once it has saved, before anything is printed
            // from the file.
            TfrmReportDesigner designer;
            QVERIFY(designer.Open(file_));
            designer.show();
            auto& canvas = Child<TDesignCanvas>(designer, "pnlPage");
            QTest::mouseClick(&canvas, Qt::LeftButton, {},
                              CenterOf(canvas, *designer.Document(), "MemoName"));
            // Ten Right presses, one grid step of 1 mm each, move the name 10 mm.
            for (int i = 0; i < 10; ++i)
                QTest::keyClick(&canvas, Qt::Key_Right);
            QVERIFY(designer.Save());
        }
        const QString before = dir_->filePath("before.pdf");
        const QString after = dir_->filePath("after.pdf");
        // The shipped card is the baseline; both PDFs print the same demo person, so only the
        // position differs.
        QVERIFY(PrintToPdf(ShippedCard(), before));
        QVERIFY(PrintToPdf(file_, after));
        const QPointF was = WordAt(before, "张明远");
        const QPointF is = WordAt(after, "张明远");
        QVERIFY2(was.x() > 0 && is.x() > 0, "the demo name is not in the PDF");
        // 10 mm is 10 × 72 / 25.4 = 28.35 points; a 0.5 pt tolerance absorbs text layout rounding,
        // and y must not move.
        QVERIFY2(std::abs(is.x() - was.x() - 10 * 72 / 25.4) < 0.5,
                 qPrintable(QString("%1 -> %2").arg(was.x()).arg(is.x())));
        QVERIFY2(std::abs(is.y() - was.y()) < 0.1,
                 qPrintable(QString("%1 -> %2").arg(was.y()).arg(is.y())));
    }

    // Deleting an object, and a new text bound to a field through the list, print accordingly.
    void deletesAndBindsFields()
    {
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        designer.show();
        auto& canvas = Child<TDesignCanvas>(designer, "pnlPage");
        // The shipped card's seat memo is removed; its printed text must then be absent from the
        // PDF.
        QTest::mouseClick(&canvas, Qt::LeftButton, {},
                          CenterOf(canvas, *designer.Document(), "MemoSeat"));
        // Delete removes the selected object and leaves nothing selected.
        QTest::keyClick(&canvas, Qt::Key_Delete);
        QVERIFY(!HasObject(*designer.Document(), "MemoSeat"));
        QVERIFY(canvas.Selected().empty());

        QTest::mouseClick(&Child<QToolButton>(designer, "btnAddText"), Qt::LeftButton);
        // Each Down moves the new text one grid step, so twenty take it below the company line,
        // where it overlaps no other text.
        for (int i = 0; i < 20; ++i)  // below the company's line, clear of other texts
            QTest::keyClick(&canvas, Qt::Key_Down);
        auto& text = Child<QPlainTextEdit>(designer, "mmoText");
        // selectAll makes the typed text replace the new memo's default text rather than add to
        // it.
        text.selectAll();
        // One key event carrying the whole string, with Key_unknown, types it in a single edit, so
        // it becomes a single undo step.
        QTest::sendKeyEvent(QTest::Click, &text, Qt::Key_unknown, QStringLiteral("职务："),
                            Qt::NoModifier);
        auto& fields = Child<QComboBox>(designer, "cbbDataField");
        // Picking a field adds its [empInfo."Job"] expression after the typed text.
        emit fields.activated(fields.findText("Job"));
        QCOMPARE(Attribute(*designer.Document(), "Memo1", "Text"),
                 QString("职务：[empInfo.\"Job\"]"));
        // Typing made one undo step, the field another.
        QTest::mouseClick(&Child<QToolButton>(designer, "btnUndo"), Qt::LeftButton);
        // The first undo drops only the field and the second only the typing, back to the default
        // text a new memo gets.
        QCOMPARE(Attribute(*designer.Document(), "Memo1", "Text"), QString("职务："));
        QTest::mouseClick(&Child<QToolButton>(designer, "btnUndo"), Qt::LeftButton);
        QCOMPARE(Attribute(*designer.Document(), "Memo1", "Text"), QString("文本"));
        // Two redos restore the bound text before the save, so the PDF shows the field's demo
        // value.
        QTest::mouseClick(&Child<QToolButton>(designer, "btnRedo"), Qt::LeftButton);
        QTest::mouseClick(&Child<QToolButton>(designer, "btnRedo"), Qt::LeftButton);
        QVERIFY(designer.Save());
        const QString pdf = dir_->filePath("bound.pdf");
        QVERIFY(PrintToPdf(file_, pdf));
        QVERIFY(WordAt(pdf, "职务：总经理").x() > 0);
        QCOMPARE(WordAt(pdf, "座位：A区3排12座"), QPointF(-1, -1));
    }

    // Each control of the property panel writes what the renderer reads back.
    void propertyPanelWritesWhatTheRendererReads()
    {
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        designer.show();
        auto& canvas = Child<TDesignCanvas>(designer, "pnlPage");
        // Parses the designer's current text in memory, with the temporary folder as base path so
        // relative picture links resolve. A missing object stops the run with its parse error.
        const auto read = [&](const QString& name) {
            QString error;
            auto report = TReportTemplate::Parse(designer.Document()->Text(), dir_->path(), error);
            const TReportObject* o = report ? report->FindObject(name) : nullptr;
            if (!o)
                qFatal("%s not read: %s", qPrintable(name), qPrintable(error));
            return *o;
        };
        // The script must be set before the button that opens the colour dialog; the dialog then
        // reports Accepted with that colour set.
        const auto pickColor = [this](QColor color) {
            ui_->ScriptDialog([color](QDialog& dialog) {
                static_cast<QColorDialog&>(dialog).setCurrentColor(color);
                return int(QDialog::Accepted);
            });
        };
        // Clicking 6 px from the left at half height hits a checkbox's indicator; buttons take it
        // as a plain click.
        const auto click = [&](const char* name) {
            auto& button = Child<QAbstractButton>(designer, name);
            QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(6, button.height() / 2));
        };
        QTest::mouseClick(&canvas, Qt::LeftButton, {},
                          CenterOf(canvas, *designer.Document(), "MemoEmpNo"));
        // Entry 2 of both align lists is checked below to mean right and bottom.
        emit Child<QComboBox>(designer, "cbbHAlign").activated(2);
        emit Child<QComboBox>(designer, "cbbVAlign").activated(2);
        click("chkWordWrap");
        click("chkFrameLeft");
        click("chkFrameBottom");
        Child<QDoubleSpinBox>(designer, "edtFrameWidth").setValue(2.5);
        pickColor(Qt::red);
        click("btnFontColor");
        pickColor(Qt::yellow);
        click("btnFillColor");
        // Every property is read through the renderer's parser and not as raw attributes, so this
        // shows the designer writes in the format printing reads.
        TReportObject memo = read("MemoEmpNo");
        QCOMPARE(memo.HAlign, Qt::AlignRight);
        QCOMPARE(memo.VAlign, Qt::AlignBottom);
        QVERIFY(memo.WordWrap);
        QCOMPARE(int(memo.FrameSides), kFrameLeft | kFrameBottom);
        QCOMPARE(memo.FrameWidth, 2.5);
        QCOMPARE(memo.FontColor, QColor(Qt::red));
        QCOMPARE(memo.Fill, QColor(Qt::yellow));
        click("btnNoFill");
        // btnNoFill clears the fill, and the renderer then reads an invalid colour.
        QVERIFY(!read("MemoEmpNo").Fill.isValid());

        // A name is unique: a taken one is refused with a message.
        auto& name = Child<QLineEdit>(designer, "edtName");
        // setText alone does not emit editingFinished, so the signal is sent by hand, as when
        // focus leaves the box.
        name.setText("MemoName");
        emit name.editingFinished();
        QCOMPARE(ui_->Messages().size(), std::size_t(1));
        // The taken name gives one message and the box goes back to the current name; the free
        // name MemoCode is then accepted.
        QCOMPARE(name.text(), QString("MemoEmpNo"));
        name.setText("MemoCode");
        emit name.editingFinished();
        QCOMPARE(read("MemoCode").Text, QString("编号：[empInfo.\"EmpNo\"]"));

        // A picture file beside the template is linked by its relative name.
        QImage logo(8, 8, QImage::Format_RGB32);
        // The picture is saved next to the template, so the link is stored as just its file name.
        logo.fill(Qt::blue);
        QVERIFY(logo.save(dir_->filePath("logo.png")));
        QTest::mouseClick(&canvas, Qt::LeftButton, {},
                          CenterOf(canvas, *designer.Document(), "Picture2"));
        // The next file picker returns this path, as if the operator had chosen it.
        ui_->AnswerPickers({dir_->filePath("logo.png")});
        click("btnPicture");
        QCOMPARE(read("Picture2").FileLink, QString("logo.png"));
        QVERIFY(!read("Picture2").Image.isNull());

        auto& shapes = Child<QComboBox>(designer, "cbbShape");
        // Page point (8, 200) lies on the Border shape of the shipped card, away from the memos,
        // so the click selects it.
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, canvas.ToWidget(QPointF(8, 200)).toPoint());
        QCOMPARE(name.text(), QString("Border"));
        emit shapes.activated(shapes.findText("skEllipse"));
        QVERIFY(read("Border").Shape == TShapeKind::Ellipse);

        // A new QR code binds the field picked from the list.
        click("btnAddQrCode");
        // The new QR code is selected after it is added, so the field list binds its expression.
        auto& fields = Child<QComboBox>(designer, "cbbDataField");
        emit fields.activated(fields.findText("Mobile"));
        QCOMPARE(read("QrCode1").Expression, QString("[empInfo.\"Mobile\"]"));
    }

    void previewPrintsTheDemoPerson()
    {
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        const QString pdf = dir_->filePath("preview.pdf");
        // The preview dialog is scripted to paint into a PDF printer through paintRequested, just
        // as the real preview asks to be painted, and it then closes as rejected.
        ui_->ScriptDialog([&](QDialog& dialog) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            emit static_cast<QPrintPreviewDialog&>(dialog).paintRequested(&printer);
            return int(QDialog::Rejected);
        });
        QTest::mouseClick(&Child<QToolButton>(designer, "btnPreview"), Qt::LeftButton);
        // Dialogs records every dialog shown by name; exactly one, the preview, is expected.
        QCOMPARE(ui_->Dialogs(), std::vector<QString>{"dlgPreview"});
        QVERIFY(WordAt(pdf, "张明远").x() > 0);
        QVERIFY(WordAt(pdf, "示例科技有限公司").x() > 0);
    }

    void closingWithChangesAsks_data()
    {
        // answer is the reply to the save prompt, closed whether the designer went away, and saved
        // whether the file changed.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        // Yes saves and closes, No closes without saving, and Cancel keeps the designer open with
        // the file as it was.
        QTest::newRow("save") << int(MessageAnswer::Yes) << true << true;
        QTest::newRow("discard") << int(MessageAnswer::No) << true << false;
        QTest::newRow("stay") << int(MessageAnswer::Cancel) << false << false;
    }
    void closingWithChangesAsks()
    {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        const QByteArray original = FileBytes(file_);
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        designer.show();
        // Adding a line marks the document modified, so closing has to ask.
        QTest::mouseClick(&Child<QToolButton>(designer, "btnAddLine"), Qt::LeftButton);
        // The reply is queued before reject so the prompt shown during reject takes it.
        ui_->AnswerMessages({MessageAnswer(answer)});
        designer.reject();
        QCOMPARE(ui_->Messages().size(), std::size_t(1));
        QCOMPARE(ui_->Messages()[0].text, QString("模板已修改，是否保存？"));
        QCOMPARE(designer.isVisible(), !closed);
        // Adding a line always changes the text, so the bytes differ exactly when the designer
        // saved.
        QCOMPARE(FileBytes(file_) != original, saved);
    }

    // A save that cannot write says why and keeps the edits for another try.
    void failedSaveSaysSoAndKeepsTheEdits()
    {
        TfrmReportDesigner designer;
        QVERIFY(designer.Open(file_));
        QTest::mouseClick(&Child<QToolButton>(designer, "btnAddLine"), Qt::LeftButton);
        // A folder in the file's place makes opening the file for writing fail.
        QVERIFY(QFile::remove(file_));
        QVERIFY(QDir().mkdir(file_));  // the file's place is taken by a folder
        QVERIFY(!designer.Save());
        QCOMPARE(ui_->Messages().size(), std::size_t(1));
        QVERIFY(ui_->Messages()[0].text.contains("无法保存模板文件"));
        // The failed save keeps Modified set and the edits, so the next Save writes them once the
        // folder is gone.
        QVERIFY(designer.Modified());
        QVERIFY(QDir().rmdir(file_));
        QVERIFY(designer.Save());
        // The added line is named Line2, and that name appears in the saved file.
        QVERIFY(FileBytes(file_).contains("<TfrxLineView Name=\"Line2\""));
    }

    // The settings dialog's road: the registry makes the designer, which loads the file given
    // when it shows, with the page at the saved paper size; a file that is no template is
    // reported and closes it.
    void registryOpensTheDesignerWithThePaperSize()
    {
        AppContext app;
        RegisterDesignerPages(app);
        QSizeF paper;
        // The designer runs modally, so the script reads its paper size while it is shown; by then
        // it has loaded the file named by its properties.
        ui_->ScriptDialog([&](QDialog& dialog) {
            const auto* designer = qobject_cast<TfrmReportDesigner*>(&dialog);
            if (designer && designer->Document())
                paper = designer->Document()->PaperSize();
            return int(QDialog::Rejected);
        });
        // The callback sets the template file and paper size as properties on the new dialog
        // before it is shown.
        app.Pages().ShowModal(PageName::kReportDesigner, [&](QDialog& dialog) {
            dialog.setProperty(kTemplateFileProperty, file_);
            dialog.setProperty(kPaperWidthProperty, 90);
            dialog.setProperty(kPaperHeightProperty, 120);
        });
        // Checked before the second call, when exactly one dialog has been shown.
        QCOMPARE(ui_->Dialogs(), std::vector<QString>{PageName::kReportDesigner});
        QCOMPARE(paper, QSizeF(90, 120));

        QFile broken(file_);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a template");
        broken.close();
        // A file that does not parse gives one message and closes the designer.
        app.Pages().ShowModal(PageName::kReportDesigner, [&](QDialog& dialog) {
            dialog.setProperty(kTemplateFileProperty, file_);
        });
        QCOMPARE(ui_->Messages().size(), std::size_t(1));
        QVERIFY(ui_->Messages()[0].text.contains("模板文件格式错误"));
    }

private:
    // Records messages and dialogs and answers them from scripts set in each test; made fresh in
    // init.
    std::shared_ptr<test::ScriptedShellUi> ui_;
    std::unique_ptr<ScopedUi> scoped_;
    // A fresh temporary folder per test; file_ is the card copied into it.
    std::unique_ptr<QTemporaryDir> dir_;
    QString file_;
};

// QTEST_MAIN makes the application object and runs each private slot; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ReportDesignerTest)
#include "ReportDesignerTest.moc"
