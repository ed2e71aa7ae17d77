#pragma once
// Lays a template out over its data and paints it with QPainter: onto a printer (a real one, a
// PDF file, the preview's). The master band repeats for each row of its data set and starts a new
// page when the next row does not fit or the band asks for one; the title comes first, the
// summary last, page header and footer on every page, objects placed on the page itself on every
// page. Texts fill "[dataset."field"]", "[Date]", "[Time]", "[Page#]" and "[TotalPages#]".

#include <QHash>
#include <QString>

#include <vector>

#include "meetings/printing/ReportTemplate.h"

class QPagedPaintDevice;
class QPainter;
class QPrinter;

namespace marlox {

/// The rows of the data sets the templates read. Data set and field names compare without
/// regard to case.
class TReportData {
public:
    using TRow = QHash<QString, QString>;  ///< lower-case field name -> text

    void SetRows(const QString& dataSet, std::vector<TRow> rows);
    /// The rows of a data set; null when there is no such data set.
    const std::vector<TRow>* Rows(const QString& dataSet) const;
    /// The field of row `row` (empty when any of them is missing).
    QString Value(const QString& dataSet, const QString& field, int row) const;

private:
    QHash<QString, std::vector<TRow>> sets_;
};

/// Where an expression is filled: the page and, per data set, the row of the band.
struct TFillPlace {
    int Page = 1;
    int TotalPages = 1;
    QString DataSet;  ///< the data set of the master band being filled (empty: none)
    int Row = 0;      ///< its row; other data sets read their first row
};

/// The text with every bracketed expression replaced by its value; an expression that names
/// nothing known becomes empty.
QString FillText(const QString& text, const TReportData& data, const TFillPlace& place);

/// One output page: the bands placed on it with their row and their top.
struct TLaidBand {
    const TReportBand* Band = nullptr;
    int Row = 0;
    double Top = 0;  ///< template units from the page's printable top
};
struct TLaidPage {
    const TReportPage* Page = nullptr;
    std::vector<TLaidBand> Bands;
};

/// The pages of one copy of the report.
std::vector<TLaidPage> LayOut(const TReportTemplate& report, const TReportData& data);

/// Paints every page of the report, `Copies` times over, onto the printer; the printer's page
/// takes the paper size of each template page. False with the reason when painting cannot start.
bool RenderReport(const TReportTemplate& report, const TReportData& data, QPrinter& printer,
                  QString& error);

}  // namespace marlox
