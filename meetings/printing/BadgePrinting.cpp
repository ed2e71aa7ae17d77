/*
 * Prints and previews person badges and tickets from report templates. A badge print loads the
 * card template, replaces the page size with the configured paper size when one is set, fills in
 * the photo, QR and optional background pictures, and renders rows through the selected printer.
 * The rows come from the shared cdsEmpInfo data set, or from a prepared row per order in batches.
 * The QR picture is the person's stored QrCodeImg, or a generated one that is written back once.
 * Free functions build the badge row shape (the fixed list kBadgeFields with lowercased keys) for
 * callers, the designer's sample data and the one-record badge data set.
 */
#include "meetings/printing/BadgePrinting.h"

#include <QFile>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "link/core/MemoryStream.h"
#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "services/accessor/DBAccessor.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/PersonQrCode.h"

namespace marlox {

namespace {

constexpr const char* kLogTag = "PrintCard";

/// The rows of a data set whose text fields pass `keep`, as the templates read them.
template <class Keep>
std::vector<TReportData::TRow> ReadRows(TDataSetCore& rows, Keep&& keep)
{
    // Keys are lowercased field names and null fields become empty strings, so templates can match
    // "empno" whatever the field's spelling. Fields of unknown kind and byte fields such as
    // pictures are left out.
    std::vector<TReportData::TRow> out;
    // An inactive data set yields no rows rather than an error.
    if (!rows.Active())
        return out;
    // Walking the rows moves the cursor, so the caller's record is restored afterwards. Only a
    // positive record number is restored; otherwise the cursor stays past the last row.
    const int at = rows.RecNo();
    for (rows.First(); !rows.Eof(); rows.Next()) {
        TReportData::TRow row;
        for (int i = 0; i < rows.FieldCount(); ++i) {
            TField field = rows.Fields(i);
            const auto kind = KindOfFieldType(field.DataType());
            if (!kind || *kind == TFieldKind::Bytes)
                continue;
            row.insert(QString::fromStdString(field.FieldName()).toLower(),
                       field.IsNull() ? QString() : QString::fromStdString(field.AsString()));
        }
        if (keep(row))
            out.push_back(std::move(row));
    }
    if (at > 0)
        rows.SetRecNo(at);
    return out;
}

}  // namespace

namespace {

// These are the fields every badge row carries, and their order is also the column order of
// SetBadgeRecord's data set.
constexpr const char* kBadgeFields[] = {"EmpNo",  "Name",     "DepName",  "Mobile",  "Company",
                                        "Job",    "WeiXinId", "MailBox",  "GroupNo", "Address",
                                        "Remark", "Sex",      "birthday", "c1",      "c2",
                                        "c3",     "c4",       "IdNo",     "Number"};

}  // namespace

// Starts with every badge field empty and fills only the names found in the list, compared in
// lower case. For example, {"EmpNo","12"} and {"foo","x"} give a full row with empno "12" and no
// "foo" key.
TReportData::TRow BadgeRow(const std::vector<std::pair<const char*, QString>>& values)
{
    TReportData::TRow row;
    for (const char* name : kBadgeFields)
        row.insert(QString::fromLatin1(name).toLower(), QString());
    for (const auto& [name, value] : values)
        if (const QString key = QString::fromLatin1(name).toLower(); row.contains(key))
            row.insert(key, value);
    return row;
}

// The template fits when each dimension is at most the paper's plus 0.5 mm. A 86 × 54 template
// fits 85.6 × 54 paper (86 ≤ 86.1) but not 85 × 54 paper (86 > 85.5), which returns the message.
// An empty result means it fits.
QString PaperFitWarning(const QString& templateFile, double pageWidth, double pageHeight,
                        double paperWidth, double paperHeight)
{
    constexpr double kSlackMm = 0.5;
    if (pageWidth <= paperWidth + kSlackMm && pageHeight <= paperHeight + kSlackMm)
        return {};
    return QStringLiteral("模板 %1 的页面（%2 × %3 毫米）大于纸张（%4 × %5 毫米），超出纸张的部分"
                          "打印不出来。请在系统设置中调整纸张大小，或修改模板。")
        .arg(templateFile)
        .arg(pageWidth)
        .arg(pageHeight)
        .arg(paperWidth)
        .arg(paperHeight);
}

// Each field's value is its own name in brackets (empno → "[EmpNo]"), giving the designer a
// one-row sample that shows where each field lands.
TReportData BadgeFieldNames()
{
    TReportData::TRow row;
    for (const char* name : kBadgeFields)
        row.insert(QString::fromLatin1(name).toLower(),
                   QStringLiteral("[") + QString::fromLatin1(name) + QStringLiteral("]"));
    TReportData data;
    data.SetRows(QString::fromLatin1(kBadgeDataSet), {row});
    return data;
}

// Rebuilds the data set from scratch. Closing and clearing the definitions drops any earlier
// structure and record; exactly one record with the given values is then appended and posted.
void SetBadgeRecord(TClientDataSet& cdsEmpInfo,
                    const std::vector<std::pair<const char*, QString>>& values)
{
    cdsEmpInfo.Close();
    cdsEmpInfo.FieldDefs().Clear();
    for (const char* field : kBadgeFields) {
        // The data set's own spelling; the templates see it as "Number".
        const char* name = std::string_view(field) == "Number" ? "number" : field;
        // Every field is a string: Name is 30 characters wide and the rest are 50.
        cdsEmpInfo.FieldDefs().Add(name, TFieldType::ftString,
                                   std::string_view(name) == "Name" ? 30 : 50);
    }
    cdsEmpInfo.CreateDataSet();
    cdsEmpInfo.Append();
    // Names with no matching field are skipped, and fields that are not given stay unset.
    for (const auto& [name, value] : values)
        if (auto field = cdsEmpInfo.FindField(name))
            field->SetAsString(value.toStdString());
    cdsEmpInfo.Post();
}

TBadgePrinting::TBadgePrinting(AppContext& app, TProgramSettings& settings,
                               std::shared_ptr<TPrinterList> printers,
                               std::filesystem::path settingsFile, TFrameSourceFactory frames)
    : app_(app), settings_(settings), printers_(std::move(printers)),
      settingsFile_(std::move(settingsFile)), frames_(std::move(frames))
{}

QString TBadgePrinting::FilePath(const char* name) const
{
    // The designer saves a template into the data folder when the program folder is read-only.
    return app_.FindFile(QString::fromLatin1(name));
}

// Prefers the picture stored on the person's row. When that is missing or unreadable, it generates
// a JPEG from the number. A failed read still returns the generated picture, only without writing
// it back.
QImage TBadgePrinting::PersonQrCode(const std::string& empNo) const
{
    const QString number = QString::fromStdString(empNo);
    TClientDataSet cds;
    bool read = false;
    try {
        read = app_.DBA.ReadDataset(
            "select QrCodeImg from Employee where EmpNo=" + SqlQuote(empNo) + " ", cds);
    } catch (const ESqlTextError&) {
        read = false;
    }
    if (read && !cds.IsEmpty()) {
        if (auto field = cds.FindField("QrCodeImg"); field && !field->IsNull()) {
            const TBytes bytes = field->AsBytes();
            QImage stored;
            if (stored.loadFromData(
                    QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))))
                return stored;
        }
    }
    const QByteArray jpeg = PersonQrJpeg(number);
    // Writes back only when the read found the person's row and generation produced data.
    if (read && !cds.IsEmpty() && !jpeg.isEmpty()) {
        // Imported persons have no picture until one is made: the badge makes it once.
        TVelParcel record;
        record.PutStreamGoods("QrCodeImg",
                              TMemoryStream(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end())));
        bool stored = false;
        try {
            stored = app_.DBA.UpdateRecord("Employee", "EmpNO=" + SqlQuote(empNo) + " ", record);
        } catch (const ESqlTextError&) {
            stored = false;
        }
        // A failed write is only logged; the badge still gets the generated picture.
        if (!stored)
            Log().Warning("QR picture of " + empNo + " not stored: " + app_.DBA.LastError(),
                          kLogTag);
    }
    return QImage::fromData(jpeg, "JPEG");
}

