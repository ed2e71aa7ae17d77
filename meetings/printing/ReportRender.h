#pragma once
// Lays a template out over its data and paints it with QPainter: onto a printer (a real one, a
// PDF file, the preview's). The master band repeats for each row of its data set and starts a new
// page when the next row does not fit or the band asks for one; the title comes first, the
// summary last, page header and footer on every page, objects placed on the page itself on every
// page; group headers and footers frame each run of master rows with one value of their
// condition, and a band's child follows it. Texts fill their bracketed expressions
// (ReportExpression.h).

#include <QPainter>
#include <QString>

#include <vector>

#include "meetings/printing/ReportExpression.h"
#include "meetings/printing/ReportTemplate.h"

class QPrinter;

namespace marlox {

/// One output page: the bands placed on it with their row and their top.
struct TLaidBand {
    const TReportBand* Band = nullptr;
    QString DataSet;  ///< the data set whose row `Row` the band shows (empty: none)
    int Row = 0;
    double Top = 0;  ///< template units from the page's printable top
};
struct TLaidPage {
    const TReportPage* Page = nullptr;
    std::vector<TLaidBand> Bands;
};

/// The pages of one copy of the report.
std::vector<TLaidPage> LayOut(const TReportTemplate& report, const TReportData& data);

/// One print on one printer: reports painted one after another, each on pages of its own, in one
/// printer job (one file on a PDF printer).
class TReportPrintJob {
public:
    explicit TReportPrintJob(QPrinter& printer);
    ~TReportPrintJob();
    TReportPrintJob(const TReportPrintJob&) = delete;
    TReportPrintJob& operator=(const TReportPrintJob&) = delete;

    /// Paints every page of the report, `Copies` times over; the printer's page takes the paper
    /// size of each template page. False with the reason when painting cannot start or go on.
    bool Add(const TReportTemplate& report, const TReportData& data, QString& error);
    /// Ends the job; false with the reason when nothing was painted or the printer fails.
    bool Finish(QString& error);
    /// Pages painted so far.
    int Pages() const { return pages_; }

private:
    QString PrinterLabel() const;

    QPrinter& printer_;
    QPainter painter_;
    int pages_ = 0;
};

/// Paints every page of the report, `Copies` times over, onto the printer; the printer's page
/// takes the paper size of each template page. False with the reason when painting cannot start.
bool RenderReport(const TReportTemplate& report, const TReportData& data, QPrinter& printer,
                  QString& error);

}  // namespace marlox
