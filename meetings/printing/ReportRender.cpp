#include "meetings/printing/ReportRender.h"

#include <QDateTime>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPolygonF>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextOption>

#include <algorithm>

#include "shell/util/PersonQrCode.h"

namespace marlox {

namespace {

constexpr double kMmPerInch = 25.4;

double MmToUnits(double mm)
{
    return mm * kTemplateUnitsPerInch / kMmPerInch;
}

/// The printable height of a page in template units.
double BodyHeight(const TReportPage& page)
{
    return MmToUnits(page.PaperHeight - page.TopMargin - page.BottomMargin);
}

double BandsHeight(const TReportPage& page, TBandKind kind)
{
    double height = 0;
    for (const TReportBand& band : page.Bands)
        if (band.Kind == kind)
            height += band.Height;
    return height;
}

class TPageLayouter {
public:
    TPageLayouter(const TReportPage& page, std::vector<TLaidPage>& out)
        : page_(page), out_(out),
          limit_(BodyHeight(page) - BandsHeight(page, TBandKind::PageFooter))
    {}

    /// Places the bands of every row, then the footers of the last page.
    void Run(const TReportData& data)
    {
        StartPage();
        PlaceAll(TBandKind::ReportTitle);
        for (const TReportBand& band : page_.Bands) {
            if (band.Kind != TBandKind::MasterData)
                continue;
            const auto* rows = data.Rows(band.DataSet);
            const int count = rows ? static_cast<int>(rows->size()) : 0;
            for (int row = 0; row < count; ++row) {
                // A band taller than the page still gets a page of its own, not a blank one.
                if (dataOnPage_ && (band.StartNewPage || y_ + band.Height > limit_ + 0.01))
                    StartPage();
                Place(band, row);
                dataOnPage_ = true;
            }
        }
        PlaceAll(TBandKind::ReportSummary);
        PlaceFooters();
    }

private:
    void StartPage()
    {
        if (!out_.empty() && out_.back().Page == &page_)
            PlaceFooters();
        out_.push_back(TLaidPage{&page_, {}});
        y_ = 0;
        dataOnPage_ = false;
        PlaceAll(TBandKind::PageHeader);
    }

    void PlaceFooters()
    {
        double top = limit_;
        for (const TReportBand& band : page_.Bands)
            if (band.Kind == TBandKind::PageFooter) {
                out_.back().Bands.push_back(TLaidBand{&band, 0, top});
                top += band.Height;
            }
    }

    void PlaceAll(TBandKind kind)
    {
        for (const TReportBand& band : page_.Bands)
            if (band.Kind == kind) {
                if (kind != TBandKind::PageHeader && y_ + band.Height > limit_ + 0.01 && y_ > 0)
                    StartPage();
                Place(band, 0);
            }
    }

    void Place(const TReportBand& band, int row)
    {
        out_.back().Bands.push_back(TLaidBand{&band, row, y_});
        y_ += band.Height;
    }

    const TReportPage& page_;
    std::vector<TLaidPage>& out_;
    double limit_;
    double y_ = 0;
    bool dataOnPage_ = false;
};

class TPainterJob {
public:
    TPainterJob(QPainter& painter, double deviceDpi, const TReportData& data)
        : painter_(painter), fontScale_(kTemplateUnitsPerInch / deviceDpi),
          deviceScale_(deviceDpi / kTemplateUnitsPerInch), data_(data)
    {}

    void PaintPage(const TLaidPage& laid, int pageNo, int totalPages)
    {
        const TReportPage& page = *laid.Page;
        painter_.save();
        painter_.translate(MmToUnits(page.LeftMargin), MmToUnits(page.TopMargin));
        TFillPlace place{pageNo, totalPages, {}, 0};
        for (const TReportObject& o : page.Objects)
            PaintObject(o, 0, place);
        for (const TLaidBand& laidBand : laid.Bands) {
            TFillPlace bandPlace = place;
            if (laidBand.Band->Kind == TBandKind::MasterData) {
                bandPlace.DataSet = laidBand.Band->DataSet;
                bandPlace.Row = laidBand.Row;
            }
            for (const TReportObject& o : laidBand.Band->Objects)
                PaintObject(o, laidBand.Top, bandPlace);
        }
        painter_.restore();
    }

private:
    QPen FramePen(const TReportObject& o) const
    {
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
            painter_.drawLine(box.topLeft(), box.bottomRight());
            break;
        case TReportObjectKind::Shape:
            PaintShape(o, box);
            break;
        case TReportObjectKind::QrCode:
            PaintQr(o, box, place);
            break;
        }
    }

    void PaintFrame(const TReportObject& o, const QRectF& box)
    {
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
        if (o.Fill.isValid())
            painter_.fillRect(box, o.Fill);
        QFont font = o.Font;
        font.setPointSizeF(o.Font.pointSizeF() * fontScale_);
        painter_.setFont(font);
        painter_.setPen(o.FontColor);
        QTextOption option(o.HAlign | o.VAlign);
        option.setWrapMode(o.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                      : QTextOption::NoWrap);
        constexpr double kPadding = 2;  // the format's gap between frame and text
        painter_.drawText(box.adjusted(kPadding, 0, -kPadding, 0), FillText(o.Text, data_, place),
                          option);
        PaintFrame(o, box);
    }

