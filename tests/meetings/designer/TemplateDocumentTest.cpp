// The designer's template document: every template of the repository and one with every object
// kind come back from a load and a save as the same XML (elements, attributes, texts, comments,
// instructions, whatever the designer does not know); boxes are written relative to their band
// with the file's other attributes in place; new objects carry the attributes their class uses
// and the renderer reads them back; names stay unique; what is no template is refused.
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include "meetings/designer/TemplateDocument.h"
#include "meetings/printing/ReportTemplate.h"

using namespace marlox;

namespace {

/// A template with every kind of object and band the badges use, and things the designer does
/// not know: a picture stored in the file, a rich-text object, formats under a memo, a script,
/// a comment, a processing instruction, line breaks and entities inside attributes.
const char* const kEveryKind = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<!-- written by hand: every object kind -->
<TfrxReport Version="6.0" DotMatrixReport="False" ScriptLanguage="PascalScript" PrintOptions.Copies="1" ScriptText.Text="begin&#13;&#10;end.">
  <Datasets>
    <item DataSet="empInfo" DataSetName="empInfo"/>
  </Datasets>
  <Variables/>
  <TfrxDataPage Name="Data" Height="1000" Left="0" Top="0" Width="1000"/>
  <TfrxReportPage Name="Page1" PaperWidth="90" PaperHeight="130" PaperSize="256" LeftMargin="5" TopMargin="5" RightMargin="5" BottomMargin="5" MirrorMode="[]">
    <TfrxPictureView Name="Picture3" Left="0" Top="0" Width="302.36" Height="453.54" HightQuality="False" Picture.PropData="0A54504E474F626A65637400"/>
    <TfrxReportTitle Name="ReportTitle1" FillType="ftBrush" Height="30" Left="0" Top="16" Width="302.36">
      <TfrxSysMemoView Name="SysMemo1" Left="0" Top="0" Width="200" Height="20" Memo.UTF8W="[DATE]" Font.Charset="134" Font.Name="宋体" Font.Height="-13" Font.Style="fsBold, fsItalic"/>
    </TfrxReportTitle>
    <TfrxGroupHeader Name="GroupHeader1" Height="25" Top="70" Width="302.36" Condition="empInfo.&#34;DepName&#34;">
      <TfrxMemoView Name="MemoDep" Left="0" Top="2" Width="200" Height="20" DataField="DepName" DataSet="empInfo" DataSetName="empInfo" Text="[empInfo.&#34;DepName&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MasterData1" Height="300" Top="120" Width="302.36" DataSet="empInfo" DataSetName="empInfo" RowCount="0">
      <TfrxMemoView Name="MemoName" Left="10" Top="10" Width="200" Height="30" Font.Name="黑体" Font.Height="-27" Font.Style="1" Font.Color="255" HAlign="haCenter" VAlign="vaCenter" WordWrap="False" Color="16777215" Frame.Typ="15" Frame.Width="2" Frame.Color="8421504" Text="[empInfo.&#34;Name&#34;]">
        <Formats>
          <item/>
        </Formats>
      </TfrxMemoView>
      <TfrxMemoView Name="MemoLines" Left="10" Top="45" Width="200" Height="40" Fill.BackColor="15790320" Highlight.Condition="Value &#60; 0 &amp; True" Text="座位：[empInfo.&#34;GroupNo&#34;]&#13;&#10;编号：[empInfo.&#34;EmpNo&#34;]&#9;𠮷"/>
      <TfrxPictureView Name="Picture1" Left="220" Top="10" Width="75" Height="100" FileLink="photo.jpg" Stretched="True" KeepAspectRatio="True" Center="True"/>
      <TfrxLineView Name="Line1" Left="10" Top="90" Width="280" Height="0" Color="0" Frame.Typ="4" Frame.Width="1.5" Diagonal="False"/>
      <TfrxShapeView Name="Shape1" Left="5" Top="95" Width="290" Height="60" Shape="skRoundRectangle" Curve="2" Frame.Color="8421504"/>
      <TfrxBarcode2DView Name="QrCode1" Left="10" Top="160" Width="90" Height="90" BarType="bcCodeQR" BarProperties.Encoding="qrAuto" BarProperties.QuietZone="0" BarProperties.ErrorLevels="ecL" Expression="&#60;empInfo.&#34;EmpNo&#34;&#62;" Rotation="0" ShowText="False" Text="12345678" Zoom="1"/>
      <TfrxBarcode2DView Name="DataMatrix1" Left="200" Top="160" Width="90" Height="90" BarType="bcCodeDataMatrix" DataField="IdNo" DataSetName="empInfo"/>
      <TfrxBarCodeView Name="BarCode1" Left="110" Top="170" Width="180" Height="60" BarType="bcCodeEAN13" Expression="&#60;empInfo.&#34;Mobile&#34;&#62;" Rotation="0" ShowText="True" TestLine="False" Text="1234567890128" WideBarRatio="2" Zoom="1" CalcCheckSum="True" Font.Name="Arial" Font.Height="-12"/>
      <TfrxRichView Name="Rich1" Left="10" Top="260" Width="100" Height="20" RichEdit="{\rtf1\ansi x}"/>
    </TfrxMasterData>
    <TfrxChild Name="Child1" Height="20" Top="440" Width="302.36">
      <TfrxMemoView Name="MemoChild" Left="0" Top="0" Width="100" Height="20" Text="child"/>
    </TfrxChild>
    <TfrxPageFooter Name="PageFooter1" Height="20" Top="470" Width="302.36">
      <TfrxMemoView Name="MemoPage" Left="0" Top="0" Width="100" Height="20" Text="[Page#]/[TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
  <TfrxScript><![CDATA[begin if a < b then x; end.]]></TfrxScript>
  <?marlox keep="this"?>
</TfrxReport>
)";

