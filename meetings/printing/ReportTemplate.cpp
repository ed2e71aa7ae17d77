/*
 * Reads an XML report template into a TReportTemplate and answers lookups on it. TReader walks the
 * document once: the root TfrxReport, its pages, their bands and objects. It copies the attributes
 * the renderer uses and lists once, in Skipped and in the log, every element and attribute it
 * leaves out that would show on paper. ReadTemplateFile and Parse bound the input by
 * kMaxTemplateBytes before any parsing, embedded pictures are decoded from hexadecimal text, and
 * FindObject and SetPicture reach objects by name after loading.
 */
#include "meetings/printing/ReportTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <vector>

#include "meetings/printing/BarcodeDrawing.h"
#include "shell/log/LogWriter.h"

namespace marlox {

namespace {

constexpr const char* kLogTag = "PrintTemplate";

/// The "clNone" colour value of the format.
constexpr qint64 kColorNone = 0x1FFFFFFF;

// Reads one element's attributes by name, with a fallback for values that are missing or cannot be
// used.
class TAttributes {
public:
    explicit TAttributes(QXmlStreamAttributes attributes) : attributes_(std::move(attributes)) {}

    bool Has(QStringView name) const { return attributes_.hasAttribute(name.toString()); }
    QString Text(QStringView name, const QString& fallback = {}) const
    {
        const QString key = name.toString();
        return attributes_.hasAttribute(key) ? attributes_.value(key).toString() : fallback;
    }
    double Number(QStringView name, double fallback = 0) const
    {
        bool ok = false;
        // A missing or non-numeric value gives the fallback: "12.5" gives 12.5, "abc" gives the
        // fallback.
        const double value = Text(name).toDouble(&ok);
        return ok ? value : fallback;
    }
    bool Flag(QStringView name, bool fallback) const
    {
        const QString text = Text(name);
        // Missing or empty text gives the fallback; any other text is true only when it is "True"
        // in any case, so "1" reads as false.
        if (text.isEmpty())
            return fallback;
        return text.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0;
    }

private:
    QXmlStreamAttributes attributes_;  ///< a copy: the reader hands out temporaries
};

/// A colour of the format: a number 0x00BBGGRR, a negative system colour or a few names;
/// invalid for "none".
QColor ParseColor(const QString& text, const QColor& fallback)
{
    // Empty text gives the fallback; names are looked up in lower case, and a name not in the
    // table gives the fallback too.
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        static const QHash<QString, QColor> names{
            {QStringLiteral("clnone"), QColor()},        {QStringLiteral("clblack"), Qt::black},
            {QStringLiteral("clwhite"), Qt::white},      {QStringLiteral("clred"), Qt::red},
            {QStringLiteral("clblue"), Qt::blue},        {QStringLiteral("clgray"), Qt::gray},
            {QStringLiteral("clsilver"), Qt::lightGray}, {QStringLiteral("clwindow"), Qt::white},
            {QStringLiteral("clwindowtext"), Qt::black}};
        return names.value(text.toLower(), fallback);
    }
    if (value == kColorNone)
        return QColor();
    // Among negative values only the one listed maps to white; every other negative value maps to
    // black.
    if (value < 0)  // system colours: the window is white, everything else black
        return value == -16777211 ? QColor(Qt::white) : QColor(Qt::black);
    // The low byte is red: 255 gives pure red and 16711680 (0xFF0000) gives pure blue.
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

/// A set value of the format: a number, or names such as "fsBold, fsItalic".
int ParseSet(const QString& text, const QStringList& names)
{
    // A numeric text is taken as the bit set itself; otherwise each listed name sets the bit of
    // its position, so "fsBold, fsItalic" gives 3. Unknown names are ignored, and empty text gives
    // 0.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        return value;
    int bits = 0;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype index = names.indexOf(part.trimmed());
        if (index >= 0)
            bits |= 1 << index;
    }
    return bits;
}

QFont ParseFont(const TAttributes& a)
{
    // Arial when the template names no font.
    QFont font(a.Text(u"Font.Name", QStringLiteral("Arial")));
    if (a.Has(u"Font.Height")) {
        // Negative: the character height in pixels at 96 to the inch.
        const double height = std::abs(a.Number(u"Font.Height", -13));
        font.setPointSizeF(std::max(1.0, height * 72.0 / kTemplateUnitsPerInch));
    } else {
        font.setPointSizeF(std::max(1.0, a.Number(u"Font.Size", 10)));
    }
    const int style = ParseSet(a.Text(u"Font.Style"),
                               {QStringLiteral("fsBold"), QStringLiteral("fsItalic"),
                                QStringLiteral("fsUnderline"), QStringLiteral("fsStrikeOut")});
    // The bits follow the order of the name list: 1 bold, 2 italic, 4 underline, 8 strike-out.
    font.setBold((style & 1) != 0);
    font.setItalic((style & 2) != 0);
    font.setUnderline((style & 4) != 0);
    font.setStrikeOut((style & 8) != 0);
    return font;
}

/// "<ds."f">", "[ds."f"]" or a bare expression, as a bracketed expression of the text form.
QString BracketExpression(QString expression)
{
    // Examples: "<ds."f">" becomes "[ds."f"]", "[x]" stays as it is, "ds.f" becomes "[ds.f]", and
    // blank text gives an empty expression.
    expression = expression.trimmed();
    if (expression.startsWith(QLatin1Char('<')) && expression.endsWith(QLatin1Char('>')))
        expression = expression.mid(1, expression.size() - 2);
    if (expression.startsWith(QLatin1Char('[')))
        return expression;
    return expression.isEmpty() ? QString() : QLatin1Char('[') + expression + QLatin1Char(']');
}

// Builds the name sets below from Latin-1 literals.
QSet<QString> Names(std::initializer_list<const char*> names)
{
    QSet<QString> out;
    for (const char* name : names)
        out.insert(QString::fromLatin1(name));
    return out;
}

/// Attributes every element may carry that change nothing on paper: design-time aids, the
/// font's character set (the text itself says which characters it has), hints and tags.
bool Harmless(QStringView attribute)
{
    static const QSet<QString> names =
        Names({"ParentFont", "Font.Charset", "AllowVectorExport", "TagStr", "Tag", "Hint", "Cursor",
               "Restrictions", "Description", "HGuides.Text", "VGuides.Text"});
    // Whole names match exactly; the three option groups match by prefix.
    return names.contains(attribute.toString()) || attribute.startsWith(u"ReportOptions.") ||
           attribute.startsWith(u"PreviewOptions.") || attribute.startsWith(u"EngineOptions.");
}

/// Whether a value leaves the print as the renderer draws it anyway: an empty, zero or false
/// setting (a rotation of 0, AutoWidth off), the standard expression brackets, or no stretching.
/// Visible and Printable are the exception: their "False" hides the object.
bool NothingToDraw(QStringView attribute, QStringView value)
{
    // True unless the value is "False", so a hidden or non-printing object gets listed as not
    // drawn.
    if (attribute == u"Visible" || attribute == u"Printable")
        return value.compare(u"False", Qt::CaseInsensitive) != 0;
    if (attribute == u"ExpressionDelimiters")
        return value == u"[,]";
    // The bars fill the object's box: a zoom of 1 and the usual wide-bar ratio change nothing.
    if (attribute == u"Zoom")
        return value == u"1";
    if (attribute == u"WideBarRatio")
        return value == u"2";
    // These values read as unset whatever the attribute is.
    return value.isEmpty() || value == u"0" || value == u"[]" ||
           value.compare(u"False", Qt::CaseInsensitive) == 0 || value == u"smDontStretch" ||
           value == u"smDontShift";
}

/// The attributes the renderer reads, by element.
const QSet<QString>& ReadAttributes(QStringView element)
{
    // Each set is built on the first call; the box, font and data sets are shared by several
    // element sets below.
    static const QSet<QString> box =
        Names({"Name", "Left", "Top", "Width", "Height", "Frame.Typ", "Frame.Width", "Frame.Color",
               "Color", "Fill.BackColor"});
    static const QSet<QString> font =
        Names({"Font.Name", "Font.Height", "Font.Size", "Font.Style", "Font.Color"});
    static const QSet<QString> data =
        Names({"Expression", "DataField", "DataSetName", "DataSet", "Text"});
    static const QSet<QString> root =
        Names({"Version", "DotMatrixReport", "IniFile", "PrintOptions.Copies",
               "PrintOptions.Printer", "ScriptLanguage"});
    static const QSet<QString> page =
        Names({"Name", "PaperWidth", "PaperHeight", "PaperSize", "Orientation", "LeftMargin",
               "TopMargin", "RightMargin", "BottomMargin"});
    // Bands run the width of the page: their own left and width are the designer's.
    static const QSet<QString> band =
        Names({"Name", "Left", "Top", "Width", "Height", "DataSetName", "DataSet", "StartNewPage",
               "Condition", "Child"});
    // A memo bound to a field carries the field in its text as well.
    static const QSet<QString> memo = box + font +
                                      Names({"Text", "Memo.UTF8W", "Memo.UTF8", "HAlign", "VAlign",
                                             "WordWrap", "DataField", "DataSet", "DataSetName"});
    static const QSet<QString> picture =
        box + Names({"FileLink", "Stretched", "KeepAspectRatio", "Center", "Picture.PropData"});
    static const QSet<QString> shape = box + Names({"Shape"});
    static const QSet<QString> code2d = box + data + Names({"BarType"});
    static const QSet<QString> barcode =
        box + data + font + Names({"BarType", "ShowText", "Rotation"});
    static const QSet<QString> none;
    // Element names compare exactly. Any other name starting with Tfrx, which includes every band
    // class, takes the band set; an element outside that prefix reads nothing, so each of its set
    // attributes gets listed.
    if (element == u"TfrxReport")
        return root;
    if (element == u"TfrxReportPage")
        return page;
    if (element == u"TfrxMemoView" || element == u"TfrxSysMemoView")
        return memo;
    if (element == u"TfrxPictureView")
        return picture;
    if (element == u"TfrxLineView")
        return box;
    if (element == u"TfrxShapeView")
        return shape;
    if (element == u"TfrxBarcode2DView")
        return code2d;
    if (element == u"TfrxBarCodeView")
        return barcode;
    if (element.startsWith(u"Tfrx"))  // the bands the reader knows
        return band;
    return none;
}

// Pulls the template from a stream reader and fills `report` as it goes; Read is the entry point
// and runs once. Each Read and Skip method starts on an element's start tag and consumes the
// element through its end tag.
class TReader {
public:
    TReader(const QByteArray& text, QString folder, TReportTemplate& report)
        : xml_(text), folder_(std::move(folder)), report_(report)
    {}

