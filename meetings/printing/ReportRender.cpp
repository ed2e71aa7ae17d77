/*
 * Turns a template and its data into painted pages in two passes. LayOut runs a TPageLayouter for
 * each template page, which walks title, group headers, master rows, group footers and summary,
 * starts a page whenever a band runs past the space above the page footers, and records each band
 * with its data set, row and top. TReportPrintJob::Add then sets the printer's paper to each laid
 * page's template page, scales the painter to template units, and has a TPainterJob paint the
 * page-level objects and then each laid band's objects, with expressions filled from that band's
 * row. Finish must follow the last Add to close the printer job.
 */
#include "meetings/printing/ReportRender.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPolygonF>
#include <QPrinter>
#include <QTextOption>

#include <algorithm>

#include "meetings/printing/BarcodeDrawing.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/FontSubstitutes.h"
#include "shell/util/PersonQrCode.h"

namespace marlox {

namespace {

constexpr double kMmPerInch = 25.4;

// Millimetres to template units: 25.4 mm gives exactly kTemplateUnitsPerInch units, and 12.7 mm
// gives half of that.
double MmToUnits(double mm)
{
    return mm * kTemplateUnitsPerInch / kMmPerInch;
}

/// The printable height of a page in template units.
double BodyHeight(const TReportPage& page)
{
    // Paper height less the top and bottom margins; the layouter subtracts the page footers from
    // this to get the height where the flow must stop.
    return MmToUnits(page.PaperHeight - page.TopMargin - page.BottomMargin);
}

/// A band and the children that follow it, in print order (a loop of children ends the chain).
std::vector<const TReportBand*> Chain(const TReportPage& page, const TReportBand& band)
{
    // The chain starts with the band itself and doubles as the loop guard: A → B → A yields A, B
    // and stops. Children are matched by name, ignoring case, among Child bands only, taking the
    // first in page order; a name that matches nothing ends the chain.
    std::vector<const TReportBand*> chain{&band};
    for (const TReportBand* at = &band; !at->Child.isEmpty();) {
        const auto child =
            std::find_if(page.Bands.begin(), page.Bands.end(), [&](const TReportBand& b) {
                return b.Kind == TBandKind::Child &&
                       b.Name.compare(at->Child, Qt::CaseInsensitive) == 0;
            });
        if (child == page.Bands.end() ||
            std::find(chain.begin(), chain.end(), &*child) != chain.end())
            break;
        chain.push_back(&*child);
        at = &*child;
    }
    return chain;
}

// The height a band takes once placed, children included; PlaceFlowing tests this whole height, so
// a band is never split from its children by a page break.
double ChainHeight(const TReportPage& page, const TReportBand& band)
{
    double height = 0;
    for (const TReportBand* b : Chain(page, band))
        height += b->Height;
    return height;
}

/// The bands of one kind in their order on the designed page (by top, then as written).
std::vector<const TReportBand*> BandsOf(const TReportPage& page, TBandKind kind)
{
    std::vector<const TReportBand*> bands;
    for (const TReportBand& band : page.Bands)
        if (band.Kind == kind)
            bands.push_back(&band);
    // stable_sort keeps bands with equal Top in the order they appear in the file.
    std::stable_sort(bands.begin(), bands.end(),
                     [](const TReportBand* a, const TReportBand* b) { return a->Top < b->Top; });
    return bands;
}

// Lays out one template page's bands into `out`, which may already hold pages laid out from
// earlier template pages. y_ is the next free height on the last output page, and limit_ is where
// the page footers begin; only the footers are placed below it.
class TPageLayouter {
public:
    TPageLayouter(const TReportPage& page, std::vector<TLaidPage>& out)
        : page_(page), out_(out), footers_(BandsOf(page, TBandKind::PageFooter))
    {
        double footerHeight = 0;
        for (const TReportBand* footer : footers_)
            footerHeight += ChainHeight(page, *footer);
        // limit_ can be zero or negative when the footers fill the body; then every flowing band
        // after the first one on a page starts a new page.
        limit_ = BodyHeight(page) - footerHeight;
    }

