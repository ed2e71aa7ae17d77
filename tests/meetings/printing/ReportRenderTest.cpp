// The template renderer: reading the template subset (and refusing what is not a template),
// filling data fields, laying master bands out over pages, and the printed PDF itself: its page
// size, its text, and the photo and QR code in their boxes on the rasterised page.
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>

#include "meetings/printing/ReportRender.h"
#include "meetings/printing/ReportTemplate.h"
#include "shell/util/PersonQrCode.h"
#include "tests/meetings/support/PdfPrinters.h"

using namespace marlox;

namespace {

/// A small template: a title, a master band over "empInfo" with a memo, a picture and a QR code,
/// an object of a class the renderer does not know, and a page footer with the page number.
QByteArray SmallTemplate(const char* band = R"(StartNewPage="False")")
{
    return QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" PrintOptions.Copies="1">
  <TfrxReportPage Name="Page1" PaperWidth="50" PaperHeight="60">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="Title" Width="100" Height="20" Text="Title"/></TfrxReportTitle>
    <TfrxMasterData Name="M" Height="60" DataSet="empInfo" )") +
           band + R"(>
      <TfrxMemoView Name="Memo1" Width="180" Height="20" Font.Height="-13" Text="N=[empInfo.&#34;Name&#34;]"/>
      <TfrxChartView Name="Chart1" Width="10" Height="10"/>
    </TfrxMasterData>
    <TfrxPageFooter Name="F" Height="20"><TfrxMemoView Name="Foot" Width="100" Height="20" Text="[Page#]/[TotalPages#]"/></TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>)";
}

TReportData Rows(std::initializer_list<QString> names)
{
    std::vector<TReportData::TRow> rows;
    for (const QString& name : names)
        rows.push_back({{"name", name}, {"empno", "E-" + name}, {"company", "Marlox"}});
    TReportData data;
    data.SetRows("empInfo", std::move(rows));
    return data;
}

}  // namespace