void TBadgePrinting::SetPersonQrCode(TReportTemplate& report, const std::string& empNo) const
{
    // Only a template object named picture2 of picture kind receives the QR, so a template without
    // one skips the database read and the generation.
    const TReportObject* qr = report.FindObject(QStringLiteral("picture2"));
    if (qr && qr->Kind == TReportObjectKind::Picture)
        report.SetPicture(QStringLiteral("picture2"), PersonQrCode(empNo));
}

std::optional<TReportTemplate> TBadgePrinting::LoadCard(const std::string& empNo,
                                                        const TBadgePictures& pictures,
                                                        QString& error) const
{
    // Every failure path here returns nullopt with error set, including the loader's own message.
    auto report = TReportTemplate::Load(FilePath(kCardTemplate), error);
    if (!report)
        return std::nullopt;
    TReportPage* page = report->FindPage(QStringLiteral("Page1"));
    if (!page) {
        error = QStringLiteral("胸卡模板中没有页面 Page1");
        return std::nullopt;
    }
    // Without a settings file the size reads as 0: the template's own size stands.
    const double templateWidth = page->PaperWidth;
    const double templateHeight = page->PaperHeight;
    if (settings_.gPaperWidth > 0)
        page->PaperWidth = settings_.gPaperWidth;
    if (settings_.gPaperHeight > 0)
        page->PaperHeight = settings_.gPaperHeight;
    // The paper is the setting's; a larger template is cut, which the operator must know.
    if (const QString warning =
            PaperFitWarning(FilePath(kCardTemplate), templateWidth, templateHeight,
                            page->PaperWidth, page->PaperHeight);
        !warning.isEmpty())
        TellPaperFit(warning);
    // The photo is always set. The QR comes from the caller when given, otherwise from the
    // person's stored or generated code.
    report->SetPicture(QStringLiteral("picture1"), pictures.Photo);
    if (!pictures.QrCode.isNull())
        report->SetPicture(QStringLiteral("picture2"), pictures.QrCode);
    else
        SetPersonQrCode(*report, empNo);
    // With background printing on, a missing or unreadable card.jpg fails the whole badge instead
    // of printing it without a background.
    if (settings_.gPrintImg) {
        QImage background;
        const QString file = FilePath("card.jpg");
        if (!background.load(file)) {
            error = QStringLiteral("找不到胸卡背景图片 %1").arg(file);
            return std::nullopt;
        }
        report->SetPicture(QStringLiteral("picture3"), background);
    }
    return report;
}