    /// Places the bands of every row, then the footers of the last page.
    void Run(const TReportData& data)
    {
        // The first page is opened before any band, so the page headers sit above the title.
        StartPage();
        for (const TReportBand* title : BandsOf(page_, TBandKind::ReportTitle))
            PlaceFlowing(*title, {}, 0);
        // Group headers run outside in from the top, group footers inside out.
        const auto headers = BandsOf(page_, TBandKind::GroupHeader);
        const auto footers = BandsOf(page_, TBandKind::GroupFooter);
        // Pairs group levels with footers counted from the inside: with 3 headers and 2 footers,
        // level 2 takes footers[0], level 1 takes footers[1] and level 0 gets none. It is only
        // called with a level below headers.size().
        const auto footerOf = [&](std::size_t level) -> const TReportBand* {
            const std::size_t fromInside = headers.size() - 1 - level;
            return fromInside < footers.size() ? footers[fromInside] : nullptr;
        };
        for (const TReportBand* master : BandsOf(page_, TBandKind::MasterData)) {
            const auto* rows = data.Rows(master->DataSet);
            const int count = rows ? static_cast<int>(rows->size()) : 0;
            // The last condition value of each group level; it starts empty for every master band,
            // and row 0 always counts as a change.
            std::vector<QString> values(headers.size());
            for (int row = 0; row < count; ++row) {
                // The outermost group whose condition changes with this row starts anew.
                std::size_t level = headers.size();
                // Every condition is evaluated even after the level is found, so values stays
                // current at all levels. Trace with two headers (dept, team) over rows (A,x),
                // (A,y), (B,y): row 0 gives level 0, row 1 gives level 1, and row 2 gives level 0
                // even though team did not change.
                for (std::size_t i = 0; i < headers.size(); ++i) {
                    const QString value = FillText(headers[i]->Condition, data,
                                                   TFillPlace{1, 1, master->DataSet, row});
                    if ((row == 0 || value != values[i]) && level == headers.size())
                        level = i;
                    values[i] = value;
                }
                // Closes the groups that end, innermost first, showing the previous row: at row 2
                // above, team's footer and then dept's footer are placed, both with row 1. Row 0
                // closes nothing.
                for (std::size_t i = headers.size(); i-- > level && row > 0;)
                    if (const TReportBand* footer = footerOf(i))
                        PlaceFlowing(*footer, master->DataSet, row - 1);
                // Opens the changed groups outermost first; a header that asks for a new page gets
                // one only when flowing bands are already on the page.
                for (std::size_t i = level; i < headers.size(); ++i) {
                    if (headers[i]->StartNewPage && flowOnPage_)
                        StartPage();
                    PlaceFlowing(*headers[i], master->DataSet, row);
                }
                // The master's own StartNewPage applies only when no group opened on this row and
                // a master row is already on the page, so a group header just placed stays on the
                // page with its first row.
                if (master->StartNewPage && masterOnPage_ && level == headers.size())
                    StartPage();
                PlaceFlowing(*master, master->DataSet, row);
                masterOnPage_ = true;
            }
            // After the last row every group closes, innermost first, with the last row's data;
            // nothing is placed when the data set is empty or missing.
            for (std::size_t i = headers.size(); i-- > 0 && count > 0;)
                if (const TReportBand* footer = footerOf(i))
                    PlaceFlowing(*footer, master->DataSet, count - 1);
        }
        for (const TReportBand* summary : BandsOf(page_, TBandKind::ReportSummary))
            PlaceFlowing(*summary, {}, 0);
        // The last page gets its footers here; every earlier page gets them from StartPage.
        PlaceFooters();
    }

private:
    void StartPage()
    {
        // Footers go onto the previous output page only when it was laid out from this template
        // page, so the last page of an earlier template page is left as its own layouter finished
        // it.
        if (!out_.empty() && out_.back().Page == &page_)
            PlaceFooters();
        out_.push_back(TLaidPage{&page_, {}});
        y_ = 0;
        flowOnPage_ = false;
        masterOnPage_ = false;
        // Page headers are placed through Place and not PlaceFlowing, so they never start a page
        // and leave flowOnPage_ false.
        for (const TReportBand* header : BandsOf(page_, TBandKind::PageHeader))
            Place(*header, {}, 0);
    }

