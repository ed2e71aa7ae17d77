// One badge from template to PDF, the way the desk prints it: the template file read and
// parsed, page size and pictures set, the badge data filled, the page painted into a PDF file.
// Beside it, the same badge painted by fixed QPainter code into a PDF (no template), so the
// template's own cost shows. The goal: under 50 ms a badge, so a desk can print for every guest.
#include <QApplication>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "meetings/printing/ReportRender.h"
#include "meetings/printing/ReportTemplate.h"
#include "shell/util/PersonQrCode.h"

namespace {

using namespace marlox;

QTemporaryDir* gFolder = nullptr;

QImage Photo()
{
    QImage photo(295, 413, QImage::Format_RGB32);
    photo.fill(QColor(180, 120, 90));
    return photo;
}

TReportData BadgeData()
{
    TReportData data;
    data.SetRows("empInfo", {{{"empno", "12000340567"},
                              {"name", "张三丰"},
                              {"company", "示例科技有限公司"},
                              {"depname", "嘉宾"},
                              {"job", "总经理"},
                              {"groupno", "A-12"},
                              {"number", "17"}}});
    return data;
}

void BM_BadgeFromTemplateToPdf(benchmark::State& state)
{
    const QImage photo = Photo();
    const QImage qr = PersonQrImage("12000340567", 4);
    const TReportData data = BadgeData();
    const QString pdf = gFolder->filePath("badge.pdf");
    for (auto _ : state) {
        QString error;
        auto report = TReportTemplate::Load(
            QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintCard.fr3"), error);
        report->FindPage("Page1")->PaperWidth = 85;
        report->SetPicture("picture1", photo);
        report->SetPicture("picture2", qr);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        if (!RenderReport(*report, data, printer, error))
            state.SkipWithError(error.toStdString().c_str());
    }
    state.SetLabel("template load + fill + paint to PDF");
}

void BM_FixedBadgeToPdf(benchmark::State& state)
{
    const QImage photo = Photo();
    const QImage qr = PersonQrImage("12000340567", 4);
    const QString pdf = gFolder->filePath("fixed.pdf");
    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setFullPage(true);
        printer.setPageSize(QPageSize(QSizeF(85, 100), QPageSize::Millimeter));
        QPainter painter(&printer);
        const double scale = printer.resolution() / 96.0;
        painter.scale(scale, scale);
        QFont font("WenQuanYi Micro Hei");
        font.setPointSizeF(14 / scale);
        painter.setFont(font);
        painter.drawText(QRectF(15, 15, 291, 30), Qt::AlignCenter, "示例科技有限公司");
        painter.drawImage(QRectF(110, 56, 100, 133), photo);
        font.setPointSizeF(24 / scale);
        painter.setFont(font);
        painter.drawText(QRectF(15, 194, 291, 41), Qt::AlignCenter, "张三丰");
        painter.drawImage(QRectF(22, 268, 94, 94), qr);
        font.setPointSizeF(10 / scale);
        painter.setFont(font);
        painter.drawText(QRectF(124, 274, 185, 22), "编号：12000340567");
        painter.drawText(QRectF(124, 300, 185, 22), "座位：A-12");
        painter.drawText(QRectF(124, 326, 185, 22), "签到序号：17");
    }
    state.SetLabel("fixed QPainter code, no template");
}

BENCHMARK(BM_BadgeFromTemplateToPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedBadgeToPdf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // fonts and the PDF engine need the application
    QTemporaryDir folder;
    gFolder = &folder;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