void TBadgePrinting::TellPaperFit(const QString& warning) const
{
    Log().Warning(warning.toStdString(), kLogTag);
    // Every warning is logged, but each distinct text is shown only once per TBadgePrinting. A
    // batch of 100 badges on the same mismatched paper therefore shows a single message.
    if (paperWarnings_.contains(warning))
        return;
    paperWarnings_ << warning;
    ShowMessage(warning, QStringLiteral("提示"), MessageIcon::Warning);
}

void TellPrintedFiles(const TPrintResult& result)
{
    // A single file is named itself; several files point to the folder of the first one.
    if (result.Files.size() == 1)
        ShowWrittenFile(QStringLiteral("胸卡已打印为PDF文件。"), result.Files.front());
    else if (!result.Files.isEmpty())
        ShowWrittenFile(QStringLiteral("胸卡已打印为%1个PDF文件。").arg(result.Files.size()),
                        QFileInfo(result.Files.front()).absolutePath());
}

TReportData TBadgePrinting::CardData(const std::string& empNo) const
{
    const QString number = QString::fromStdString(empNo);
    // Keeps the rows of the shared person data set whose empno equals the number. When none match,
    // one row holding only empno still lets the template print the number.
    auto rows = ReadRows(app_.cdsEmpInfo, [&](const TReportData::TRow& row) {
        return row.value(QStringLiteral("empno")) == number;
    });
    if (rows.empty())
        rows.push_back({{QStringLiteral("empno"), number}});
    TReportData data;
    data.SetRows(QString::fromLatin1(kBadgeDataSet), std::move(rows));
    return data;
}

TReportData TBadgePrinting::BadgeData() const
{
    TReportData data;
    data.SetRows(QString::fromLatin1(kBadgeDataSet),
                 ReadRows(app_.cdsEmpInfo, [](const TReportData::TRow&) { return true; }));
    return data;
}

TPrintResult TBadgePrinting::Print(TReportTemplate& report, const TReportData& data,
                                   int printerIndex, const QString& docName) const
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(docName);
    TPrintResult result;
    if (!printers_->Select(printer, printerIndex, result.Error) ||
        !RenderReport(report, data, printer, result.Error)) {
        Log().Error(("print error:" + result.Error).toStdString(), kLogTag);
        return result;
    }
    // A file-writing printer reports its output file as the result's file.
    if (printers_->WritesFiles(printerIndex))
        result.Files << printer.outputFileName();
    result.Ok = true;
    return result;
}

TPrintResult TBadgePrinting::PrintCard(const std::string& empNo,
                                       const TBadgePictures& pictures) const
{
    TPrintResult result;
    auto report = LoadCard(empNo, pictures, result.Error);
    if (!report)
        return result;
    // A copy count of 0 or less in the settings still prints one copy.
    report->Copies = std::max(1, settings_.gPrintNum);
    return Print(*report, CardData(empNo), settings_.gCardPrinter,
                 QStringLiteral("badge-") + QString::fromStdString(empNo));
}