    void PaintPicture(const TReportObject& o, const QRectF& box)
    {
        if (o.Fill.isValid())
            painter_.fillRect(box, o.Fill);
        if (!o.Image.isNull()) {
            QSizeF size = o.Image.size();  // unstretched: one pixel a unit
            if (o.Stretched)
                size =
                    o.KeepAspectRatio ? size.scaled(box.size(), Qt::KeepAspectRatio) : box.size();
            QPointF at = box.topLeft();
            if (o.Center || (o.Stretched && o.KeepAspectRatio))
                at += QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2);
            painter_.save();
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
            const double radius = std::min(box.width(), box.height()) / 8;
            painter_.drawRoundedRect(box, radius, radius);
            break;
        }
        case TShapeKind::Ellipse:
            painter_.drawEllipse(box);
            break;
        case TShapeKind::Triangle:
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
        painter_.setBrush(Qt::NoBrush);
    }

    /// The code's modules as filled squares, so it stays sharp at any resolution.
    void PaintQr(const TReportObject& o, const QRectF& box, const TFillPlace& place)
    {
        const QImage code = PersonQrImage(FillText(o.Expression, data_, place), 1);
        if (!code.isNull()) {
            const double side = std::min(box.width(), box.height());
            const double module = side / code.width();
            const QPointF origin(box.left() + (box.width() - side) / 2,
                                 box.top() + (box.height() - side) / 2);
            painter_.fillRect(QRectF(origin, QSizeF(side, side)), Qt::white);
            for (int y = 0; y < code.height(); ++y)
                for (int x = 0; x < code.width(); ++x)
                    if (qGray(code.pixel(x, y)) < 128)
                        painter_.fillRect(QRectF(origin.x() + x * module, origin.y() + y * module,
                                                 module, module),
                                          Qt::black);
        }
        PaintFrame(o, box);
    }

    QPainter& painter_;
    double fontScale_;    ///< point sizes under the painter's unit scale
    double deviceScale_;  ///< device pixels a template unit
    const TReportData& data_;
};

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

void TReportData::SetRows(const QString& dataSet, std::vector<TRow> rows)
{
    sets_.insert(dataSet.toLower(), std::move(rows));
}

const std::vector<TReportData::TRow>* TReportData::Rows(const QString& dataSet) const
{
    const auto found = sets_.constFind(dataSet.toLower());
    return found == sets_.cend() ? nullptr : &*found;
}

QString TReportData::Value(const QString& dataSet, const QString& field, int row) const
{
    const auto* rows = Rows(dataSet);
    if (!rows || row < 0 || row >= static_cast<int>(rows->size()))
        return {};
    return (*rows)[static_cast<std::size_t>(row)].value(field.toLower());
}

QString FillText(const QString& text, const TReportData& data, const TFillPlace& place)
{
    static const QRegularExpression expression(QStringLiteral("\\[([^\\[\\]]*)\\]"));
    static const QRegularExpression field(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\.\\s*\"?([^\"]+?)\"?\\s*$"));
    QString out;
    qsizetype from = 0;
    for (auto it = expression.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const QString inner = m.captured(1).trimmed();
        if (const auto f = field.match(inner); f.hasMatch()) {
            const QString dataSet = f.captured(1);
            const int row =
                dataSet.compare(place.DataSet, Qt::CaseInsensitive) == 0 ? place.Row : 0;
            out += data.Value(dataSet, f.captured(2), row);
        } else if (inner.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0) {
            out += QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        } else if (inner.compare(QLatin1String("Time"), Qt::CaseInsensitive) == 0) {
            out += QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        } else if (inner.compare(QLatin1String("Page#"), Qt::CaseInsensitive) == 0) {
            out += QString::number(place.Page);
        } else if (inner.compare(QLatin1String("TotalPages#"), Qt::CaseInsensitive) == 0) {
            out += QString::number(place.TotalPages);
        }
    }
    out += text.mid(from);
    return out;
}

std::vector<TLaidPage> LayOut(const TReportTemplate& report, const TReportData& data)
{
    std::vector<TLaidPage> pages;
    for (const TReportPage& page : report.Pages) {
        TPageLayouter layouter(page, pages);
        layouter.Run(data);
    }
    return pages;
}

bool RenderReport(const TReportTemplate& report, const TReportData& data, QPrinter& printer,
                  QString& error)
{
    const std::vector<TLaidPage> pages = LayOut(report, data);
    if (pages.empty()) {
        error = QStringLiteral("模板没有可打印的页");
        return false;
    }
    printer.setFullPage(true);
    SetPage(printer, *pages.front().Page);
    QPainter painter;
    if (!painter.begin(&printer)) {
        error = QStringLiteral("打印机 %1 无法开始打印").arg(printer.printerName());
        return false;
    }
    const double dpi = printer.resolution();
    TPainterJob job(painter, dpi, data);
    const int total = static_cast<int>(pages.size());
    bool first = true;
    for (int copy = 0; copy < std::max(1, report.Copies); ++copy) {
        for (int i = 0; i < total; ++i) {
            const TLaidPage& page = pages[static_cast<std::size_t>(i)];
            if (!first) {
                SetPage(printer, *page.Page);
                if (!printer.newPage()) {
                    error = QStringLiteral("打印机 %1 无法换页").arg(printer.printerName());
                    painter.end();
                    return false;
                }
            }
            first = false;
            painter.resetTransform();
            painter.scale(dpi / kTemplateUnitsPerInch, dpi / kTemplateUnitsPerInch);
            job.PaintPage(page, i + 1, total);
        }
    }
    if (!painter.end()) {
        error = QStringLiteral("打印机 %1 未能完成打印").arg(printer.printerName());
        return false;
    }
    return true;
}

}  // namespace marlox