/// The XML as a list of its parts, read independently of the designer: elements with their
/// attributes sorted, texts that are not only white space, comments, CDATA, instructions.
QStringList Canonical(const QByteArray& text)
{
    // Reads with Qt's own stream reader and not the designer, so a fault in the designer's parser
    // cannot hide itself on both sides of the comparison.
    QXmlStreamReader xml(text);
    // Namespace processing is off, so a prefixed name is kept and compared exactly as written.
    xml.setNamespaceProcessing(false);
    QStringList parts;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            QStringList attributes;
            for (const QXmlStreamAttribute& a : xml.attributes())
                attributes << a.qualifiedName().toString() + "=" + a.value().toString();
            // Attributes are sorted and their values unescaped, so order and entity spelling do
            // not count: Text="[empInfo.&#34;Name&#34;]" in the fixture and
            // Text="[empInfo.&quot;Name&quot;]" in a saved file both give Text=[empInfo."Name"].
            attributes.sort();
            // One part per element, e.g. "<TfrxMemoView Height=20 | Left=0 | Name=MemoChild |
            // Text=child | Top=0 | Width=100", the form removeTakesTheObjectAndItsLine looks up.
            parts << "<" + xml.qualifiedName().toString() + " " + attributes.join(" | ");
            break;
        }
        case QXmlStreamReader::EndElement:
            parts << "</" + xml.qualifiedName().toString();
            break;
        // A CDATA section is told apart from plain text, so a script written back as escaped text
        // would not compare equal.
        case QXmlStreamReader::Characters:
            // Indentation and line breaks between elements are dropped, so re-indenting passes;
            // text such as a&#13;&#10;b is not white space and is kept.
            if (!xml.isWhitespace())
                parts << (xml.isCDATA() ? "cdata:" : "text:") + xml.text().toString();
            break;
        case QXmlStreamReader::Comment:
            parts << "comment:" + xml.text().toString();
            break;
        case QXmlStreamReader::ProcessingInstruction:
            // A processing instruction gives its target and data, e.g. pi:marlox keep="this" for
            // the fixture's last instruction.
            parts << "pi:" + xml.processingInstructionTarget().toString() + " " +
                         xml.processingInstructionData().toString();
            break;
        // The XML declaration arrives as the start of the document and falls here, so its encoding
        // and standalone attributes are not compared.
        default:
            break;
        }
    }
    // A parse error becomes one more part and does not end the test; loadAndSaveKeepTheXml checks
    // that the input has none, since two texts broken alike would otherwise compare equal.
    if (xml.hasError())
        parts << "error:" + xml.errorString();
    return parts;
}