    bool Read(QString& error)
    {
        // The first start element must be the root; an empty or malformed document fails here with
        // the parser's message.
        if (!xml_.readNextStartElement()) {
            error = QStringLiteral("模板文件不是报表模板：%1").arg(ErrorText());
            return false;
        }
        if (xml_.name() != QLatin1String("TfrxReport")) {
            error = QStringLiteral("模板文件不是报表模板：根元素是 %1").arg(xml_.name());
            return false;
        }
        const TAttributes root(xml_.attributes());
        // Attributes are checked while the reader still stands on the root's start tag, since
        // xml_.attributes() moves on with the reader. For the script check below, whitespace is
        // collapsed and spaces dropped, so "begin\n end." compares as "beginend.".
        CheckAttributes(QStringLiteral("report"));
        // A template made by the report designer carries an empty script ("begin end.").
        if (QString script = root.Text(u"ScriptText.Text").simplified().remove(QLatin1Char(' '));
            !script.isEmpty() && script.compare(u"beginend.", Qt::CaseInsensitive) != 0)
            NoteOnce(QStringLiteral("ScriptText"),
                     QStringLiteral("script (ScriptText) of the report is not run"));
        // Any number in the file is brought into the copies a print can make.
        constexpr double kMaxCopies = 1000;
        const double copies = root.Number(u"PrintOptions.Copies", 1);
        // A non-finite count gives 1; others clamp to 1..1000 and drop the fraction: "0" gives 1,
        // "3.7" gives 3, "5000" gives 1000.
        report_.Copies =
            std::isfinite(copies) ? static_cast<int>(std::clamp(copies, 1.0, kMaxCopies)) : 1;
        // Only direct children of the root are visited; each branch consumes its element whole,
        // which keeps the loop at the root's level.
        while (xml_.readNextStartElement()) {
            const QStringView name = xml_.name();
            if (name == QLatin1String("TfrxReportPage"))
                ReadPage();
            else if (name == QLatin1String("Datasets") || name == QLatin1String("TfrxDataPage"))
                xml_.skipCurrentElement();  // data binding is the program's, not the file's
            else if (name == QLatin1String("Styles"))
                SkipUnknown(QStringLiteral("report"));
            else if (name == QLatin1String("Variables"))
                SkipIfFilled(QStringLiteral("report"));
            else
                SkipUnknown(QStringLiteral("report"));
        }
        // A parse error ends the loop as if the root had closed, so it is checked afterwards; the
        // pages read before it are dropped with the report.
        if (xml_.hasError()) {
            error = QStringLiteral("模板文件格式错误：%1").arg(ErrorText());
            return false;
        }
        if (report_.Pages.empty()) {
            error = QStringLiteral("模板文件中没有报表页");
            return false;
        }
        return true;
    }

private:
    QString ErrorText() const
    {
        // The parser's message with the line where it stopped.
        return QStringLiteral("%1（第 %2 行）").arg(xml_.errorString()).arg(xml_.lineNumber());
    }