class ReportRenderTest : public QObject {
    Q_OBJECT
private slots:
    void refusesWhatIsNotATemplate_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("not xml") << QByteArray("PK\x03\x04 binary") << "不是报表模板";
        QTest::newRow("other root") << QByteArray("<html><body/></html>") << "根元素是 html";
        QTest::newRow("cut off") << QByteArray("<TfrxReport><TfrxReportPage Name=\"Page1\">")
                                 << "格式错误";
        QTest::newRow("no page") << QByteArray(
                                        "<TfrxReport><TfrxDataPage Name=\"Data\"/></TfrxReport>")
                                 << "没有报表页";
    }
    void refusesWhatIsNotATemplate()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QString error;
        QVERIFY(!TReportTemplate::Parse(text, {}, error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    void missingFileNamesTheFile()
    {
        QString error;
        QVERIFY(!TReportTemplate::Load("/nonexistent/PrintCard.fr3", error));
        QVERIFY2(error.contains("找不到模板文件") && error.contains("/nonexistent/PrintCard.fr3"),
                 qPrintable(error));
    }

    void readsTheSubsetAndSkipsTheRest()
    {
        QString error;
        auto report = TReportTemplate::Parse(SmallTemplate(), {}, error);
        QVERIFY2(report, qPrintable(error));
        QCOMPARE(report->Pages.size(), std::size_t{1});
        const TReportPage& page = report->Pages[0];
        QCOMPARE(page.PaperWidth, 50.0);
        QCOMPARE(page.Bands.size(), std::size_t{3});
        QCOMPARE(page.Bands[1].Objects.size(), std::size_t{1});  // the chart is left out
        QCOMPARE(report->Skipped.size(), qsizetype{1});
        QVERIFY(report->Skipped[0].contains("TfrxChartView"));
        // Names are found without regard to case; a memo is no picture.
        QVERIFY(report->FindPage("PAGE1"));
        QVERIFY(report->FindObject("memo1"));
        QVERIFY(!report->SetPicture("Memo1", QImage(1, 1, QImage::Format_RGB32)));
        QCOMPARE(report->FindObject("Memo1")->Font.pointSizeF(), 13 * 72.0 / 96);
    }

    void fillsFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quoted field") << R"(姓名：[empInfo."Name"])"
                                      << "姓名：Bob";
        QTest::newRow("bare field, other case") << "[EMPINFO.name]"
                                                << "Bob";
        QTest::newRow("unknown field") << R"([empInfo."Nope"]!)"
                                       << "!";
        QTest::newRow("unknown data set") << R"([other."Name"])"
                                          << "";
        QTest::newRow("pages") << "[Page#]/[TotalPages#]"
                               << "2/3";
        QTest::newRow("no brackets") << "plain [ text"
                                     << "plain [ text";
    }
    void fillsFields()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const TReportData data = Rows({"Ann", "Bob"});
        QCOMPARE(FillText(text, data, TFillPlace{2, 3, "empinfo", 1}), expected);
    }

    void laysBandsOutOverPages_data()
    {
        QTest::addColumn<QByteArray>("band");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("pages");
        // 60 mm = 226.8 units; title 20 and footer 20 leave room for three 60-unit bands on the
        // first page and three on the next.
        QTest::newRow("one row") << QByteArray(R"(StartNewPage="False")") << 1 << 1;
        QTest::newRow("four rows flow on") << QByteArray(R"(StartNewPage="False")") << 4 << 2;
        QTest::newRow("a page each") << QByteArray(R"(StartNewPage="True")") << 3 << 3;
        QTest::newRow("no rows") << QByteArray(R"(StartNewPage="True")") << 0 << 1;
    }
    void laysBandsOutOverPages()
    {
        QFETCH(QByteArray, band);
        QFETCH(int, rows);
        QFETCH(int, pages);
        QString error;
        auto report = TReportTemplate::Parse(SmallTemplate(band.constData()), {}, error);
        QVERIFY2(report, qPrintable(error));
        TReportData data;
        data.SetRows("empInfo", std::vector<TReportData::TRow>(static_cast<std::size_t>(rows)));
        const auto laid = LayOut(*report, data);
        QCOMPARE(static_cast<int>(laid.size()), pages);
        // The title is on the first page only, the footer on every page, at its foot.
        for (std::size_t i = 0; i < laid.size(); ++i) {
            const auto& b = laid[i].Bands;
            QCOMPARE(b.front().Band->Kind == TBandKind::ReportTitle, i == 0);
            QCOMPARE(b.back().Band->Kind, TBandKind::PageFooter);
            QVERIFY(qAbs(b.back().Top - (60 * 96 / 25.4 - 20)) < 0.01);
        }
    }

    void printsTheBadgeToPdf()
    {
        QTemporaryDir dir;
        QString error;
        auto report = TReportTemplate::Load(
            QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintCard.fr3"), error);
        QVERIFY2(report, qPrintable(error));
        QVERIFY(report->Skipped.isEmpty());
        QImage photo(300, 400, QImage::Format_RGB32);
        photo.fill(QColor(220, 30, 30));
        const QImage qr = PersonQrImage("E0042", 4);
        QVERIFY(report->SetPicture("picture1", photo));
        QVERIFY(report->SetPicture("picture2", qr));
        report->Copies = 2;
        TReportData data;
        data.SetRows("empInfo", {{{"empno", "E0042"},
                                  {"name", "张三丰"},
                                  {"company", "示例科技有限公司"},
                                  {"number", "17"},
                                  {"groupno", "A-12"}}});
        const QString pdf = dir.filePath("card.pdf");
        test::PdfPrinters printers({pdf});
        QPrinter printer(QPrinter::HighResolution);
        QVERIFY(printers.Select(printer, 0, error));
        QVERIFY2(RenderReport(*report, data, printer, error), qPrintable(error));

        QCOMPARE(test::PdfPages(pdf), 2);  // the copies
        const QSizeF size = test::PdfPageSizeMm(pdf);
        QVERIFY2(qAbs(size.width() - 85) < 0.5 && qAbs(size.height() - 100) < 0.5,
                 qPrintable(QString("%1 x %2").arg(size.width()).arg(size.height())));
        const QString text = test::PdfText(pdf);
        for (const char* expected : {"张三丰", "示例科技有限公司", "编号：E0042", "座位：A-12"})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(text));
        // "Number" is the person number from the badge window and a stale ordinal at sign-in:
        // the badge never shows it as a sign-in ordinal.
        QVERIFY2(!text.contains(QStringLiteral("签到序号")), qPrintable(text));

        // At 96 dpi one pixel is one template unit: the photo box (110.6, 56.69, 100 x 133) is
        // red, the QR box (22.68, 263, 86.9 x 86.9) holds a code that reads, the rest is light.
        const QImage page = test::PdfPageImage(pdf, 1, 96);
        QVERIFY(!page.isNull());
        QVERIFY(test::ShareOf(page, QRect(125, 75, 70, 95), QColor(220, 30, 30)) > 0.95);
        const QImage qrBox = test::PdfPageImage(pdf, 1, 288).copy(QRect(50, 770, 300, 300));
        QCOMPARE(test::QrTexts(qrBox, dir.filePath("qr.png")), QStringList{"E0042"});
        QVERIFY(test::ShareOf(page, QRect(40, 20, 20, 15), Qt::white) > 0.9);
    }

    // On the shipped badge over the shipped background ("card.jpg": a blue band of 6 mm along
    // the foot), the QR code and its quiet zone stay above the band: the band is whole under it.
    void theBadgesQrCodeLeavesTheFootBandWhole()
    {
        QTemporaryDir dir;
        QString error;
        auto report = TReportTemplate::Load(
            QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintCard.fr3"), error);
        QVERIFY2(report, qPrintable(error));
        const QColor band(0x12, 0x3a, 0x7a);
        QImage background(850, 1000, QImage::Format_RGB32);  // 10 pixels a millimetre
        background.fill(Qt::white);
        QPainter(&background).fillRect(QRect(0, 940, 850, 60), band);
        QVERIFY(report->SetPicture("picture3", background));
        QVERIFY(report->SetPicture("picture2", PersonQrImage("E0043", 4)));
        TReportData data;
        data.SetRows("empInfo", {{{"empno", "E0043"}, {"name", "王五"}}});
        const QString pdf = dir.filePath("card.pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        QVERIFY2(RenderReport(*report, data, printer, error), qPrintable(error));
        // At 96 dpi the band spans y 355.3 to 378 (the frame runs at 372) under the QR column.
        const QImage page = test::PdfPageImage(pdf, 1, 96);
        QVERIFY(test::ShareOf(page, QRect(20, 357, 100, 13), band) > 0.95);
        QCOMPARE(test::QrTexts(test::PdfPageImage(pdf, 1, 288).copy(QRect(50, 770, 300, 300)),
                               dir.filePath("qr.png")),
                 QStringList{"E0043"});
    }

    void drawsQrCodesOfAnExpression()
    {
        QTemporaryDir dir;
        QString error;
        auto report = TReportTemplate::Load(
            QStringLiteral(MARLOX_SOURCE_DIR "/meetings/printing/templates/PrintTicket.fr3"),
            error);
        QVERIFY2(report, qPrintable(error));
        TReportData data;
        data.SetRows("empInfo", {{{"empno", "T-77"}, {"name", "李四"}}});
        const QString pdf = dir.filePath("ticket.pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        QVERIFY2(RenderReport(*report, data, printer, error), qPrintable(error));
        QCOMPARE(test::PdfPages(pdf), 1);
        const QSizeF size = test::PdfPageSizeMm(pdf);
        QVERIFY(qAbs(size.width() - 80) < 0.5 && qAbs(size.height() - 110) < 0.5);
        QVERIFY(test::PdfText(pdf).contains("李四"));
        QCOMPARE(test::QrTexts(test::PdfPageImage(pdf, 1, 200), dir.filePath("qr.png")),
                 QStringList{"T-77"});
    }
};

QTEST_MAIN(ReportRenderTest)
#include "ReportRenderTest.moc"
