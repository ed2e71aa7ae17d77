#pragma once
// The printers that the settings choose by index (badge and ticket printer). The program's list
// is the system's (CUPS through QPrinterInfo) followed by its own PDF printer, which writes each
// print as a PDF file into a folder, as Windows offers its PDF printer; tests put PDF files in
// place of the system's printers.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QPrinter;

namespace marlox {

class AppContext;
struct TProgramSettings;

class TPrinterList {
public:
    virtual ~TPrinterList() = default;
    /// The printers' names in the order the settings index them.
    virtual QStringList Names() const = 0;
    /// Points the printer at entry `index`; false with the reason when there is no such entry
    /// or the printer is gone.
    virtual bool Select(QPrinter& printer, int index, QString& error) const = 0;
    /// True when entry `index` writes every print into a new file (one file a print job).
    virtual bool WritesFiles(int index) const
    {
        (void)index;
        return false;
    }
};

/// The system's printers.
class TSystemPrinters : public TPrinterList {
public:
    QStringList Names() const override;
    bool Select(QPrinter& printer, int index, QString& error) const override;
};

/// The name of the PDF printer in the lists.
inline const QString kPdfPrinterName = QStringLiteral("Marlox PDF 打印机");

/// Another list with the PDF printer after its entries. Each print job becomes a new file in the
/// folder `folder` gives at that moment (created when missing), named after the printer's
/// document name and the time: "<docName>-yyyyMMdd-HHmmss-zzz.pdf".
class TPrintersWithPdf : public TPrinterList {
public:
    TPrintersWithPdf(std::shared_ptr<TPrinterList> others, std::function<QString()> folder);
    QStringList Names() const override;
    bool Select(QPrinter& printer, int index, QString& error) const override;
    bool WritesFiles(int index) const override;

private:
    std::shared_ptr<TPrinterList> others_;
    std::function<QString()> folder_;
};

/// The PDF printer's folder of the setting: an absolute path as it is, a relative one in
/// `dataFolder`, "pdf" there when the setting is empty.
QString PdfFolderPath(const QString& setting, const QString& dataFolder);

/// The PDF printer's folder as the program's settings name it now: PdfFolderPath of the setting
/// `PdfFolder` in the program's data folder (ProgramDataPath), so a program folder that cannot
/// be written still prints to files.
QString PdfPrinterFolder(const AppContext& app, const TProgramSettings& settings);

/// The message for an index that the list does not hold.
QString PrinterIndexError(int index, int count);

}  // namespace marlox