    /// Leaves out the element at the reader, listed once for its class.
    void SkipUnknown(const QString& where)
    {
        // Keyed by element class: the first skipped element of a class is listed with its name,
        // and later ones of that class are skipped without a note.
        const QString element = xml_.name().toString();
        NoteOnce(element,
                 QStringLiteral("skipped %1 \"%2\" in %3")
                     .arg(element, xml_.attributes().value(QStringLiteral("Name")), where));
        xml_.skipCurrentElement();
    }

    /// Leaves out the element at the reader; listed only when it holds anything.
    void SkipIfFilled(const QString& where)
    {
        const QString element = xml_.name().toString();
        bool filled = false;
        // Children are consumed one at a time; the loop ends on the element's own end tag, so the
        // element is left behind whole either way.
        while (xml_.readNextStartElement()) {
            filled = true;
            xml_.skipCurrentElement();
        }
        if (filled)
            NoteOnce(element, QStringLiteral("skipped %1 in %2").arg(element, where));
    }

    /// Lists each attribute of the element at the reader that the renderer does not draw, once
    /// per element class and attribute.
    void CheckAttributes(const QString& where)
    {
        // Must run on the element's start tag, before any of its children are read.
        const QString element = xml_.name().toString();
        const QSet<QString>& read = ReadAttributes(element);
        for (const QXmlStreamAttribute& attribute : xml_.attributes()) {
            const QStringView name = attribute.qualifiedName();
            // ScriptText.Text is judged in Read itself. Keying by element and attribute lists,
            // say, the Rotation of a memo once, however many memos set it.
            if (read.contains(name.toString()) || Harmless(name) || name == u"ScriptText.Text" ||
                NothingToDraw(name, attribute.value()))
                continue;
            NoteOnce(element + QLatin1Char('.') + name.toString(),
                     QStringLiteral("%1 of %2 \"%3\" in %4 is not drawn")
                         .arg(name.toString(), element,
                              xml_.attributes().value(QStringLiteral("Name")), where));
        }
    }