    void PlaceFooters()
    {
        // Footers stack downward from limit_, filling the height the constructor reserved for
        // them.
        y_ = limit_;
        for (const TReportBand* footer : footers_)
            Place(*footer, {}, 0);
    }

    /// A band of the page's flow: on a new page when it does not fit below what is there
    /// (a band taller than the page still gets a page of its own, not a blank one).
    void PlaceFlowing(const TReportBand& band, const QString& dataSet, int row)
    {
        // The 0.01 tolerance absorbs rounding when the heights add up exactly to the limit. With
        // no flowing band on the page yet, the band is placed even when taller than the space, so
        // an oversized band takes one page instead of producing blank pages.
        if (flowOnPage_ && y_ + ChainHeight(page_, band) > limit_ + 0.01)
            StartPage();
        Place(band, dataSet, row);
        flowOnPage_ = true;
    }

    /// The band and its children at the current height.
    void Place(const TReportBand& band, const QString& dataSet, int row)
    {
        // Every band of the chain is recorded with the same data set and row, each directly under
        // the one before.
        for (const TReportBand* b : Chain(page_, band)) {
            out_.back().Bands.push_back(TLaidBand{b, dataSet, row, y_});
            y_ += b->Height;
        }
    }

    const TReportPage& page_;
    std::vector<TLaidPage>& out_;
    std::vector<const TReportBand*> footers_;
    // The height where the page footers start: the body height less all footer chains.
    double limit_ = 0;
    double y_ = 0;
    bool flowOnPage_ = false;    ///< a band other than the page header is on the page
    bool masterOnPage_ = false;  ///< a master row is on the page
};

// Paints laid pages onto a painter already scaled so that one painter unit is one template unit;
// it holds a reference to the data, which must outlive it.
class TPainterJob {
public:
    // fontScale_ undoes the painter's scale for point sizes: at 600 dpi the painter scales by
    // 600/kTemplateUnitsPerInch and fonts by its inverse, so a 10 pt font still prints at 10 pt.
    TPainterJob(QPainter& painter, double deviceDpi, const TReportData& data)
        : painter_(painter), fontScale_(kTemplateUnitsPerInch / deviceDpi),
          deviceScale_(deviceDpi / kTemplateUnitsPerInch), data_(data)
    {}

    void PaintPage(const TLaidPage& laid, int pageNo, int totalPages)
    {
        const TReportPage& page = *laid.Page;
        painter_.save();
        // Template coordinates start at the printable top-left corner, so the margins shift
        // everything once here.
        painter_.translate(MmToUnits(page.LeftMargin), MmToUnits(page.TopMargin));
        // Objects placed on the page itself have no data set, so their data fields read the first
        // row of their data set.
        TFillPlace place{pageNo, totalPages, {}, 0};
        for (const TReportObject& o : page.Objects)
            PaintObject(o, 0, place);
        // Each band's objects sit at the band's laid top and fill their expressions from its data
        // set and row; page number and total are copied from the page's place.
        for (const TLaidBand& laidBand : laid.Bands) {
            TFillPlace bandPlace = place;
            bandPlace.DataSet = laidBand.DataSet;
            bandPlace.Row = laidBand.Row;
            for (const TReportObject& o : laidBand.Band->Objects)
                PaintObject(o, laidBand.Top, bandPlace);
        }
        painter_.restore();
    }

private:
    QPen FramePen(const TReportObject& o) const
    {
        // An invalid frame colour still draws black, and the width is floored at 0.1 unit, so a
        // frame width of 0 still shows.
        QPen pen(o.FrameColor.isValid() ? o.FrameColor : QColor(Qt::black));
        pen.setWidthF(std::max(0.1, o.FrameWidth));
        return pen;
    }

