// The template renderer: reading the template subset (and refusing what is not a template),
// filling data fields and expressions, laying master, group and child bands out over pages, and
// the printed PDF itself: its page size, its text, the photo, QR code, barcodes and embedded
// pictures in their boxes on the rasterised page, and the fonts templates name.
#include <QBuffer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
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

/// A template with a script, styles, variables, and texts and a band with attributes the
/// renderer does not draw (two of the texts share some), beside ones that change nothing.
const char* const kUndrawnTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ReportOptions.Name="x" ScriptLanguage="PascalScript" ScriptText.Text="procedure Memo1OnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.">
  <Styles Name="Styles1"><item Name="Title" Font.Height="-16"/></Styles>
  <Variables><item Name="Venue"/></Variables>
  <TfrxReportPage Name="Page1" PaperWidth="50" PaperHeight="60" PaperSize="256">
    <TfrxMasterData Name="M" Width="189" Height="60" DataSet="empInfo" Stretched="True" KeepTogether="True">
      <TfrxMemoView Name="Memo1" Width="180" Height="20" ParentFont="False" Font.Charset="1" AllowVectorExport="True" Rotation="90" AutoWidth="True" StretchMode="smMaxHeight" ShiftMode="smWhenOverlapped" OnBeforePrint="Memo1OnBeforePrint" Style="Title" DisplayFormat.FormatStr="%2.2f" DisplayFormat.Kind="fkNumeric" Text="[empInfo.&#34;Name&#34;]"/>
      <TfrxMemoView Name="Memo2" Width="180" Height="20" Rotation="180" AutoWidth="False" StretchMode="smDontStretch" Text="x"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

/// A BMP file of 2 x 2 red pixels stored as a template stores a picture: the class name
/// "TBitmap" as a short string, the file's length (70) and the file.
const char* const kBitmapPropData =
    "0754426974 6D6170 46000000"
    "424D 46000000 00000000 36000000"  // file header
    "28000000 02000000 02000000 0100 1800 00000000 10000000 130B0000 130B0000 00000000 00000000"
    "0000FF 0000FF 0000 0000FF 0000FF 0000";  // two rows, padded

/// A template with every kind of object the badge may carry besides texts: a Code 128 of the
/// person number, a fixed EAN-13, a DataMatrix, a picture stored inside the template and a date
/// formatted by a function.
const char* const kCodesTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="80" PaperHeight="80">
    <TfrxMasterData Name="M" Height="300" DataSet="empInfo">
      <TfrxBarCodeView Name="Bar1" Left="10" Top="10" Width="280" Height="70" BarType="bcCode128" Expression="&lt;empInfo.&quot;EmpNo&quot;&gt;"/>
      <TfrxBarCodeView Name="Bar2" Left="10" Top="90" Width="200" Height="70" BarType="bcCodeEAN13" Text="6901234567892"/>
      <TfrxBarcode2DView Name="Dm" Left="220" Top="90" Width="70" Height="70" BarType="bcCodeDataMatrix" DataSetName="empInfo" DataField="Name"/>
      <TfrxPictureView Name="Logo" Left="220" Top="180" Width="70" Height="50" KeepAspectRatio="False" Picture.PropData="%1"/>
      <TfrxMemoView Name="Born" Left="10" Top="180" Width="200" Height="24" Font.Name="宋体" Font.Height="-16" WordWrap="False" Text="[FormatDateTime('yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;', &lt;empInfo.&quot;birthday&quot;&gt;)]"/>
      <TfrxMemoView Name="Seat" Left="10" Top="240" Width="290" Height="24" Font.Name="宋体" Font.Height="-16" WordWrap="False" Text="座位：[empInfo.&quot;GroupNo&quot;] 编号：[empInfo.&quot;EmpNo&quot;]"/>
      <TfrxMemoView Name="Rare" Left="10" Top="270" Width="200" Height="24" Font.Name="黑体" Font.Height="-16" Text="[empInfo.&quot;Name&quot;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