    void ReadPage()
    {
        // The page's attributes are checked against the page set, with "report" as the place
        // named.
        CheckAttributes(QStringLiteral("report"));
        const TAttributes a(xml_.attributes());
        TReportPage page;
        page.Name = a.Text(u"Name");
        // A4 portrait in millimetres when the paper size is missing; margins default to 0.
        page.PaperWidth = a.Number(u"PaperWidth", 210);
        page.PaperHeight = a.Number(u"PaperHeight", 297);
        page.Landscape = a.Text(u"Orientation") == QLatin1String("poLandscape");
        page.LeftMargin = a.Number(u"LeftMargin");
        page.TopMargin = a.Number(u"TopMargin");
        page.RightMargin = a.Number(u"RightMargin");
        page.BottomMargin = a.Number(u"BottomMargin");
        // Any child that is not a band goes to ReadObject, which also lists and skips unknown
        // elements, so page.Objects ends up with drawable objects only.
        while (xml_.readNextStartElement()) {
            const QString name = xml_.name().toString();
            static const QHash<QString, TBandKind> bands{
                {QStringLiteral("TfrxReportTitle"), TBandKind::ReportTitle},
                {QStringLiteral("TfrxPageHeader"), TBandKind::PageHeader},
                {QStringLiteral("TfrxMasterData"), TBandKind::MasterData},
                {QStringLiteral("TfrxReportSummary"), TBandKind::ReportSummary},
                {QStringLiteral("TfrxPageFooter"), TBandKind::PageFooter},
                {QStringLiteral("TfrxGroupHeader"), TBandKind::GroupHeader},
                {QStringLiteral("TfrxGroupFooter"), TBandKind::GroupFooter},
                {QStringLiteral("TfrxChild"), TBandKind::Child}};
            // Bands are recognised by exact element name.
            if (const auto band = bands.constFind(name); band != bands.cend()) {
                page.Bands.push_back(ReadBand(*band, page.Name));
            } else if (auto object = ReadObject(page.Name)) {
                page.Objects.push_back(std::move(*object));
            }
        }
        report_.Pages.push_back(std::move(page));
    }

