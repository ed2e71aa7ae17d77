// One badge from template to PDF, the way the desk prints it: the template file read and
// parsed, page size and pictures set, the badge data filled, the page painted into a PDF file.
// Beside it, the same badge painted by fixed QPainter code into a PDF (no template), so the
// template's own cost shows. And a batch of 1,000 badges (20 in the quick run that CI makes,
// MARLOX_BENCH_QUICK) into one PDF file, as the person list prints a selection on the PDF printer,
// each badge with a Code 128 of its number. The goal: under 50 ms a badge, so a desk can print
// for every guest.
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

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

/// Badges in the batch.
const int kBatch = std::getenv("MARLOX_BENCH_QUICK") != nullptr ? 20 : 1000;

void BM_BatchToOnePdf(benchmark::State& state)
{
    const QImage photo = Photo();
    QFile shipped(QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintCard.fr3"));
    shipped.open(QIODevice::ReadOnly);
    // The shipped badge with a Code 128 of the person number under the photo.
    QByteArray text = shipped.readAll();
    text.replace(
        "</TfrxMasterData>",
        R"(<TfrxBarCodeView Name="Bar1" Left="124.72" Top="340" Width="185" Height="30" BarType="bcCode128" Expression="&lt;empInfo.&quot;EmpNo&quot;&gt;"/></TfrxMasterData>)");
    const QString folder = QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates");
    const QString pdf = gFolder->filePath("batch.pdf");
    double wallMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        TReportPrintJob job(printer);
        QString error;
        for (int i = 0; i < kBatch; ++i) {
            auto report = TReportTemplate::Parse(text, folder, error);
            report->SetPicture("picture1", photo);
            report->SetPicture("picture2", PersonQrImage(QString::number(12000340000 + i), 4));
            TReportData data;
            data.SetRows("empInfo", {{{"empno", QString::number(12000340000 + i)},
                                      {"name", "张三丰"},
                                      {"company", "示例科技有限公司"},
                                      {"groupno", "A-12"}}});
            if (!job.Add(*report, data, error))
                state.SkipWithError(error.toStdString().c_str());
        }
        if (!job.Finish(error))
            state.SkipWithError(error.toStdString().c_str());
        wallMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    // Wall time a badge: what an operator waits for.
    state.counters["ms_per_badge"] = wallMs / (static_cast<double>(kBatch) * state.iterations());
    state.SetLabel(QStringLiteral("%1 badges into one PDF file").arg(kBatch).toStdString());
}

BENCHMARK(BM_BadgeFromTemplateToPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedBadgeToPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchToOnePdf)->Unit(benchmark::kMillisecond)->Iterations(1);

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
