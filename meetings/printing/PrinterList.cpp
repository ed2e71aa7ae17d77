#include "meetings/printing/PrinterList.h"

#include <QPrinter>
#include <QPrinterInfo>

namespace marlox {

QString PrinterIndexError(int index, int count)
{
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
    if (index < 0 || index >= names.size()) {
        error = PrinterIndexError(index, static_cast<int>(names.size()));
        return false;
    }
    const QString& name = names[index];
    if (QPrinterInfo::printerInfo(name).isNull()) {
        error = QStringLiteral("打印机 %1 已不存在，请在系统设置中重新选择打印机").arg(name);
        return false;
    }
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(name);
    if (!printer.isValid()) {
        error = QStringLiteral("打印机 %1 不可用").arg(name);
        return false;
    }
    return true;
}

}  // namespace marlox
