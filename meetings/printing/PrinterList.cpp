/*
 * Turns the printer index stored in the settings into a configured QPrinter, or into a reason for
 * failure. TSystemPrinters indexes the names of the installed printers. TPrintersWithPdf places
 * the PDF printer one past the last printer of another list and, when it is chosen, gives the
 * QPrinter a new PDF file in a folder it asks for at each call. The folder helpers resolve the PDF
 * folder setting against the data folder.
 */
#include "meetings/printing/PrinterList.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>

#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"

namespace marlox {

QString PrinterIndexError(int index, int count)
{
    // With no printer installed the reason says so, instead of naming an index that is out of
    // range.
    if (count == 0)
        return QStringLiteral(
                   "没有安装打印机（设置的打印机序号为 %1），请安装打印机后在系统设置中选择")
            .arg(index);
    return QStringLiteral("设置的打印机序号 %1 不在已安装的 %2 台打印机之中，该打印机可能已被删除，"
                          "请在系统设置中重新选择打印机")
        .arg(index)
        .arg(count);
}

QStringList TSystemPrinters::Names() const
{
    return QPrinterInfo::availablePrinterNames();
}

bool TSystemPrinters::Select(QPrinter& printer, int index, QString& error) const
{
    const QStringList names = Names();
    // The names are read again on every call, so a printer added or removed since the index was
    // saved is taken into account.
    if (index < 0 || index >= names.size()) {
        error = PrinterIndexError(index, static_cast<int>(names.size()));
        return false;
    }
    const QString& name = names[index];
    // The printer is in the name list but no longer gives printer information.
    if (QPrinterInfo::printerInfo(name).isNull()) {
        error = QStringLiteral("打印机 %1 已不存在，请在系统设置中重新选择打印机").arg(name);
        return false;
    }
    // The output format is set back to native before the name is set, so the job goes to the
    // device rather than to a file.
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(name);
    if (!printer.isValid()) {
        error = QStringLiteral("打印机 %1 不可用").arg(name);
        return false;
    }
    return true;
}

TPrintersWithPdf::TPrintersWithPdf(std::shared_ptr<TPrinterList> others,
                                   std::function<QString()> folder)
    : others_(std::move(others)), folder_(std::move(folder))
{}

QStringList TPrintersWithPdf::Names() const
{
    return others_->Names() << kPdfPrinterName;
}

bool TPrintersWithPdf::WritesFiles(int index) const
{
    // The PDF printer's index equals the number of other printers: with three installed, indexes
    // 0–2 are theirs and index 3 is the PDF printer.
    return index == others_->Names().size();
}

bool TPrintersWithPdf::Select(QPrinter& printer, int index, QString& error) const
{
    const auto count = static_cast<int>(others_->Names().size());
    if (index < 0 || index > count) {
        // The PDF printer is counted in the total the reason gives.
        error = PrinterIndexError(index, count + 1);
        return false;
    }
    if (index < count)
        return others_->Select(printer, index, error);
    // The folder is asked for on every Select, so a changed setting takes effect without a
    // restart.
    const QString folder = folder_();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable()) {
        error = QStringLiteral("%1 无法写入文件夹 %2，请在系统设置中选择可写的文件夹")
                    .arg(kPdfPrinterName, folder);
        return false;
    }
    // Only letters, digits, '-' and '_' of the document name reach the file name.
    QString stem;
    // The QPrinter's document name must be set before this call. Example: "Badge 0012/A" becomes
    // "Badge_0012_A".
    for (const QChar c : printer.docName())
        stem += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    if (stem.isEmpty())
        stem = QStringLiteral("print");
    // At most 80 characters of the name are kept, followed by a timestamp down to the millisecond.
    stem = stem.left(80) + u'-' +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QDir dir(folder);
    QString file = dir.filePath(stem + QStringLiteral(".pdf"));
    // If the file already exists, the next free "-2", "-3" and so on is added.
    for (int n = 2; QFileInfo::exists(file); ++n)
        file = dir.filePath(QStringLiteral("%1-%2.pdf").arg(stem).arg(n));
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    return true;
}

QString PdfFolderPath(const QString& setting, const QString& dataFolder)
{
    // An empty setting means "pdf". A relative folder is resolved against the data folder, while
    // an absolute one is kept as it is, and the result is cleaned.
    const QString folder = setting.trimmed().isEmpty() ? QStringLiteral("pdf") : setting.trimmed();
    return QDir::cleanPath(QDir(dataFolder).absoluteFilePath(folder));
}

QString PdfPrinterFolder(const AppContext& app, const TProgramSettings& settings)
{
    return PdfFolderPath(QString::fromStdString(settings.gPdfFolder), app.DataPath());
}

}  // namespace marlox
