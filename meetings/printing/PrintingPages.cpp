#include "meetings/printing/PrintingPages.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QVariant>

#include "meetings/printing/TfrmAddPhoto.h"
#include "meetings/printing/TfrmPrintCard.h"
#include "shell/util/PersonQrCode.h"
#include "shell/util/PhotoCache.h"
#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"

namespace marlox {

namespace {

/// The print preview of a template file, filled from the badge data set; before it runs it gets
/// the file (property "templateFile", a path; the badge template when not set) and the size of
/// its page "Page1" in millimetres ("paperWidth", "paperHeight"; 0 keeps the template's size).
/// Without badge rows the fields show their names. A template that cannot be read shows the
/// reason on the page. A page larger than the paper is told once (PaperFitWarning).
class TfrmTemplatePreview : public QPrintPreviewDialog {
public:
    explicit TfrmTemplatePreview(const TBadgePrinting& printing) : printing_(printing)
    {
        setObjectName(kTemplatePreviewPage);
        setWindowTitle(QStringLiteral("打印预览"));
        connect(this, &QPrintPreviewDialog::paintRequested, this,
                [this](QPrinter* printer) { Paint(*printer); });
    }

private:
    void Paint(QPrinter& printer)
    {
        QString file = property("templateFile").toString();
        if (file.isEmpty())
            file = printing_.App().FindFile(QString::fromLatin1(kCardTemplate));
        QString error;
        if (auto report = TReportTemplate::Load(file, error)) {
            if (TReportPage* page = report->FindPage(QStringLiteral("Page1"))) {
                const double templateWidth = page->PaperWidth;
                const double templateHeight = page->PaperHeight;
                const int width = property("paperWidth").toInt();
                const int height = property("paperHeight").toInt();
                if (width > 0)
                    page->PaperWidth = width;
                if (height > 0)
                    page->PaperHeight = height;
                TellPaperFit(PaperFitWarning(file, templateWidth, templateHeight, page->PaperWidth,
                                             page->PaperHeight));
            }
            QImage background;
            if (printing_.Settings().gPrintImg &&
                background.load(printing_.App().FindFile(QStringLiteral("card.jpg"))))
                report->SetPicture(QStringLiteral("picture3"), background);
            // Without a person looked up the fields show their names, as in a designer.
            TReportData data = printing_.BadgeData();
            if (const auto* rows = data.Rows(QString::fromLatin1(kBadgeDataSet));
                !rows || rows->empty())
                data = BadgeFieldNames();
            if (RenderReport(*report, data, printer, error))
                return;
        }
        QPainter painter(&printer);
        painter.drawText(painter.viewport().adjusted(20, 20, -20, -20),
                         Qt::AlignLeft | Qt::TextWordWrap, QStringLiteral("print error:") + error);
    }

    // The preview paints again on every zoom, resize and page setup: a page that does not fit is
    // told once a window, after the paint, so no message box opens in the middle of it.
    void TellPaperFit(const QString& warning)
    {
        if (warning.isEmpty() || told_.contains(warning))
            return;
        told_ << warning;
        const TBadgePrinting* printing = &printing_;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [printing, warning] { printing->TellPaperFit(warning); },
            Qt::QueuedConnection);
    }

    const TBadgePrinting& printing_;
    QStringList told_;
};

}  // namespace

void RegisterPrintingPages(AppContext& app, const TBadgePrinting& printing)
{
    app.Pages().RegisterDialog(kPrintCardPage, [&printing]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmPrintCard>(printing);
    });
    app.Pages().RegisterDialog(kAddPhotoPage, [&printing]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmAddPhoto>(printing);
    });
    app.Pages().RegisterDialog(kTemplatePreviewPage, [&printing]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmTemplatePreview>(printing);
    });
}

TPrintResult PrintBadgeAtSignIn(const TBadgePrinting& printing, const std::string& empNo,
                                const TBadgePictures& pictures, QWidget* parent)
{
    if (printing.Settings().gAutoPrintCard)
        return printing.PrintCard(empNo, pictures);
    TfrmPrintCard window(printing, parent);
    window.EmpNo = empNo;
    window.mode = 1;
    CurrentShellUi()->ExecDialog(window);
    return TPrintResult{window.execute, {}, {}};
}

TBadgePictures ShownPictures(const QWidget& window, const std::string& empNo,
                             const std::string& shownEmpNo, const QString& gAppPath,
                             const char* photo, const char* qrCode)
{
    const auto picture = [&window](const char* name) {
        const auto* label = name ? window.findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->pixmap().toImage() : QImage();
    };
    if (shownEmpNo == empNo)
        return {picture(photo), picture(qrCode)};
    const QString person = QString::fromStdString(empNo);
    TBadgePictures pictures;
    pictures.Photo = CachedPhoto(ProgramDataPath(gAppPath), empNo);
    if (qrCode)
        pictures.QrCode = PersonQrImage(person, 4);
    return pictures;
}

bool OpenPhotoWindow(const TBadgePrinting& printing, QWidget* parent)
{
    TfrmAddPhoto window(printing, parent);
    return CurrentShellUi()->ExecDialog(window) == QDialog::Accepted;
}

}  // namespace marlox