    TReportBand ReadBand(TBandKind kind, const QString& where)
    {
        // Checked on the band's start tag, before its objects are read.
        CheckAttributes(where);
        const TAttributes a(xml_.attributes());
        TReportBand band;
        band.Kind = kind;
        band.Name = a.Text(u"Name");
        band.Top = a.Number(u"Top");
        // A negative height reads as 0, so a band never moves the flow upward.
        band.Height = std::max(0.0, a.Number(u"Height"));
        // DataSetName is preferred, with DataSet as the fallback.
        band.DataSet = a.Text(u"DataSetName", a.Text(u"DataSet"));
        band.StartNewPage = a.Flag(u"StartNewPage", false);
        // The condition is stored bracketed, so the renderer fills it like any text.
        band.Condition = BracketExpression(a.Text(u"Condition"));
        band.Child = a.Text(u"Child");
        while (xml_.readNextStartElement()) {
            if (auto object = ReadObject(band.Name))
                band.Objects.push_back(std::move(*object));
        }
        return band;
    }

    /// Reads the object at the reader (consuming it); nullopt for one that is skipped.
    std::optional<TReportObject> ReadObject(const QString& where)
    {
        // The name and attributes are copied before anything advances the reader.
        const QString name = xml_.name().toString();
        const TAttributes a(xml_.attributes());
        TReportObject o;
        o.Name = a.Text(u"Name");
        o.Left = a.Number(u"Left");
        o.Top = a.Number(u"Top");
        o.Width = a.Number(u"Width");
        o.Height = a.Number(u"Height");
        // The mask keeps only the four side bits: "ftLeft, ftBottom" gives 9.
        o.FrameSides = static_cast<std::uint8_t>(
            ParseSet(a.Text(u"Frame.Typ"), {QStringLiteral("ftLeft"), QStringLiteral("ftRight"),
                                            QStringLiteral("ftTop"), QStringLiteral("ftBottom")}) &
            0x0F);
        // Frame width 1 unless given; frame colour black unless given.
        o.FrameWidth = a.Number(u"Frame.Width", 1);
        o.FrameColor = ParseColor(a.Text(u"Frame.Color"), Qt::black);
        // Color first, then Fill.BackColor; when neither is set the colour is invalid, which the
        // renderer reads as no fill.
        o.Fill = ParseColor(a.Text(u"Color", a.Text(u"Fill.BackColor")), QColor());
        if (name == QLatin1String("TfrxMemoView") || name == QLatin1String("TfrxSysMemoView")) {
            o.Kind = TReportObjectKind::Memo;
            // Text first, then Memo.UTF8W, then Memo.UTF8.
            o.Text = a.Text(u"Text", a.Text(u"Memo.UTF8W", a.Text(u"Memo.UTF8")));
            o.Font = ParseFont(a);
            o.FontColor = ParseColor(a.Text(u"Font.Color"), Qt::black);
            const QString h = a.Text(u"HAlign");
            // Unknown or missing alignments fall back to left and top.
            o.HAlign = h == QLatin1String("haRight")    ? Qt::AlignRight
                       : h == QLatin1String("haCenter") ? Qt::AlignHCenter
                       : h == QLatin1String("haBlock")  ? Qt::AlignJustify
                                                        : Qt::AlignLeft;
            const QString v = a.Text(u"VAlign");
            o.VAlign = v == QLatin1String("vaBottom")   ? Qt::AlignBottom
                       : v == QLatin1String("vaCenter") ? Qt::AlignVCenter
                                                        : Qt::AlignTop;
            // Word wrap is on unless the template turns it off.
            o.WordWrap = a.Flag(u"WordWrap", true);
        } else if (name == QLatin1String("TfrxPictureView")) {
            o.Kind = TReportObjectKind::Picture;
            o.FileLink = a.Text(u"FileLink");
            // Stretched and KeepAspectRatio default to on, Center to off.
            o.Stretched = a.Flag(u"Stretched", true);
            o.KeepAspectRatio = a.Flag(u"KeepAspectRatio", true);
            o.Center = a.Flag(u"Center", false);
            // The embedded picture is read first; a FileLink that loads replaces it.
            if (a.Has(u"Picture.PropData")) {
                o.Image = ReadPictureData(a.Text(u"Picture.PropData"));
                if (o.Image.isNull())
                    Note(QStringLiteral("embedded picture of \"%1\" not readable").arg(o.Name));
            }
            if (!o.FileLink.isEmpty()) {
                // A relative link resolves against the template's folder; an absolute link stays
                // as it is.
                const QString file = QDir(folder_).filePath(o.FileLink);
                if (!o.Image.load(file))
                    Note(
                        QStringLiteral("picture file %1 of \"%2\" not readable").arg(file, o.Name));
            }
        } else if (name == QLatin1String("TfrxLineView")) {
            o.Kind = TReportObjectKind::Line;
        } else if (name == QLatin1String("TfrxShapeView")) {
            o.Kind = TReportObjectKind::Shape;
            static const QHash<QString, TShapeKind> shapes{
                {QStringLiteral("skRectangle"), TShapeKind::Rectangle},
                {QStringLiteral("skRoundRectangle"), TShapeKind::RoundRectangle},
                {QStringLiteral("skEllipse"), TShapeKind::Ellipse},
                {QStringLiteral("skTriangle"), TShapeKind::Triangle},
                {QStringLiteral("skDiamond"), TShapeKind::Diamond},
                {QStringLiteral("skDiagonal1"), TShapeKind::Diagonal1},
                {QStringLiteral("skDiagonal2"), TShapeKind::Diagonal2}};
            o.Shape = shapes.value(a.Text(u"Shape"), TShapeKind::Rectangle);
        } else if (name == QLatin1String("TfrxBarcode2DView") ||
                   name == QLatin1String("TfrxBarCodeView")) {
            // Without a BarType, a linear barcode element is Code 39 and a 2D element a QR code.
            const QString barType = a.Text(u"BarType", name == QLatin1String("TfrxBarCodeView")
                                                           ? QStringLiteral("bcCode39")
                                                           : QStringLiteral("bcCodeQR"));
            // QR codes are drawn by the renderer itself and need no symbology.
            if (barType == QLatin1String("bcCodeQR")) {
                o.Kind = TReportObjectKind::QrCode;
            } else {
                o.Kind = TReportObjectKind::Barcode;
                o.Symbology = BarcodeSymbology(barType);
                // A symbology of 0 is treated as a type that cannot be drawn: the element is
                // noted, consumed and dropped.
                if (o.Symbology == 0) {
                    Note(QStringLiteral("bar type %1 of \"%2\"").arg(barType, o.Name));
                    xml_.skipCurrentElement();
                    return std::nullopt;
                }
                // ShowText defaults to on.
                o.ShowText = a.Flag(u"ShowText", true);
                o.Font = ParseFont(a);
                // Quarter turns only; any number of degrees is brought into 0..359 first.
                const double turn = std::fmod(std::fmod(a.Number(u"Rotation"), 360) + 360, 360);
                // Worked values: -90 gives 270, 135 gives 90, 450 gives 90, and a NaN rotation
                // gives 0.
                o.Rotation = std::isfinite(turn) ? static_cast<int>(turn) / 90 * 90 : 0;
            }
            // A non-blank Expression is bracketed; otherwise a DataField builds "[ds."field"]"
            // from DataSetName or DataSet; otherwise Text is taken as written, brackets and all.
            if (a.Has(u"Expression") && !a.Text(u"Expression").trimmed().isEmpty())
                o.Expression = BracketExpression(a.Text(u"Expression"));
            else if (a.Has(u"DataField"))
                o.Expression =
                    QStringLiteral("[%1.\"%2\"]")
                        .arg(a.Text(u"DataSetName", a.Text(u"DataSet")), a.Text(u"DataField"));
            else
                o.Expression = a.Text(u"Text");
        } else {
            // Unknown element classes are listed once and dropped.
            SkipUnknown(where);
            return std::nullopt;
        }
        // Checked on the object's start tag, before its children are consumed.
        CheckAttributes(where);
        // Children of an object (formats, highlights ...) are not drawn.
        while (xml_.readNextStartElement())
            SkipUnknown(o.Name);
        return o;
    }

