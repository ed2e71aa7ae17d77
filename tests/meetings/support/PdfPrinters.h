#pragma once
// Printing in tests: "printers" that write PDF files, and the poppler tools that read them back
// (page size, text, pixels) and zbarimg that reads a QR code off a page.
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QStringList>

#include <vector>

#include "meetings/printing/PrinterList.h"

namespace marlox::test {

/// Entry i prints into files[i].
class PdfPrinters : public TPrinterList {
public:
    explicit PdfPrinters(QStringList files) : files_(std::move(files)) {}
    QStringList Names() const override { return files_; }
    void SetFile(int index, const QString& file) { files_[index] = file; }
    bool Select(QPrinter& printer, int index, QString& error) const override
    {
        if (index < 0 || index >= files_.size()) {
            error = PrinterIndexError(index, static_cast<int>(files_.size()));
            return false;
        }
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(files_[index]);
        return true;
    }

private:
    QStringList files_;
};

/// Standard output of a tool; empty when it fails.
inline QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString PdfText(const QString& pdf)
{
    return RunTool(QStringLiteral("pdftotext"),
                   {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
}

inline int PdfPages(const QString& pdf)
{
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                       .match(RunTool(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

/// The first page's size in millimetres.
inline QSizeF PdfPageSizeMm(const QString& pdf)
{
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts"))
                       .match(RunTool(QStringLiteral("pdfinfo"), {pdf}));
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72};
}

/// Page `page` rasterised at `dpi`.
inline QImage PdfPageImage(const QString& pdf, int page, int dpi)
{
    const QString base = pdf + QStringLiteral(".p") + QString::number(page);
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
             QString::number(page), QStringLiteral("-l"), QString::number(page),
             QStringLiteral("-singlefile"), QStringLiteral("-png"), pdf, base});
    return QImage(base + QStringLiteral(".png"));
}

/// The texts of the QR codes zbarimg finds in the image.
inline QStringList QrTexts(const QImage& image, const QString& scratchFile)
{
    image.save(scratchFile);
    return RunTool(QStringLiteral("zbarimg"),
                   {QStringLiteral("-q"), QStringLiteral("--raw"), scratchFile})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// One word of a PDF page as pdftotext places it (points from the top left).
struct PdfWord {
    QString Text;
    QRectF Box;
};

/// The words of every page, in reading order.
inline std::vector<PdfWord> PdfWords(const QString& pdf)
{
    std::vector<PdfWord> words;
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    const QString html =
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"),
                                              QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.push_back(
            {m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                   QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

/// The font table pdffonts prints for the file.
inline QString PdfFonts(const QString& pdf)
{
    return RunTool(QStringLiteral("pdffonts"), {pdf});
}

/// The texts of the DataMatrix codes dmtxread finds in the image.
inline QStringList DataMatrixTexts(const QImage& image, const QString& scratchFile)
{
    image.save(scratchFile);
    return RunTool(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), scratchFile})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// Share of pixels in `box` (pixels of the image) that are close to `colour`.
inline double ShareOf(const QImage& image, const QRect& box, QColor colour)
{
    int hits = 0;
    int total = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++total;
            hits += std::abs(c.red() - colour.red()) < 60 &&
                    std::abs(c.green() - colour.green()) < 60 &&
                    std::abs(c.blue() - colour.blue()) < 60;
        }
    return total ? static_cast<double>(hits) / total : 0;
}

}  // namespace marlox::test