TPrintResult TBadgePrinting::PrintCards(const std::vector<TBadgeOrder>& orders) const
{
    TPrintResult result;
    // An empty batch succeeds with no files and no printer selection.
    if (orders.empty()) {
        result.Ok = true;
        return result;
    }
    const auto dataOf = [](const TBadgeOrder& order) {
        TReportData data;
        data.SetRows(QString::fromLatin1(kBadgeDataSet), {order.Row});
        return data;
    };
    // Stops at the first failing person and puts that person's number in the message. Badges
    // already printed or written stay as they are.
    const auto failed = [&](const TBadgeOrder& order, const QString& why) {
        result.Ok = false;
        result.Error =
            QStringLiteral("%1（编号 %2）").arg(why, QString::fromStdString(order.EmpNo));
        Log().Error(("print error:" + result.Error).toStdString(), kLogTag);
        return result;
    };
    // File printers without the one-file setting print each person as a separate job, giving one
    // file per person. Otherwise all badges go into one job on one printer.
    if (printers_->WritesFiles(settings_.gCardPrinter) && !settings_.gPdfOneFile) {
        QStringList files;
        for (const TBadgeOrder& order : orders) {
            auto report = LoadCard(order.EmpNo, order.Pictures, result.Error);
            if (!report)
                return failed(order, result.Error);
            report->Copies = std::max(1, settings_.gPrintNum);
            // result is replaced on each round, so the file list is collected separately and put
            // back after the loop.
            result = Print(*report, dataOf(order), settings_.gCardPrinter,
                           QStringLiteral("badge-") + QString::fromStdString(order.EmpNo));
            if (!result.Ok)
                return failed(order, result.Error);
            files << result.Files;
        }
        result.Files = files;
        return result;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("badges"));
    if (!printers_->Select(printer, settings_.gCardPrinter, result.Error))
        return failed(orders.front(), result.Error);
    // Each person's report is added to the single job, which is finished after the last one. A
    // failing Finish is reported against the last person.
    TReportPrintJob job(printer);
    for (const TBadgeOrder& order : orders) {
        auto report = LoadCard(order.EmpNo, order.Pictures, result.Error);
        if (!report)
            return failed(order, result.Error);
        report->Copies = std::max(1, settings_.gPrintNum);
        if (!job.Add(*report, dataOf(order), result.Error))
            return failed(order, result.Error);
    }
    if (!job.Finish(result.Error))
        return failed(orders.back(), result.Error);
    if (printers_->WritesFiles(settings_.gCardPrinter))
        result.Files << printer.outputFileName();
    result.Ok = true;
    return result;
}

TPrintResult TBadgePrinting::PrintTicket(const std::string& empNo) const
{
    TPrintResult result;
    auto report = TReportTemplate::Load(FilePath(kTicketTemplate), result.Error);
    if (!report)
        return result;
    SetPersonQrCode(*report, empNo);
    // The ticket prints on printer index gPrintType, with no paper override, photo or background.
    return Print(*report, CardData(empNo), settings_.gPrintType,
                 QStringLiteral("ticket-") + QString::fromStdString(empNo));
}

TPrintResult TBadgePrinting::Preview(const TReportTemplate& report, const TReportData& data,
                                     QWidget* parent) const
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("frmPreview"));
    dialog.setWindowTitle(QStringLiteral("打印预览"));
    // Preview starts as a success. The render callback runs whenever the dialog asks for pages,
    // and a failed render records its error, which stays even if a later render succeeds.
    TPrintResult result{true, {}, {}};
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) {
        QString error;
        if (!RenderReport(report, data, *target, error))
            result = TPrintResult{false, error, {}};
    });
    // This call blocks until the preview closes, so result is final when returned and the lambda's
    // references to locals stay valid.
    CurrentShellUi()->ExecDialog(dialog);
    return result;
}

TPrintResult TBadgePrinting::PreviewCard(const std::string& empNo, const TBadgePictures& pictures,
                                         QWidget* parent) const
{
    TPrintResult result;
    // Preview uses the same loading as printing, so paper warnings and a missing background are
    // reported before the dialog opens.
    const auto report = LoadCard(empNo, pictures, result.Error);
    if (!report)
        return result;
    return Preview(*report, CardData(empNo), parent);
}

}  // namespace marlox