    // Keyed by the message itself, so an identical message is listed only once.
    void Note(const QString& what) { NoteOnce(what, what); }

    /// Lists `what` and logs it, the first time `key` comes up in the template.
    void NoteOnce(const QString& key, const QString& what)
    {
        // Each key reaches Skipped and the log once per template.
        if (noted_.contains(key))
            return;
        noted_.insert(key);
        report_.Skipped << what;
        Log().Warning(("template: " + what).toStdString(), kLogTag);
    }

    QXmlStreamReader xml_;
    QString folder_;
    TReportTemplate& report_;
    QSet<QString> noted_;  ///< what is listed in Skipped already
};

// Returns the first match in page order, page-level objects before band objects; the pointer stays
// valid only while the page, band and object vectors are unchanged.
template <class Visit>
TReportObject* FindIn(std::vector<TReportPage>& pages, Visit&& match)
{
    for (TReportPage& page : pages) {
        for (TReportObject& o : page.Objects)
            if (match(o))
                return &o;
        for (TReportBand& band : page.Bands)
            for (TReportObject& o : band.Objects)
                if (match(o))
                    return &o;
    }
    return nullptr;
}

// The size in MiB with one decimal, against the limit in whole MiB.
QString TooLarge(const QString& what, qint64 bytes)
{
    return QStringLiteral("模板文件 %1 太大（%2 MiB），模板文件最大 %3 MiB")
        .arg(what)
        .arg(static_cast<double>(bytes) / (1024 * 1024), 0, 'f', 1)
        .arg(kMaxTemplateBytes / (1024 * 1024));
}

}  // namespace