    void PaintObject(const TReportObject& o, double top, const TFillPlace& place)
    {
        const QRectF box(o.Left, top + o.Top, o.Width, o.Height);
        switch (o.Kind) {
        case TReportObjectKind::Memo:
            PaintMemo(o, box, place);
            break;
        case TReportObjectKind::Picture:
            PaintPicture(o, box);
            break;
        case TReportObjectKind::Line:
            painter_.setPen(FramePen(o));
            // A line runs from corner to corner of its box, so a box of zero height gives a
            // horizontal line.
            painter_.drawLine(box.topLeft(), box.bottomRight());
            break;
        case TReportObjectKind::Shape:
            PaintShape(o, box);
            break;
        case TReportObjectKind::QrCode:
            PaintQr(o, box, place);
            break;
        case TReportObjectKind::Barcode:
            PaintCode(o, box, place);
            break;
        }
    }

    void PaintFrame(const TReportObject& o, const QRectF& box)
    {
        // FrameSides holds the four side bits the reader set; zero means no frame at all.
        if (o.FrameSides == 0)
            return;
        painter_.setPen(FramePen(o));
        if (o.FrameSides & kFrameLeft)
            painter_.drawLine(box.topLeft(), box.bottomLeft());
        if (o.FrameSides & kFrameRight)
            painter_.drawLine(box.topRight(), box.bottomRight());
        if (o.FrameSides & kFrameTop)
            painter_.drawLine(box.topLeft(), box.topRight());
        if (o.FrameSides & kFrameBottom)
            painter_.drawLine(box.bottomLeft(), box.bottomRight());
    }

    void PaintMemo(const TReportObject& o, const QRectF& box, const TFillPlace& place)
    {
        // The fill goes first and the frame last, so the text sits over the fill and the frame
        // over both.
        if (o.Fill.isValid())
            painter_.fillRect(box, o.Fill);
        QFont font = o.Font;
        // The designed point size times fontScale_, which cancels the painter's scale.
        font.setPointSizeF(o.Font.pointSizeF() * fontScale_);
        painter_.setFont(font);
        painter_.setPen(o.FontColor);
        QTextOption option(o.HAlign | o.VAlign);
        // With wrapping on, a word wider than the box on its own is broken inside the word.
        option.setWrapMode(o.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                      : QTextOption::NoWrap);
        constexpr double kPadding = 2;  // the format's gap between frame and text
        // The padding narrows the text on the left and right only; vertical alignment still uses
        // the box's full height.
        painter_.drawText(box.adjusted(kPadding, 0, -kPadding, 0), FillText(o.Text, data_, place),
                          option);
        PaintFrame(o, box);
    }

    void PaintPicture(const TReportObject& o, const QRectF& box)
    {
        if (o.Fill.isValid())
            painter_.fillRect(box, o.Fill);
        if (!o.Image.isNull()) {
            // Unstretched, the picture keeps its pixel count as units; stretched with the aspect
            // kept, it fits inside the box and is centred; stretched without it, it fills the box
            // exactly.
            QSizeF size = o.Image.size();  // unstretched: one pixel a unit
            if (o.Stretched)
                size =
                    o.KeepAspectRatio ? size.scaled(box.size(), Qt::KeepAspectRatio) : box.size();
            QPointF at = box.topLeft();
            if (o.Center || (o.Stretched && o.KeepAspectRatio))
                at += QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2);
            painter_.save();
            // The clip keeps an unstretched or centred picture larger than its box inside it.
            // Smoothing is on only when the picture shrinks on the device: a 25-pixel picture
            // drawn 100 units wide at 6 device pixels a unit covers 600 pixels and stays
            // hard-edged.
            painter_.setClipRect(box);
            // Enlarged pictures (a QR code of a few pixels a module) keep their hard edges.
            painter_.setRenderHint(QPainter::SmoothPixmapTransform,
                                   size.width() * deviceScale_ < o.Image.width());
            painter_.drawImage(QRectF(at, size), o.Image);
            painter_.restore();
        }
        PaintFrame(o, box);
    }