// Parses kEveryKind anew for each caller, so tests that edit the document each start from the same
// file.
TTemplateDocument EveryKind()
{
    QString error;
    auto document = TTemplateDocument::Parse(kEveryKind, error);
    // A fixture that does not parse makes every test that uses it meaningless, so the whole run
    // stops.
    if (!document)
        qFatal("fixture: %s", qPrintable(error));
    return std::move(*document);
}

const TDesignObject* Find(const std::vector<TDesignObject>& objects, const QString& name)
{
    // The first object whose name matches exactly, case included; null when there is none.
    for (const TDesignObject& o : objects)
        if (o.Name == name)
            return &o;
    return nullptr;
}

/// The line of the saved text that holds the element of that name.
QString LineOf(const QByteArray& text, const QString& name)
{
    // The closing quote in the search keeps Name="Memo" from matching Name="MemoName"; the first
    // matching line wins, trimmed of its indentation, and an empty string means that no line
    // matched.
    for (const QString& line : QString::fromUtf8(text).split('\n'))
        if (line.contains("Name=\"" + name + "\""))
            return line.trimmed();
    return {};
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the rows that the slot of
// the same name reads with QFETCH.
class TemplateDocumentTest : public QObject {
    Q_OBJECT
private slots:
    void loadAndSaveKeepTheXml_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Every .fr3 file below the source tree, in any subfolder.
        QDirIterator files(MARLOX_SOURCE_DIR, {"*.fr3"}, QDir::Files, QDirIterator::Subdirectories);
        int found = 0;
        while (files.hasNext()) {
            const QString file = files.next();
            // Build output and the version-control store are skipped, so only the repository's own
            // templates become rows.
            if (file.contains("/build/") || file.contains("/.git/"))
                continue;
            QFile in(file);
            QVERIFY(in.open(QIODevice::ReadOnly));
            // The row is named by the path relative to the source folder: mid skips the folder and
            // its slash.
            QTest::newRow(qPrintable(file.mid(int(qstrlen(MARLOX_SOURCE_DIR)) + 1)))
                << in.readAll();
            ++found;
        }
        // At least two files must be found, so a source folder holding no templates cannot pass
        // with no rows.
        QVERIFY(found >= 2);
        QTest::newRow("every object kind") << QByteArray(kEveryKind);
        // A carriage return written by reference in text between the objects.
        QTest::newRow("carriage return in text")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport>\n"
                          "  <TfrxReportPage Name=\"Page1\">a&#13;&#10;b</TfrxReportPage>\n"
                          "</TfrxReport>\n");
    }
    // Goes through a real file with Load and Save, not only through Parse and Text.
    void loadAndSaveKeepTheXml()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString file = dir.filePath("t.fr3");
        {
            // Scoped so that the file is closed, and its bytes written, before Load opens it.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text);
        }
        QString error;
        auto document = TTemplateDocument::Load(file, error);
        QVERIFY2(document, qPrintable(error));
        // Saves over the file it loaded, so what is read back below is exactly what Save wrote.
        QVERIFY2(document->Save(file, error), qPrintable(error));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray written = saved.readAll();
        QCOMPARE(Canonical(written), Canonical(text));
        QVERIFY(!Canonical(text).join("").contains("error:"));
        // Saving what was saved changes nothing more.
        QCOMPARE(TTemplateDocument::Parse(written, error)->Text(), written);
    }

    // The page "Page1" with its bands in the file's order and each object in its band, its box
    // on the page, its kind.
    void readsThePageItsBandsAndObjects()
    {
        const TTemplateDocument document = EveryKind();
        // PaperWidth and PaperHeight of Page1, in millimetres: 90 by 130.
        QCOMPARE(document.PaperSize(), QSizeF(90, 130));
        // Width less LeftMargin and RightMargin: 90 - 5 - 5 = 80 mm, in the designer's units.
        QCOMPARE(document.PrintableSize().width(), 80 * kUnitsPerMm);
        QStringList bands;
        for (const TDesignBand& band : document.Bands())
            bands << band.Name + "@" + QString::number(band.Box.top());
        // Only the band elements of Page1, with their Top values; TfrxDataPage, the picture lying
        // on the page and the script are not bands.
        QCOMPARE(bands, QStringList({"ReportTitle1@16", "GroupHeader1@70", "MasterData1@120",
                                     "Child1@440", "PageFooter1@470"}));
        const auto objects = document.Objects();
        // Expected kinds in document order: MemoName is a data field although it has no DataField
        // attribute, since its text is one field; MemoLines is text because text surrounds its
        // fields; DataMatrix1 counts as a QR code; the rich-text object is Other.
        const std::pair<const char*, TDesignKind> kinds[] = {
            {"Picture3", TDesignKind::Picture},  {"SysMemo1", TDesignKind::Text},
            {"MemoDep", TDesignKind::DataField}, {"MemoName", TDesignKind::DataField},
            {"MemoLines", TDesignKind::Text},    {"Picture1", TDesignKind::Picture},
            {"Line1", TDesignKind::Line},        {"Shape1", TDesignKind::Shape},
            {"QrCode1", TDesignKind::QrCode},    {"DataMatrix1", TDesignKind::QrCode},
            {"BarCode1", TDesignKind::BarCode},  {"Rich1", TDesignKind::Other},
            {"MemoChild", TDesignKind::Text},    {"MemoPage", TDesignKind::Text}};
        // Sizes are compared first so that the loop below cannot index past kinds.
        QCOMPARE(objects.size(), std::size(kinds));
        for (std::size_t i = 0; i < objects.size(); ++i) {
            QCOMPARE(objects[i].Name, QString(kinds[i].first));
            QVERIFY2(objects[i].Kind == kinds[i].second, kinds[i].first);
        }
        // Picture3 sits on the page outside any band, so its band path is empty.
        QVERIFY(Find(objects, "Picture3")->Band.empty());
        // Boxes are given on the page: MemoName's Top=10 inside MasterData1 at 120 gives y 130;
        // MemoChild's Top=0 inside Child1 at 440 gives 440.
        QCOMPARE(Find(objects, "MemoName")->Box, QRectF(10, 130, 200, 30));
        QCOMPARE(Find(objects, "MemoChild")->Box, QRectF(0, 440, 100, 20));
    }

    // A box is stored relative to its band, two decimals, every other attribute in its place.
    void setBoxWritesTheBandRelativeNumbers()
    {
        TTemplateDocument document = EveryKind();
        // Page coordinates go in and band-relative text comes out: Top 150.5 - 120 = 30.5; 18.8976
        // rounds to 18.90 and is written 18.9, 207.874 becomes 207.87, and 30 stays 30.
        document.SetBox(*Find(document.Objects(), "MemoName"), QRectF(18.8976, 150.5, 207.874, 30));
        // A height of 0 leaves PaperHeight at 130, as the check on Page1 below shows.
        document.SetPaperSize(85, 0);
        const QByteArray text = document.Text();
        // The box attributes change in place and every other attribute keeps its order; the
        // fixture's &#34; is written as &quot;.
        QCOMPARE(LineOf(text, "MemoName"),
                 QString("<TfrxMemoView Name=\"MemoName\" Left=\"18.9\" Top=\"30.5\" "
                         "Width=\"207.87\" Height=\"30\" Font.Name=\"黑体\" Font.Height=\"-27\" "
                         "Font.Style=\"1\" Font.Color=\"255\" HAlign=\"haCenter\" "
                         "VAlign=\"vaCenter\" WordWrap=\"False\" Color=\"16777215\" "
                         "Frame.Typ=\"15\" Frame.Width=\"2\" Frame.Color=\"8421504\" "
                         "Text=\"[empInfo.&quot;Name&quot;]\">"));
        QVERIFY(LineOf(text, "Page1").contains("PaperWidth=\"85\" PaperHeight=\"130\""));
        // Line breaks inside an attribute stay characters, not white space.
        QVERIFY(LineOf(text, "MemoLines").contains("]&#13;&#10;编号："));
    }

    // A new object of each kind lands in the band, named after its class, on its own line, with
    // what the renderer reads; the 1-D barcode with the attributes of its class.
    void addsEveryKindTheRendererReads_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("drawn");  // the renderer's kind; -1: checked by its text
        // Both text kinds expect Memo1 because each row starts from a fresh EveryKind that has no
        // Memo1.
        QTest::newRow("text") << int(TDesignKind::Text) << "Memo1" << int(TReportObjectKind::Memo);
        QTest::newRow("data field")
            << int(TDesignKind::DataField) << "Memo1" << int(TReportObjectKind::Memo);
        // Picture2, since Picture1 and Picture3 are taken.
        QTest::newRow("picture") << int(TDesignKind::Picture) << "Picture2"
                                 << int(TReportObjectKind::Picture);
        // Line1, Shape1, QrCode1 and BarCode1 are in the fixture, so these kinds get 2.
        QTest::newRow("line") << int(TDesignKind::Line) << "Line2" << int(TReportObjectKind::Line);
        QTest::newRow("rounded shape")
            << int(TDesignKind::Shape) << "Shape2" << int(TReportObjectKind::Shape);
        QTest::newRow("qr code") << int(TDesignKind::QrCode) << "QrCode2"
                                 << int(TReportObjectKind::QrCode);
        // No renderer kind is compared for the barcode: its whole written line is checked instead.
        QTest::newRow("barcode") << int(TDesignKind::BarCode) << "BarCode2" << -1;
    }
    void addsEveryKindTheRendererReads()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(int, drawn);
        TTemplateDocument document = EveryKind();
        const TNodePath band = document.Bands()[2].Path;  // MasterData1 at 120
        // The point is on the page: 127.56 in the band at 120 is written as Top=7.56, which the
        // renderer checks below confirm.
        const TNodePath path =
            document.Add(TDesignKind(kind), band, QPointF(7.56, 127.56), "Company");
        const auto added = document.Object(path);
        QVERIFY(added);
        QCOMPARE(added->Name, name);
        QVERIFY(added->Band == band);
        QVERIFY(added->Kind == TDesignKind(kind));
        QCOMPARE(added->Box.topLeft(), QPointF(7.56, 127.56));
        const QByteArray text = document.Text();
        // The new element follows a line break and six spaces, one level under the band's four;
        // Class must begin with four characters equal to Tfrx for this to match.
        QVERIFY(text.contains("\n      <Tfrx" + QByteArray(added->Class.toLatin1().mid(4)) +
                              " Name=\"" + name.toLatin1() + "\""));
        QString error;
        // The renderer's own reader must accept the written text, so the attributes of the new
        // object are ones that it reads.
        auto report = TReportTemplate::Parse(text, QString(), error);
        QVERIFY2(report, qPrintable(error));
        if (drawn < 0) {
            // A new 1-D barcode carries its class's attributes with set defaults: 188.98 by 56.69,
            // Code 128, and an expression naming the given field, escaped inside the attribute.
            QCOMPARE(LineOf(text, name),
                     QString("<TfrxBarCodeView Name=\"BarCode2\" Left=\"7.56\" Top=\"7.56\" "
                             "Width=\"188.98\" Height=\"56.69\" BarType=\"bcCode128\" "
                             "Expression=\"&lt;empInfo.&quot;Company&quot;&gt;\" Rotation=\"0\" "
                             "ShowText=\"True\" Text=\"12345678\" WideBarRatio=\"2\" Zoom=\"1\" "
                             "CalcCheckSum=\"False\" Font.Name=\"Arial\" Font.Height=\"-12\" "
                             "Font.Style=\"0\" Font.Color=\"0\"/>"));
            return;
        }
        const TReportObject* read = report->FindObject(name);
        QVERIFY(read);
        QCOMPARE(int(read->Kind), drawn);
        // The renderer reads band-relative numbers, so the 127.56 placed on the page comes back as
        // 7.56.
        QCOMPARE(QPointF(read->Left, read->Top), QPointF(7.56, 7.56));
        if (TDesignKind(kind) == TDesignKind::DataField)
            QCOMPARE(read->Text, QString("[empInfo.\"Company\"]"));
        if (TDesignKind(kind) == TDesignKind::QrCode)
            QCOMPARE(read->Expression, QString("[empInfo.\"Company\"]"));
        if (TDesignKind(kind) == TDesignKind::Shape)
            QVERIFY(read->Shape == TShapeKind::RoundRectangle);
    }

    // Removing an object takes its line; the band and everything else stay.
    void removeTakesTheObjectAndItsLine()
    {
        TTemplateDocument document = EveryKind();
        // Taken before the removal, so the expected parts are the document's own, less the removed
        // element.
        const QStringList before = Canonical(document.Text());
        document.Remove(Find(document.Objects(), "MemoChild")->Path);
        const QByteArray text = document.Text();
        // The emptied band keeps a start and an end tag, the end on its own line at the band's
        // indentation.
        QVERIFY(text.contains("<TfrxChild Name=\"Child1\" Height=\"20\" Top=\"440\" "
                              "Width=\"302.36\">\n    </TfrxChild>"));
        QStringList expected = before;
        const qsizetype at = expected.indexOf(
            "<TfrxMemoView Height=20 | Left=0 | Name=MemoChild | Text=child | Top=0 | Width=100");
        QVERIFY(at > 0);
        // Two parts go: the element's start and the end the reader reports for its self-closing
        // tag; at must be above 0 because the root element comes first.
        expected.remove(at, 2);
        QCOMPARE(Canonical(text), expected);
    }

    void namesStayUnique()
    {
        const TTemplateDocument document = EveryKind();
        // No object or band is named Memo1, so the count starts at 1.
        QCOMPARE(document.UniqueName("Memo"), QString("Memo1"));
        // Names are compared ignoring case: Picture1 takes picture1, so picture2 is the first one
        // free.
        QCOMPARE(document.UniqueName("picture"), QString("picture2"));  // Picture1, Picture3 taken
        const TNodePath memoName = Find(document.Objects(), "MemoName")->Path;
        // The object at the given path is left out, so an object can keep its own name.
        QVERIFY(!document.NameTaken("MemoName", memoName));
        // Case is ignored: memoname clashes with MemoName when MemoDep is renamed.
        QVERIFY(document.NameTaken("memoname", Find(document.Objects(), "MemoDep")->Path));
        QVERIFY(document.NameTaken("masterdata1", memoName));  // bands count too
    }

    void fieldOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        // A field comes back only when the whole text, blanks aside, is one reference to empInfo,
        // quoted or bare.
        QTest::newRow("quoted") << "[empInfo.\"Name\"]"
                                << "Name";
        QTest::newRow("bare, blanks") << " [ empInfo . Job ] "
                                      << "Job";
        // Text around the reference, a second reference or a bracket with no dataset all give an
        // empty string.
        QTest::newRow("text around") << "编号：[empInfo.\"EmpNo\"]"
                                     << "";
        QTest::newRow("two fields") << "[empInfo.\"DepName\"] [empInfo.\"Job\"]"
                                    << "";
        QTest::newRow("date") << "[Date]"
                              << "";
    }
    void fieldOfText()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(FieldOfText(text), field);
    }

    void refusesWhatIsNoTemplate_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Bytes that are not XML and a file cut off inside an element both count as a format error
        // (格式错误).
        QTest::newRow("not xml") << QByteArray("PK\x03\x04 binary") << "格式错误";
        QTest::newRow("cut off") << QByteArray("<TfrxReport><TfrxReportPage Name=\"Page1\">")
                                 << "格式错误";
        // Well-formed XML with another root element is refused as no report template, and a report
        // with only a data page as having no report page.
        QTest::newRow("other root") << QByteArray("<html><body/></html>") << "不是报表模板";
        QTest::newRow("no page") << QByteArray("<TfrxReport><TfrxDataPage/></TfrxReport>")
                                 << "没有报表页";
    }
    void refusesWhatIsNoTemplate()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QString error;
        // Parse returns nothing and sets error; only the expected phrase is checked, so wording
        // around it may change.
        QVERIFY(!TTemplateDocument::Parse(text, error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // Load of a path that does not exist reports that the template file was not found; this
        // runs in every row, whatever the text.
        QVERIFY(!TTemplateDocument::Load("/nonexistent/PrintCard.fr3", error));
        QVERIFY(error.contains("找不到模板文件"));
    }
};

// Creates the application object Qt Test needs and runs every slot; the .moc include supplies the
// meta-object code for the class defined in this file.
QTEST_MAIN(TemplateDocumentTest)
#include "TemplateDocumentTest.moc"