/// Prints `text` (a template) with one row to a PDF file; empty when it fails.
QString PrintOne(const QByteArray& text, const TReportData& data, const QString& pdf)
{
    QString error;
    auto report = TReportTemplate::Parse(text, {}, error);
    if (!report) {
        qWarning() << error;
        return {};
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    if (!RenderReport(*report, data, printer, error)) {
        qWarning() << error;
        return {};
    }
    return pdf;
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

    // Everything the renderer does not draw is listed, each element class and attribute once,
    // however often the template uses it; what changes nothing on paper is not.
    void listsEveryElementAndAttributeItDoesNotDraw()
    {
        const QByteArray text = kUndrawnTemplate;
        QString error;
        auto report = TReportTemplate::Parse(text, {}, error);
        QVERIFY2(report, qPrintable(error));
        const QStringList& skipped = report->Skipped;
        const auto listed = [&skipped](const QString& what) { return skipped.filter(what).size(); };
        for (const char* what :
             {"ScriptText", "Styles", "Variables", "Rotation of TfrxMemoView",
              "AutoWidth of TfrxMemoView", "StretchMode of TfrxMemoView",
              "ShiftMode of TfrxMemoView", "OnBeforePrint of TfrxMemoView", "Style of TfrxMemoView",
              "DisplayFormat.FormatStr", "DisplayFormat.Kind", "Stretched of TfrxMasterData",
              "KeepTogether of TfrxMasterData"})
            QVERIFY2(listed(what) == 1, qPrintable(what + (": " + skipped.join(" | "))));
        QCOMPARE(skipped.size(), qsizetype{13});
        // Drawn or harmless: the text, the character set, a band's width, the paper size number.
        QCOMPARE(report->FindObject("Memo1")->Text, QStringLiteral("[empInfo.\"Name\"]"));
    }

    // A template larger than the cap is refused before it is parsed, from a file or from bytes.
    void refusesAnOversizedTemplate()
    {
        QByteArray text = "<TfrxReport><TfrxReportPage Name='Page1'><TfrxMemoView Name='M' Text='";
        text += QByteArray(kMaxTemplateBytes, 'x');
        text += "'/></TfrxReportPage></TfrxReport>";
        QString error;
        QVERIFY(!TReportTemplate::Parse(text, {}, error));
        QVERIFY2(error.contains("太大"), qPrintable(error));
        QTemporaryDir dir;
        const QString file = dir.filePath("PrintCard.fr3");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        error.clear();
        QVERIFY(!TReportTemplate::Load(file, error));
        QVERIFY2(error.contains("太大") && error.contains(file), qPrintable(error));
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

    // Barcodes through zint read back from the printed page; the picture stored in the template
    // fills its box; FormatDateTime prints the birthday.
    void drawsCodesPicturesAndFormattedDates()
    {
        QTemporaryDir dir;
        TReportData data;
        data.SetRows("empInfo", {{{"empno", "E-0042"},
                                  {"name", "Zhang San"},
                                  {"birthday", "1990-05-01"},
                                  {"groupno", "A-12"}}});
        const QString pdf =
            PrintOne(QString::fromUtf8(kCodesTemplate).arg(kBitmapPropData).toUtf8(), data,
                     dir.filePath("codes.pdf"));
        QVERIFY(!pdf.isEmpty());
        QVERIFY2(test::PdfText(pdf).contains("1990年5月1日"), qPrintable(test::PdfText(pdf)));

        // 300 dpi: a template unit is 3.125 pixels.
        const QImage page = test::PdfPageImage(pdf, 1, 300);
        QStringList bars =
            test::QrTexts(page.copy(QRect(0, 0, 940, 520)), dir.filePath("bars.png"));
        bars.sort();
        QCOMPARE(bars, (QStringList{"6901234567892", "E-0042"}));
        QCOMPARE(
            test::DataMatrixTexts(page.copy(QRect(660, 260, 270, 260)), dir.filePath("dm.png")),
            QStringList{"Zhang San"});
        // The 2 x 2 red bitmap stretched over the box (220, 180, 70 x 50), at 96 dpi.
        const QImage low = test::PdfPageImage(pdf, 1, 96);
        QVERIFY(test::ShareOf(low, QRect(225, 185, 60, 40), QColor(255, 0, 0)) > 0.95);
    }

    void readsEmbeddedPictures_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QSize>("size");
        const auto hexOf = [](const char* className, const char* format, bool length) {
            QImage image(3, 5, QImage::Format_RGB32);
            image.fill(Qt::blue);
            QByteArray file;
            QBuffer buffer(&file);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, format);
            QByteArray bytes(1, static_cast<char>(qstrlen(className)));
            bytes += className;
            if (length) {
                const auto n = static_cast<quint32>(file.size());
                for (int i = 0; i < 4; ++i)
                    bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
            }
            return QString::fromLatin1((bytes + file).toHex().toUpper());
        };
        QTest::newRow("bitmap, written down") << QString(kBitmapPropData) << QSize(2, 2);
        QTest::newRow("png after its class name")
            << hexOf("TPngImage", "PNG", false) << QSize(3, 5);
        QTest::newRow("jpeg with its length") << hexOf("TJPEGImage", "JPEG", true) << QSize(3, 5);
        QTest::newRow("no picture inside") << QString("0754426974 6D6170 00000000") << QSize();
        QTest::newRow("not hexadecimal") << QString("424D4G") << QSize();
    }
    void readsEmbeddedPictures()
    {
        QFETCH(QString, hex);
        QFETCH(QSize, size);
        const QImage image = ReadPictureData(hex);
        QCOMPARE(image.size(), size.isValid() ? size : QSize(0, 0));
    }

    void fillsExpressions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("date of a field")
            << R"([FormatDateTime('yyyy"年"m"月"d"日"', <empInfo."birthday">)])"
            << "1990年5月1日";
        QTest::newRow("mm after hh is minutes") << "[FormatDateTime('yy/mm/dd hh:mm', Now)]"
                                                << "26-12-13 08:05";
        QTest::newRow("names and long date") << "[FormatDateTime('dddd ddddd', Date)]"
                                             << "星期日 2026-12-13";
        QTest::newRow("twelve hours") << "[FormatDateTime('h:nn am/pm', Now)]"
                                      << "8:05 AM";
        QTest::newRow("date of a bad field prints empty")
            << "<[FormatDateTime('yyyy', <empInfo.\"Name\">)]>"
            << "<>";
        QTest::newRow("grouped number") << "[FormatFloat('#,##0.00', 1234567.5)]"
                                        << "1,234,567.50";
        QTest::newRow("optional decimals") << "[FormatFloat('0.##', 2.5)]"
                                           << "2.5";
        QTest::newRow("percent with text") << "[FormatFloat('占0%', 0.25)]"
                                           << "占25%";
        QTest::newRow("joined with +") << R"([empInfo."Name" + '先生'])"
                                       << "Bob先生";
        QTest::newRow("quote in a text") << "[UpperCase('it''s')]"
                                         << "IT'S";
        QTest::newRow("copy") << R"([Copy(<empInfo."EmpNo">, 3, 10)])"
                              << "Bob";
        QTest::newRow("copy past any length")
            << "[Copy('abc', 99999999999999999999999, 1)]|[Copy('abc', 2, 99999999999999999999999)]"
            << "|bc";
        QTest::newRow("date alone") << "[Date] [DateToStr(Now)] [Line#]"
                                    << "2026-12-13 2026-12-13 2";
        QTest::newRow("unknown function") << "[Nope(1)]|[FormatFloat('0')]"
                                          << "|";
    }
    void fillsExpressions()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TReportData data;
        data.SetRows(
            "empInfo",
            {{{"name", "Ann"}}, {{"name", "Bob"}, {"empno", "E-Bob"}, {"birthday", "1990-05-01"}}});
        TFillPlace place{1, 1, "empinfo", 1};
        place.Now = QDateTime(QDate(2026, 12, 13), QTime(8, 5, 9));
        QCOMPARE(FillText(text, data, place), expected);
    }

    // Group headers start each run of rows with one value of their condition and group footers
    // end it, inside out; a child band follows its band every time.
    void laysGroupsAndChildrenOut()
    {
        const QByteArray text = R"(<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="80" PaperHeight="200">
    <TfrxGroupFooter Name="GF" Top="300" Height="20"><TfrxMemoView Name="F" Width="200" Height="20" Text="小计 [empInfo.&quot;DepName&quot;]"/></TfrxGroupFooter>
    <TfrxMasterData Name="M" Top="200" Height="20" DataSet="empInfo" Child="C"><TfrxMemoView Name="N" Width="200" Height="20" Text="[empInfo.&quot;Name&quot;]"/></TfrxMasterData>
    <TfrxChild Name="C" Top="250" Height="20"><TfrxMemoView Name="CN" Width="200" Height="20" Text="下 [empInfo.&quot;Name&quot;]"/></TfrxChild>
    <TfrxGroupHeader Name="GH" Top="100" Height="20" Condition="empInfo.&quot;DepName&quot;"><TfrxMemoView Name="H" Width="200" Height="20" Text="组 [empInfo.&quot;DepName&quot;]"/></TfrxGroupHeader>
  </TfrxReportPage>
</TfrxReport>)";
        QString error;
        auto report = TReportTemplate::Parse(text, {}, error);
        QVERIFY2(report && report->Skipped.isEmpty(), qPrintable(error));
        TReportData data;
        data.SetRows("empInfo", {{{"name", "甲"}, {"depname", "嘉宾"}},
                                 {{"name", "乙"}, {"depname", "嘉宾"}},
                                 {{"name", "丙"}, {"depname", "员工"}}});
        const auto pages = LayOut(*report, data);
        QCOMPARE(pages.size(), std::size_t{1});
        QStringList order;
        double y = 0;
        for (const TLaidBand& b : pages[0].Bands) {
            order << QStringLiteral("%1%2").arg(b.Band->Name).arg(b.Row);
            QCOMPARE(b.Top, y);  // one after the other
            y += b.Band->Height;
        }
        QCOMPARE(order.join(' '), QStringLiteral("GH0 M0 C0 M1 C1 GF1 GH2 M2 C2 GF2"));

        QTemporaryDir dir;
        const QString pdf = dir.filePath("groups.pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        QVERIFY2(RenderReport(*report, data, printer, error), qPrintable(error));
        const QString printed = test::PdfText(pdf).remove(QRegularExpression("\\s"));
        QCOMPARE(printed, QStringLiteral("组嘉宾甲下甲乙下乙小计嘉宾组员工丙下丙小计员工"));
    }

    // A template naming 宋体 measures as AR PL UMing does, so its lines keep their frames; a
    // name with a character outside the basic plane prints it with the Extension B fallback.
    void printsWindowsFontsAtTheirWidth()
    {
        QTemporaryDir dir;
        TReportData data;
        data.SetRows("empInfo",
                     {{{"empno", "12000340567"}, {"name", "吉\U00020BB7"}, {"groupno", "A-12"}}});
        const QString pdf = PrintOne(QString::fromUtf8(kCodesTemplate).arg("").toUtf8(), data,
                                     dir.filePath("fonts.pdf"));
        QVERIFY(!pdf.isEmpty());
        double left = 1e9;
        double right = 0;
        for (const test::PdfWord& w : test::PdfWords(pdf))
            if (w.Text.startsWith("座位") || w.Text.startsWith("编号")) {
                left = std::min(left, w.Box.left());
                right = std::max(right, w.Box.right());
            }
        QFont uming("AR PL UMing CN");
        uming.setPixelSize(16);
        const double expected =
            QFontMetricsF(uming).horizontalAdvance("座位：A-12 编号：12000340567") * 72 / 96;
        QVERIFY2(right > left && qAbs((right - left) - expected) < expected * 0.1,
                 qPrintable(
                     QString("printed %1 pt, AR PL UMing %2 pt").arg(right - left).arg(expected)));
        const QString fonts = test::PdfFonts(pdf);
        QVERIFY2(fonts.contains("UMing") && !fonts.contains("DejaVu"), qPrintable(fonts));
        QVERIFY2(fonts.contains("HanaMin"), qPrintable(fonts));
        // Only 𠮷 needs the fallback; its glyph stands right of 吉 (the PDF writer gives no text
        // for characters outside the basic plane, so the page's pixels show it).
        // At 288 dpi (3 pixels a unit) 吉 stands over x 12..28, 𠮷 over 28..44, nothing after.
        const QImage page = test::PdfPageImage(pdf, 1, 288);
        const auto ink = [&page](int left) {
            return 1 - test::ShareOf(page, QRect(left * 3, 271 * 3, 15 * 3, 16 * 3), Qt::white);
        };
        QVERIFY2(ink(29) > 0.5 * ink(12) && ink(12) > 0.05,
                 qPrintable(QString("吉 %1, 𠮷 %2").arg(ink(12)).arg(ink(29))));
        QCOMPARE(ink(46), 0.0);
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