    void PaintShape(const TReportObject& o, const QRectF& box)
    {
        painter_.setPen(FramePen(o));
        painter_.setBrush(o.Fill.isValid() ? QBrush(o.Fill) : QBrush(Qt::NoBrush));
        switch (o.Shape) {
        case TShapeKind::Rectangle:
            painter_.drawRect(box);
            break;
        case TShapeKind::RoundRectangle: {
            // The corner radius is an eighth of the shorter side: an 80 × 40 box gets 5.
            const double radius = std::min(box.width(), box.height()) / 8;
            painter_.drawRoundedRect(box, radius, radius);
            break;
        }
        case TShapeKind::Ellipse:
            painter_.drawEllipse(box);
            break;
        case TShapeKind::Triangle:
            // Apex at the top centre, base along the bottom edge.
            painter_.drawPolygon(QPolygonF{
                {QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()}});
            break;
        case TShapeKind::Diamond:
            painter_.drawPolygon(QPolygonF{
                {QPointF(box.center().x(), box.top()), QPointF(box.right(), box.center().y()),
                 QPointF(box.center().x(), box.bottom()), QPointF(box.left(), box.center().y())}});
            break;
        case TShapeKind::Diagonal1:
            painter_.drawLine(box.bottomLeft(), box.topRight());
            break;
        case TShapeKind::Diagonal2:
            painter_.drawLine(box.topLeft(), box.bottomRight());
            break;
        }
        // The brush is cleared so this shape's fill does not carry into later drawing on the same
        // painter.
        painter_.setBrush(Qt::NoBrush);
    }

    /// The code's modules as filled squares, so it stays sharp at any resolution.
    void PaintQr(const TReportObject& o, const QRectF& box, const TFillPlace& place)
    {
        // The generated image's pixels are read as modules and each dark one is redrawn as a
        // filled square, instead of scaling the image.
        const QImage code = PersonQrImage(FillText(o.Expression, data_, place), 1);
        if (!code.isNull()) {
            // The code is a square on the shorter side of the box, centred: in a 100 × 60 box it
            // is 60 wide and starts 20 in, and a 30-pixel image gives modules of 2 units. The
            // white square keeps any fill behind it out of the light modules.
            const double side = std::min(box.width(), box.height());
            const double module = side / code.width();
            const QPointF origin(box.left() + (box.width() - side) / 2,
                                 box.top() + (box.height() - side) / 2);
            painter_.fillRect(QRectF(origin, QSizeF(side, side)), Qt::white);
            // A pixel with gray below 128 counts as a dark module.
            for (int y = 0; y < code.height(); ++y)
                for (int x = 0; x < code.width(); ++x)
                    if (qGray(code.pixel(x, y)) < 128)
                        painter_.fillRect(QRectF(origin.x() + x * module, origin.y() + y * module,
                                                 module, module),
                                          Qt::black);
        }
        PaintFrame(o, box);
    }

    void PaintCode(const TReportObject& o, const QRectF& box, const TFillPlace& place)
    {
        // ShowText is passed to the encoder; a non-empty Error skips the bars and logs the
        // object's name with the reason, and the frame is still drawn.
        const TBarcodeDrawing drawing =
            EncodeBarcode(o.Symbology, FillText(o.Expression, data_, place), o.ShowText);
        if (drawing.Error.isEmpty())
            PaintBarcode(painter_, drawing, o.Symbology, box, o.Rotation, o.Font, fontScale_);
        else
            Log().Warning(QStringLiteral("barcode \"%1\" not drawn: %2")
                              .arg(o.Name, drawing.Error)
                              .toStdString(),
                          "PrintTemplate");
        PaintFrame(o, box);
    }