// Reads a picture from hexadecimal text that may carry a header before the image file.
QImage ReadPictureData(QStringView hexText)
{
    QByteArray hex;
    hex.reserve(hexText.size());
    // Whitespace is dropped, and non-ASCII characters become '?', which fromHex does not count as
    // a digit.
    for (const QChar c : hexText)
        if (!c.isSpace())
            hex.append(static_cast<char>(c.unicode() < 0x80 ? c.unicode() : '?'));
    const QByteArray bytes = QByteArray::fromHex(hex);
    // Two characters make one byte, so "0A0B" gives 2 bytes from 4 characters and passes; any
    // other count rejects the text.
    if (bytes.size() * 2 != hex.size())
        return {};  // not hexadecimal throughout
    // The class name and a length may stand before the file: try each place where a file's
    // signature starts, first come first.
    static const QByteArray signatures[] = {QByteArray("\x89PNG", 4), QByteArray("\xFF\xD8\xFF"),
                                            QByteArray("BM"), QByteArray("GIF8")};
    // Every occurrence of each signature is collected, not just the first, because the first need
    // not start a decodable file; once sorted, the earliest offset is tried first.
    std::vector<qsizetype> starts;
    for (const QByteArray& signature : signatures)
        for (qsizetype at = bytes.indexOf(signature); at >= 0;
             at = bytes.indexOf(signature, at + 1))
            starts.push_back(at);
    std::sort(starts.begin(), starts.end());
    for (const qsizetype at : starts) {
        QImage image;
        // The slice runs to the end of the data, and the decoder is left to ignore anything after
        // the image.
        if (image.loadFromData(QByteArrayView(bytes).sliced(at)))
            return image;
    }
    // When no offset decodes, the result is a null image.
    return {};
}

