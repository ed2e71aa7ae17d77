#pragma once
// The installed printers that the settings choose by index (badge and ticket printer). The
// program asks the system (CUPS through QPrinterInfo); tests put PDF files in their place.

#include <QString>
#include <QStringList>

class QPrinter;

namespace marlox {

class TPrinterList {
public:
    virtual ~TPrinterList() = default;
    /// The printers' names in the order the settings index them.
    virtual QStringList Names() const = 0;
    /// Points the printer at entry `index`; false with the reason when there is no such entry
    /// or the printer is gone.
    virtual bool Select(QPrinter& printer, int index, QString& error) const = 0;
};

/// The system's printers.
class TSystemPrinters : public TPrinterList {
public:
    QStringList Names() const override;
    bool Select(QPrinter& printer, int index, QString& error) const override;
};

/// The message for an index that the list does not hold.
QString PrinterIndexError(int index, int count);

}  // namespace marlox