    QPainter& painter_;
    double fontScale_;    ///< point sizes under the painter's unit scale
    double deviceScale_;  ///< device pixels a template unit
    const TReportData& data_;
};

// Gives the printer the template page's paper with no margins. QPageSize gets portrait dimensions
// and the orientation marks landscape: 297 × 210 mm becomes 210 × 297 landscape. ExactMatch keeps
// the size from being snapped to a nearby standard size.
void SetPage(QPrinter& printer, const TReportPage& page)
{
    const double w = page.PaperWidth;
    const double h = page.PaperHeight;
    const bool landscape = w > h;
    const QPageSize size(landscape ? QSizeF(h, w) : QSizeF(w, h), QPageSize::Millimeter, QString(),
                         QPageSize::ExactMatch);
    printer.setPageLayout(QPageLayout(size,
                                      landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                      QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
}

}  // namespace

// Each template page lays out on its own over all of the data and appends its pages, in template
// order.
std::vector<TLaidPage> LayOut(const TReportTemplate& report, const TReportData& data)
{
    std::vector<TLaidPage> pages;
    for (const TReportPage& page : report.Pages) {
        TPageLayouter layouter(page, pages);
        layouter.Run(data);
    }
    return pages;
}

TReportPrintJob::TReportPrintJob(QPrinter& printer) : printer_(printer)
{
    InstallFontSubstitutes();  // templates name Windows fonts
}

TReportPrintJob::~TReportPrintJob()
{
    // Ends a job left open when Add failed or Finish was never called.
    if (painter_.isActive())
        painter_.end();
}

QString TReportPrintJob::PrinterLabel() const
{
    // A PDF output is named by its file, any other output by its printer.
    return printer_.outputFormat() == QPrinter::PdfFormat ? printer_.outputFileName()
                                                          : printer_.printerName();
}

bool TReportPrintJob::Add(const TReportTemplate& report, const TReportData& data, QString& error)
{
    // Laid out once and painted for each copy; page numbers and the total restart for every copy.
    const std::vector<TLaidPage> pages = LayOut(report, data);
    if (pages.empty()) {
        error = QStringLiteral("模板没有可打印的页");
        return false;
    }
    for (int copy = 0; copy < std::max(1, report.Copies); ++copy) {
        const int total = static_cast<int>(pages.size());
        for (int i = 0; i < total; ++i) {
            const TLaidPage& page = pages[static_cast<std::size_t>(i)];
            // The paper is set before begin or newPage, so each output page takes the size of its
            // own template page.
            SetPage(printer_, *page.Page);
            // The first page of the job begins the painter; every later page, from this report or
            // an earlier Add, goes through newPage, and a failure there ends the painter before
            // returning.
            if (!painter_.isActive()) {
                // Full-page mode puts the painter's origin at the paper corner, matching the zero
                // margins; the layout is set again after it, before painting begins.
                printer_.setFullPage(true);
                SetPage(printer_, *page.Page);
                if (!painter_.begin(&printer_)) {
                    error = QStringLiteral("打印机 %1 无法开始打印").arg(PrinterLabel());
                    return false;
                }
            } else if (!printer_.newPage()) {
                error = QStringLiteral("打印机 %1 无法换页").arg(PrinterLabel());
                painter_.end();
                return false;
            }
            const double dpi = printer_.resolution();
            // The transform is rebuilt for each page from the resolution read for that page, so
            // one painter unit is one template unit.
            painter_.resetTransform();
            painter_.scale(dpi / kTemplateUnitsPerInch, dpi / kTemplateUnitsPerInch);
            TPainterJob(painter_, dpi, data).PaintPage(page, i + 1, total);
            // pages_ counts every painted page across all copies and all Adds.
            ++pages_;
        }
    }
    return true;
}

bool TReportPrintJob::Finish(QString& error)
{
    // An inactive painter means no Add painted anything, or a failed Add already ended it.
    if (!painter_.isActive()) {
        error = QStringLiteral("没有可打印的页");
        return false;
    }
    if (!painter_.end()) {
        error = QStringLiteral("打印机 %1 未能完成打印").arg(PrinterLabel());
        return false;
    }
    return true;
}

bool RenderReport(const TReportTemplate& report, const TReportData& data, QPrinter& printer,
                  QString& error)
{
    // When Add fails its error stands, since Finish is then not called; the destructor ends the
    // painter if it is still active.
    TReportPrintJob job(printer);
    return job.Add(report, data, error) && job.Finish(error);
}

}  // namespace marlox