std::optional<QByteArray> ReadTemplateFile(const QString& fileName, QString& error)
{
    QFile file(fileName);
    // Existence is checked first, so a missing file gets its own message.
    if (!file.exists()) {
        error = QStringLiteral("找不到模板文件 %1").arg(fileName);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取模板文件 %1：%2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    // The size is checked before reading, so an oversized file is never read in.
    if (file.size() > kMaxTemplateBytes) {
        error = TooLarge(fileName, file.size());
        return std::nullopt;
    }
    // At most one byte past the limit is read, so a file that has grown past it fails below
    // without being read in full.
    QByteArray bytes = file.read(kMaxTemplateBytes + 1);  // a file that grows meanwhile
    if (bytes.size() > kMaxTemplateBytes) {
        error = TooLarge(fileName, bytes.size());
        return std::nullopt;
    }
    return bytes;
}

std::optional<TReportTemplate> TReportTemplate::Load(const QString& fileName, QString& error)
{
    const std::optional<QByteArray> bytes = ReadTemplateFile(fileName, error);
    if (!bytes)
        return std::nullopt;
    // Pictures linked by relative path resolve against the template's own folder.
    auto report = Parse(*bytes, QFileInfo(fileName).absolutePath(), error);
    if (!report)
        error = QStringLiteral("%1（%2）").arg(error, fileName);
    return report;
}

std::optional<TReportTemplate> TReportTemplate::Parse(const QByteArray& text, const QString& folder,
                                                      QString& error)
{
    // Parse checks the size itself for callers that hand in bytes directly.
    if (text.size() > kMaxTemplateBytes) {
        error = TooLarge(QStringLiteral("模板"), text.size());
        return std::nullopt;
    }
    TReportTemplate report;
    // The reader fills the report in place; on failure the partly filled report is dropped.
    if (!TReader(text, folder, report).Read(error))
        return std::nullopt;
    return report;
}

TReportPage* TReportTemplate::FindPage(const QString& name)
{
    // The first page whose name matches, ignoring case; null when none does.
    for (TReportPage& page : Pages)
        if (page.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &page;
    return nullptr;
}

TReportObject* TReportTemplate::FindObject(const QString& name)
{
    return FindIn(Pages, [&](const TReportObject& o) {
        return o.Name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

bool TReportTemplate::SetPicture(const QString& name, const QImage& image)
{
    TReportObject* o = FindObject(name);
    // Only picture objects take an image: a missing name or another kind returns false and changes
    // nothing. The object's stretch, aspect and centring settings stay as they were.
    if (!o || o->Kind != TReportObjectKind::Picture)
        return false;
    o->Image = image;
    return true;
}

}  // namespace marlox
