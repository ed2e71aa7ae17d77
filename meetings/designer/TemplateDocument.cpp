/*
 * Reads a report template's XML into a tree of TXmlNode values that keeps every element,
 * attribute, text run, comment and instruction in file order, and writes that tree back out node
 * for node. Parse finds the designed report page once, and its path from the document node, held
 * in page_, anchors every later query. Bands and Objects derive band and object boxes from the
 * page's children on each call rather than caching them. SetBox, Add and Remove edit attributes or
 * insert and erase child nodes in place; since nodes are addressed by child indexes, an insertion
 * or removal shifts the paths of later siblings.
 */
#include "meetings/designer/TemplateDocument.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

#include "meetings/printing/BadgePrinting.h"
#include "meetings/printing/ReportTemplate.h"

namespace marlox {

namespace {

// The element class of a report page, and the page name Parse prefers among them, compared without
// regard to case.
const QString kReportPage = QStringLiteral("TfrxReportPage");
const QString kDesignedPage = QStringLiteral("Page1");

// Element classes that Bands treats as bands of the page; every other element child of the page or
// of a band is an object for Objects, so a class missing here would be listed as an object instead
// of a band.
bool IsBandClass(const QString& name)
{
    static const QSet<QString> bands{
        QStringLiteral("TfrxReportTitle"),   QStringLiteral("TfrxReportSummary"),
        QStringLiteral("TfrxPageHeader"),    QStringLiteral("TfrxPageFooter"),
        QStringLiteral("TfrxMasterData"),    QStringLiteral("TfrxDetailData"),
        QStringLiteral("TfrxSubdetailData"), QStringLiteral("TfrxDataBand4"),
        QStringLiteral("TfrxDataBand5"),     QStringLiteral("TfrxDataBand6"),
        QStringLiteral("TfrxHeader"),        QStringLiteral("TfrxFooter"),
        QStringLiteral("TfrxGroupHeader"),   QStringLiteral("TfrxGroupFooter"),
        QStringLiteral("TfrxChild"),         QStringLiteral("TfrxColumnHeader"),
        QStringLiteral("TfrxColumnFooter"),  QStringLiteral("TfrxOverlay")};
    return bands.contains(name);
}

// A text node of white space only, as found between elements for indentation; Add copies one such
// node to indent a new element, and Remove drops the one before an erased element.
bool IsWhiteSpace(const TXmlNode& node)
{
    return node.Kind == TXmlNode::Type::Text && node.Text.trimmed().isEmpty();
}

/// A set of the format as bits: a number, or names such as "fsBold, fsItalic".
int SetBits(const QString& text, const QStringList& names)
{
    // A plain number is taken as the bits as they stand, e.g. "3" gives 3.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        return value;
    // Otherwise each comma-separated name sets the bit of its index in names, and unknown names
    // add nothing: with the font names, "fsBold, fsItalic" gives 1 | 2 = 3, and an empty text
    // gives 0.
    int bits = 0;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const qsizetype index = names.indexOf(part.trimmed()); index >= 0)
            bits |= 1 << index;
    return bits;
}

// A memo counts as a data field when it has a DataField attribute or when its text is a single
// field reference such as [empInfo."Name"], otherwise as plain text; classes not listed here are
// Other.
TDesignKind KindOf(const TXmlNode& e)
{
    if (e.Name == QLatin1String("TfrxMemoView") || e.Name == QLatin1String("TfrxSysMemoView"))
        return !e.Attribute(u"DataField").isEmpty() ||
                       !FieldOfText(e.Attribute(MemoTextAttribute(e))).isEmpty()
                   ? TDesignKind::DataField
                   : TDesignKind::Text;
    if (e.Name == QLatin1String("TfrxPictureView"))
        return TDesignKind::Picture;
    if (e.Name == QLatin1String("TfrxLineView"))
        return TDesignKind::Line;
    if (e.Name == QLatin1String("TfrxShapeView"))
        return TDesignKind::Shape;
    if (e.Name == QLatin1String("TfrxBarcode2DView"))
        return TDesignKind::QrCode;
    if (e.Name == QLatin1String("TfrxBarCodeView"))
        return TDesignKind::BarCode;
    return TDesignKind::Other;
}

// Left, Width and Height are taken as stored and Top is shifted down by the band's top, because a
// band's objects store Top relative to the band; a missing or non-numeric attribute counts as 0.
QRectF BoxOf(const TXmlNode& e, double bandTop)
{
    return {e.Number(u"Left"), bandTop + e.Number(u"Top"), e.Number(u"Width"), e.Number(u"Height")};
}

// Names are lower-cased so that UniqueName compares them without regard to case.
void Collect(const TXmlNode& node, QSet<QString>& names)
{
    if (node.Kind == TXmlNode::Type::Element && node.Has(u"Name"))
        names.insert(node.Attribute(u"Name").toLower());
    for (const TXmlNode& child : node.Children)
        Collect(child, names);
}

// The node at except is passed over by address, but its children are still searched.
bool AnyNamed(const TXmlNode& node, const QString& name, const TXmlNode* except)
{
    if (&node != except && node.Kind == TXmlNode::Type::Element &&
        node.Attribute(u"Name").compare(name, Qt::CaseInsensitive) == 0)
        return true;
    for (const TXmlNode& child : node.Children)
        if (AnyNamed(child, name, except))
            return true;
    return false;
}

// open is the stack of elements not yet closed, with the document node at the bottom; each token's
// node goes into the children of the innermost one.
bool ReadTree(QXmlStreamReader& xml, TXmlNode& document)
{
    std::vector<TXmlNode*> open{&document};
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        TXmlNode& parent = *open.back();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            TXmlNode e;
            e.Name = xml.qualifiedName().toString();
            // Without namespace processing, declarations are attributes like any other.
            for (const QXmlStreamAttribute& a : xml.attributes())
                e.Attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
            parent.Children.push_back(std::move(e));
            // Only the last child of each open node is on the stack, and a node's Children grows
            // only while that node is innermost, so a reallocation never moves a node the stack
            // points to.
            open.push_back(&parent.Children.back());
            break;
        }
        case QXmlStreamReader::EndElement:
            // An end tag closes the innermost element, making its parent the target for the tokens
            // that follow.
            open.pop_back();
            break;
        // Text inside elements becomes a Text or CData node as the reader marks it, so indentation
        // runs are kept as nodes of their own.
        case QXmlStreamReader::Characters:
            if (open.size() > 1)  // white space around the root element is the writer's
                parent.Children.push_back(
                    {xml.isCDATA() ? TXmlNode::Type::CData : TXmlNode::Type::Text,
                     {},
                     xml.text().toString(),
                     {},
                     {}});
            break;
        // Comments, processing instructions and a DTD are kept wherever they occur, around the
        // root element included, so Text writes them back.
        case QXmlStreamReader::Comment:
            parent.Children.push_back({TXmlNode::Type::Comment, {}, xml.text().toString(), {}, {}});
            break;
        case QXmlStreamReader::ProcessingInstruction:
            parent.Children.push_back({TXmlNode::Type::Instruction,
                                       xml.processingInstructionTarget().toString(),
                                       xml.processingInstructionData().toString(),
                                       {},
                                       {}});
            break;
        case QXmlStreamReader::DTD:
            parent.Children.push_back({TXmlNode::Type::Dtd, {}, xml.text().toString(), {}, {}});
            break;
        // The remaining tokens make no node; among them is the start of the document, which
        // carries the file's XML declaration, and Text writes a declaration of its own instead.
        default:
            break;
        }
    }
    // False on malformed or truncated input; Parse then reports the reader's message and line.
    return !xml.hasError();
}

/// Writes text or a CDATA section with each carriage return as a character reference: a reader
/// turns a written "\r\n" into "\n", so the text would not read back as it was.
void WriteTextKeepingReturns(QXmlStreamWriter& w, const QString& text, bool cdata)
{
    // Text without a carriage return is written in one piece.
    if (!text.contains(QLatin1Char('\r'))) {
        if (cdata)
            w.writeCDATA(text);
        else
            w.writeCharacters(text);
        return;
    }
    // Otherwise a reference goes between the pieces: "a\r\nb" splits into "a" and "\nb" and is
    // written as a, &#13;, then \nb; an empty piece, as after a trailing return, writes nothing of
    // its own.
    const QStringList parts = text.split(QLatin1Char('\r'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            w.writeEntityReference(QStringLiteral("#13"));
        if (parts[i].isEmpty())
            continue;
        if (cdata)
            w.writeCDATA(parts[i]);
        else
            w.writeCharacters(parts[i]);
    }
}

// Attributes are written in their stored order. Since ReadTree drops the white space around the
// root element, a line break after each top-level node puts them one per line.
void WriteNode(QXmlStreamWriter& w, const TXmlNode& node, bool topLevel)
{
    switch (node.Kind) {
    // The document node has no markup of its own; Text writes its children.
    case TXmlNode::Type::Document:
        break;
    case TXmlNode::Type::Element:
        w.writeStartElement(node.Name);
        for (const auto& [name, value] : node.Attributes)
            w.writeAttribute(name, value);
        for (const TXmlNode& child : node.Children)
            WriteNode(w, child, false);
        w.writeEndElement();
        break;
    case TXmlNode::Type::Text:
    case TXmlNode::Type::CData:
        WriteTextKeepingReturns(w, node.Text, node.Kind == TXmlNode::Type::CData);
        break;
    case TXmlNode::Type::Comment:
        w.writeComment(node.Text);
        break;
    case TXmlNode::Type::Instruction:
        w.writeProcessingInstruction(node.Name, node.Text);
        break;
    case TXmlNode::Type::Dtd:
        w.writeDTD(node.Text);
        break;
    }
    if (topLevel)
        w.writeCharacters(QStringLiteral("\n"));
}

/// A new element with its attributes in the order given.
TXmlNode Element(const QString& name, std::initializer_list<std::pair<QString, QString>> attributes)
{
    TXmlNode e;
    e.Name = name;
    e.Attributes.assign(attributes.begin(), attributes.end());
    return e;
}

// The angle-bracket form a code's Expression attribute takes, e.g. <empInfo."EmpNo">, which
// CodeField turns back into the field.
QString BoundExpression(const QString& field)
{
    return QLatin1Char('<') + QString::fromLatin1(kBadgeDataSet) + QStringLiteral(".\"") + field +
           QStringLiteral("\">");
}

}  // namespace

// Linear search by exact, case-sensitive name.
bool TXmlNode::Has(QStringView name) const
{
    for (const auto& attribute : Attributes)
        if (attribute.first == name)
            return true;
    return false;
}

// Returns the first attribute of that name, or fallback when there is none.
QString TXmlNode::Attribute(QStringView name, const QString& fallback) const
{
    for (const auto& [key, value] : Attributes)
        if (key == name)
            return value;
    return fallback;
}

// A missing attribute reads as an empty string, which fails conversion, so missing and non-numeric
// values both give fallback.
double TXmlNode::Number(QStringView name, double fallback) const
{
    bool ok = false;
    const double value = Attribute(name).toDouble(&ok);
    return ok ? value : fallback;
}

// Changing an attribute in place keeps the file's attribute order when the tree is written back.
void TXmlNode::Set(const QString& name, const QString& value)
{
    for (auto& attribute : Attributes)
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    Attributes.emplace_back(name, value);
}

// Erases every attribute of that name.
void TXmlNode::Remove(QStringView name)
{
    std::erase_if(Attributes, [&](const auto& attribute) { return attribute.first == name; });
}

// The first of the three names the memo has wins, in the order listed.
QString MemoTextAttribute(const TXmlNode& memo)
{
    for (const QString& name :
         {QStringLiteral("Text"), QStringLiteral("Memo.UTF8W"), QStringLiteral("Memo.UTF8")})
        if (memo.Has(name))
            return name;
    return QStringLiteral("Text");
}

int FontStyle(const TXmlNode& e)
{
    return SetBits(e.Attribute(u"Font.Style"),
                   {QStringLiteral("fsBold"), QStringLiteral("fsItalic"),
                    QStringLiteral("fsUnderline"), QStringLiteral("fsStrikeOut")});
}

// The mask 15 keeps only the four side bits, numeric values included: "31" gives 15, and "ftLeft,
// ftBottom" gives 1 | 8 = 9.
int FrameSides(const TXmlNode& e)
{
    return SetBits(e.Attribute(u"Frame.Typ"),
                   {QStringLiteral("ftLeft"), QStringLiteral("ftRight"), QStringLiteral("ftTop"),
                    QStringLiteral("ftBottom")}) &
           15;
}

// The angle brackets are swapped for square ones so FieldOfText can read the expression:
// <empInfo."EmpNo"> becomes [empInfo."EmpNo"] and yields EmpNo. An expression that is not a single
// field falls back to the DataField attribute.
QString CodeField(const TXmlNode& code)
{
    QString expression = code.Attribute(u"Expression").trimmed();
    if (expression.startsWith(QLatin1Char('<')) && expression.endsWith(QLatin1Char('>')))
        expression = QLatin1Char('[') + expression.mid(1, expression.size() - 2) + QLatin1Char(']');
    const QString field = FieldOfText(expression);
    return field.isEmpty() ? code.Attribute(u"DataField") : field;
}

// Rounds to hundredths, then trims trailing zeros and a bare decimal point: 12.5 gives "12.50",
// then "12.5"; 3 gives "3"; 151.1811 gives "151.18".
QString FormatNumber(double value)
{
    const double rounded = std::round(value * 100) / 100;
    // A rounded zero, a negative one such as from -0.001 included, is written as 0, so "-0" never
    // appears.
    QString text = QString::number(rounded == 0 ? 0.0 : rounded, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The square-bracket memo text for a field of the badge data set, the form FieldOfText reads back.
QString FieldText(const QString& field)
{
    return QLatin1Char('[') + QString::fromLatin1(kBadgeDataSet) + QStringLiteral(".\"") + field +
           QStringLiteral("\"]");
}

QString FieldOfText(const QString& text)
{
    // The whole trimmed text must be one bracketed reference: an identifier, a dot, and an
    // identifier in optional double quotes, with spaces allowed around each. The second identifier
    // is returned, so "[empInfo.Name]" gives Name and "Hi [empInfo."Name"]" gives an empty string.
    static const QRegularExpression field(
        QStringLiteral(R"re(^\[\s*[A-Za-z_]\w*\s*\.\s*"?([A-Za-z_]\w*)"?\s*\]$)re"));
    const auto match = field.match(text.trimmed());
    return match.hasMatch() ? match.captured(1) : QString();
}

// A read failure returns nullopt without touching error here; a parse failure gets the file name
// appended to the reason.
std::optional<TTemplateDocument> TTemplateDocument::Load(const QString& fileName, QString& error)
{
    const std::optional<QByteArray> bytes = ReadTemplateFile(fileName, error);
    if (!bytes)
        return std::nullopt;
    auto document = Parse(*bytes, error);
    if (!document)
        error = QStringLiteral("%1（%2）").arg(error, fileName);
    return document;
}

TTemplateDocument TTemplateDocument::Blank(double paperWidth, double paperHeight)
{
    // The band's height is the paper height in units: 100 mm gives 377.95.
    const QString text =
        QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" PrintOptions.Copies="1">
  <Datasets>
    <item DataSetName="%4"/>
  </Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="%1" PaperHeight="%2" LeftMargin="0" RightMargin="0" TopMargin="0" BottomMargin="0">
    <TfrxMasterData Name="MasterData1" Top="0" Height="%3" DataSet="%4" DataSetName="%4" StartNewPage="True"/>
  </TfrxReportPage>
</TfrxReport>
)")
            .arg(FormatNumber(paperWidth), FormatNumber(paperHeight),
                 FormatNumber(paperHeight * kUnitsPerMm), QString::fromLatin1(kBadgeDataSet));
    QString error;
    auto document = Parse(text.toUtf8(), error);
    // The text is fixed and well formed, so parsing is expected to succeed; the assertion catches,
    // in debug builds, an edit to it that breaks that.
    Q_ASSERT(document);
    return std::move(*document);
}

std::optional<TTemplateDocument> TTemplateDocument::Parse(const QByteArray& text, QString& error)
{
    TTemplateDocument document;
    QXmlStreamReader xml(text);
    // Without namespace processing, prefixed names and namespace declarations pass through as
    // plain names and attributes and are written back unchanged.
    xml.setNamespaceProcessing(false);
    if (!ReadTree(xml, document.root_)) {
        error = QStringLiteral("模板文件格式错误：%1（第 %2 行）")
                    .arg(xml.errorString())
                    .arg(xml.lineNumber());
        return std::nullopt;
    }
    // The root is the first element among the document's children; comments, instructions or a DTD
    // may come before it.
    const auto& top = document.root_.Children;
    const auto root = std::find_if(top.begin(), top.end(), [](const TXmlNode& n) {
        return n.Kind == TXmlNode::Type::Element;
    });
    if (root == top.end() || root->Name != QLatin1String("TfrxReport")) {
        error = QStringLiteral("模板文件不是报表模板");
        return std::nullopt;
    }
    // page_ is a path from the document node: the root's index among top-level nodes, then the
    // page's index among the root's children.
    const int rootIndex = static_cast<int>(root - top.begin());
    // Only direct children of the root are searched. The first report page is kept as a fallback,
    // and a page named Page1, in any case, replaces it and ends the search.
    for (int i = 0; i < static_cast<int>(root->Children.size()); ++i) {
        const TXmlNode& child = root->Children[static_cast<std::size_t>(i)];
        if (child.Kind != TXmlNode::Type::Element || child.Name != kReportPage)
            continue;
        const bool designed =
            child.Attribute(u"Name").compare(kDesignedPage, Qt::CaseInsensitive) == 0;
        if (document.page_.empty() || designed)
            document.page_ = {rootIndex, i};
        if (designed)
            break;
    }
    // A root without a report page is rejected, so every later call can rely on page_ leading to a
    // page element.
    if (document.page_.empty()) {
        error = QStringLiteral("模板文件中没有报表页");
        return std::nullopt;
    }
    return document;
}

// With auto-formatting off, the output's layout comes only from the white-space nodes kept from
// the file and the line breaks WriteNode adds at top level.
QByteArray TTemplateDocument::Text() const
{
    QByteArray text;
    QXmlStreamWriter w(&text);
    w.setAutoFormatting(false);
    w.writeStartDocument();
    // The line break separates the declaration from the first top-level node.
    w.writeCharacters(QStringLiteral("\n"));
    for (const TXmlNode& node : root_.Children)
        WriteNode(w, node, true);
    w.writeEndDocument();
    return text;
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
// leaves the old file as it was; the reason comes from errorString, whichever step failed.
bool TTemplateDocument::Save(const QString& fileName, QString& error) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(Text()) < 0 || !file.commit()) {
        error = QStringLiteral("无法保存模板文件 %1：%2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

// Follows the path one child index at a time from the document node; at() throws std::out_of_range
// on a bad index, so IsElement is the check for a path that may be stale.
const TXmlNode& TTemplateDocument::Node(const TNodePath& path) const
{
    const TXmlNode* node = &root_;
    for (const int index : path)
        node = &node->Children.at(static_cast<std::size_t>(index));
    return *node;
}

// The non-const overload reuses the const walk; the cast is sound because this object itself is
// not const.
TXmlNode& TTemplateDocument::Node(const TNodePath& path)
{
    return const_cast<TXmlNode&>(std::as_const(*this).Node(path));
}

// Walks as Node does, but returns false instead of throwing when an index is out of range; the
// empty path leads to the document node, which is not an element.
bool TTemplateDocument::IsElement(const TNodePath& path) const
{
    const TXmlNode* node = &root_;
    for (const int index : path) {
        if (index < 0 || static_cast<std::size_t>(index) >= node->Children.size())
            return false;
        node = &node->Children[static_cast<std::size_t>(index)];
    }
    return node->Kind == TXmlNode::Type::Element;
}

// Missing or non-numeric sizes fall back to 210 by 297 mm.
QSizeF TTemplateDocument::PaperSize() const
{
    const TXmlNode& page = Node(page_);
    return {page.Number(u"PaperWidth", 210), page.Number(u"PaperHeight", 297)};
}

// Sizes go through FormatNumber, so at most two decimals are stored.
void TTemplateDocument::SetPaperSize(double width, double height)
{
    TXmlNode& page = Node(page_);
    if (width > 0)
        page.Set(QStringLiteral("PaperWidth"), FormatNumber(width));
    if (height > 0)
        page.Set(QStringLiteral("PaperHeight"), FormatNumber(height));
}

// Missing margins count as 0.
QMarginsF TTemplateDocument::Margins() const
{
    const TXmlNode& page = Node(page_);
    return {page.Number(u"LeftMargin"), page.Number(u"TopMargin"), page.Number(u"RightMargin"),
            page.Number(u"BottomMargin")};
}

// Paper size less the margins, clamped at 0 and converted to units: 100 mm wide with 10 mm margins
// each side gives 80 × 96 / 25.4 ≈ 302.36 units.
QSizeF TTemplateDocument::PrintableSize() const
{
    const QSizeF paper = PaperSize();
    const QMarginsF m = Margins();
    return {std::max(0.0, paper.width() - m.left() - m.right()) * kUnitsPerMm,
            std::max(0.0, paper.height() - m.top() - m.bottom()) * kUnitsPerMm};
}

// Only the page's direct children of a band class are listed, in file order, each spanning the
// printable width.
std::vector<TDesignBand> TTemplateDocument::Bands() const
{
    std::vector<TDesignBand> bands;
    const TXmlNode& page = Node(page_);
    const double width = PrintableSize().width();
    double next = 0;  // a band without a design position follows the one before it
    for (int i = 0; i < static_cast<int>(page.Children.size()); ++i) {
        const TXmlNode& e = page.Children[static_cast<std::size_t>(i)];
        if (e.Kind != TXmlNode::Type::Element || !IsBandClass(e.Name))
            continue;
        TNodePath path = page_;
        path.push_back(i);
        // A band without Top starts where the previous band ended: after a band at Top 0 with
        // Height 100, it starts at 100. A negative height counts as 0.
        const double top = e.Number(u"Top", next);
        const double height = std::max(0.0, e.Number(u"Height"));
        next = top + height;
        bands.push_back(
            {std::move(path), e.Name, e.Attribute(u"Name"), QRectF(0, top, width, height)});
    }
    return bands;
}

// Objects placed on the page come first, with no band and no offset, then each band's objects with
// Top shifted by the band's top. Band elements are skipped in both passes, and elements nested
// deeper than a band's children are not listed.
std::vector<TDesignObject> TTemplateDocument::Objects() const
{
    std::vector<TDesignObject> objects;
    const auto collect = [&](const TNodePath& parentPath, const TNodePath& band, double top) {
        const TXmlNode& parent = Node(parentPath);
        for (int i = 0; i < static_cast<int>(parent.Children.size()); ++i) {
            const TXmlNode& e = parent.Children[static_cast<std::size_t>(i)];
            if (e.Kind != TXmlNode::Type::Element || IsBandClass(e.Name))
                continue;
            TNodePath path = parentPath;
            path.push_back(i);
            objects.push_back(
                {std::move(path), band, KindOf(e), e.Name, e.Attribute(u"Name"), BoxOf(e, top)});
        }
    };
    collect(page_, {}, 0);
    for (const TDesignBand& band : Bands())
        collect(band.Path, band.Path, band.Box.top());
    return objects;
}

// A path that does not lead to an element returns before Objects is rebuilt; a path to a band or
// another element that is not an object still gives nullopt, since no object matches it.
std::optional<TDesignObject> TTemplateDocument::Object(const TNodePath& path) const
{
    if (!IsElement(path))
        return std::nullopt;
    for (TDesignObject& object : Objects())
        if (object.Path == path)
            return std::move(object);
    return std::nullopt;
}

// The band's top is recovered from the object's box, which was built as band top plus stored Top:
// with Box.top 120 and Top 20 the band starts at 100, so a new box top of 150 is stored as Top 50.
// The object must therefore come from the document as it is now.
void TTemplateDocument::SetBox(const TDesignObject& object, const QRectF& box)
{
    const double bandTop =
        object.Band.empty() ? 0 : object.Box.top() - Node(object.Path).Number(u"Top");
    TXmlNode& e = Node(object.Path);
    e.Set(QStringLiteral("Left"), FormatNumber(box.left()));
    e.Set(QStringLiteral("Top"), FormatNumber(box.top() - bandTop));
    e.Set(QStringLiteral("Width"), FormatNumber(box.width()));
    e.Set(QStringLiteral("Height"), FormatNumber(box.height()));
}

TNodePath TTemplateDocument::Add(TDesignKind kind, const TNodePath& band, QPointF at,
                                 const QString& field)
{
    // The parent is the band, or the page when band is empty; a band path not found among Bands
    // leaves the offset at 0.
    const TNodePath parentPath = band.empty() ? page_ : band;
    double bandTop = 0;
    for (const TDesignBand& b : Bands())
        if (b.Path == parentPath)
            bandTop = b.Box.top();
    // Default sizes are given in millimetres and converted to units: mm(40) gives 151.18.
    const auto mm = [](double value) { return FormatNumber(value * kUnitsPerMm); };
    const QString left = FormatNumber(at.x());
    // Top is stored relative to the parent band: at.y 150 in a band starting at 100 gives 50.
    const QString top = FormatNumber(at.y() - bandTop);
    const QString font = QStringLiteral("WenQuanYi Micro Hei");
    TXmlNode e;
    switch (kind) {
    // Text, DataField and Other all create a memo; only DataField binds it to the field, while the
    // others get fixed text.
    case TDesignKind::Text:
    case TDesignKind::DataField:
    case TDesignKind::Other:
        e = Element(QStringLiteral("TfrxMemoView"),
                    {{QStringLiteral("Name"), UniqueName(QStringLiteral("Memo"))},
                     {QStringLiteral("Left"), left},
                     {QStringLiteral("Top"), top},
                     {QStringLiteral("Width"), mm(40)},
                     {QStringLiteral("Height"), mm(6)},
                     {QStringLiteral("Font.Name"), font},
                     {QStringLiteral("Font.Height"), QStringLiteral("-16")},
                     {QStringLiteral("Font.Style"), QStringLiteral("0")},
                     {QStringLiteral("Font.Color"), QStringLiteral("0")},
                     {QStringLiteral("VAlign"), QStringLiteral("vaCenter")}});
        // The data set, the field, and a text that is the field reference are all set, so KindOf
        // reads the memo back as DataField.
        if (kind == TDesignKind::DataField) {
            e.Set(QStringLiteral("DataSetName"), QString::fromLatin1(kBadgeDataSet));
            e.Set(QStringLiteral("DataField"), field);
            e.Set(QStringLiteral("Text"), FieldText(field));
        } else {
            e.Set(QStringLiteral("Text"), QStringLiteral("文本"));
        }
        break;
    case TDesignKind::Picture:
        e = Element(QStringLiteral("TfrxPictureView"),
                    {{QStringLiteral("Name"), UniqueName(QStringLiteral("Picture"))},
                     {QStringLiteral("Left"), left},
                     {QStringLiteral("Top"), top},
                     {QStringLiteral("Width"), mm(25)},
                     {QStringLiteral("Height"), mm(30)},
                     {QStringLiteral("Stretched"), QStringLiteral("True")},
                     {QStringLiteral("KeepAspectRatio"), QStringLiteral("True")},
                     {QStringLiteral("Center"), QStringLiteral("True")}});
        break;
    case TDesignKind::Line:
        e = Element(QStringLiteral("TfrxLineView"),
                    {{QStringLiteral("Name"), UniqueName(QStringLiteral("Line"))},
                     {QStringLiteral("Left"), left},
                     {QStringLiteral("Top"), top},
                     {QStringLiteral("Width"), mm(40)},
                     {QStringLiteral("Height"), QStringLiteral("0")},
                     {QStringLiteral("Frame.Width"), QStringLiteral("1")},
                     {QStringLiteral("Frame.Color"), QStringLiteral("0")}});
        break;
    case TDesignKind::Shape:
        e = Element(QStringLiteral("TfrxShapeView"),
                    {{QStringLiteral("Name"), UniqueName(QStringLiteral("Shape"))},
                     {QStringLiteral("Left"), left},
                     {QStringLiteral("Top"), top},
                     {QStringLiteral("Width"), mm(40)},
                     {QStringLiteral("Height"), mm(20)},
                     {QStringLiteral("Shape"), QStringLiteral("skRoundRectangle")},
                     {QStringLiteral("Frame.Width"), QStringLiteral("1")},
                     {QStringLiteral("Frame.Color"), QStringLiteral("0")}});
        break;
    // Codes bind the field through an expression in angle brackets, which CodeField reads back;
    // Text holds fixed content.
    case TDesignKind::QrCode:
        e = Element(QStringLiteral("TfrxBarcode2DView"),
                    {{QStringLiteral("Name"), UniqueName(QStringLiteral("QrCode"))},
                     {QStringLiteral("Left"), left},
                     {QStringLiteral("Top"), top},
                     {QStringLiteral("Width"), mm(25)},
                     {QStringLiteral("Height"), mm(25)},
                     {QStringLiteral("BarType"), QStringLiteral("bcCodeQR")},
                     {QStringLiteral("Expression"), BoundExpression(field)},
                     {QStringLiteral("Rotation"), QStringLiteral("0")},
                     {QStringLiteral("ShowText"), QStringLiteral("False")},
                     {QStringLiteral("Text"), QStringLiteral("12345678")},
                     {QStringLiteral("Zoom"), QStringLiteral("1")}});
        break;
    case TDesignKind::BarCode:
        e = Element(QStringLiteral("TfrxBarCodeView"),
                    {{QStringLiteral("Name"), UniqueName(QStringLiteral("BarCode"))},
                     {QStringLiteral("Left"), left},
                     {QStringLiteral("Top"), top},
                     {QStringLiteral("Width"), mm(50)},
                     {QStringLiteral("Height"), mm(15)},
                     {QStringLiteral("BarType"), QStringLiteral("bcCode128")},
                     {QStringLiteral("Expression"), BoundExpression(field)},
                     {QStringLiteral("Rotation"), QStringLiteral("0")},
                     {QStringLiteral("ShowText"), QStringLiteral("True")},
                     {QStringLiteral("Text"), QStringLiteral("12345678")},
                     {QStringLiteral("WideBarRatio"), QStringLiteral("2")},
                     {QStringLiteral("Zoom"), QStringLiteral("1")},
                     {QStringLiteral("CalcCheckSum"), QStringLiteral("False")},
                     {QStringLiteral("Font.Name"), QStringLiteral("Arial")},
                     {QStringLiteral("Font.Height"), QStringLiteral("-12")},
                     {QStringLiteral("Font.Style"), QStringLiteral("0")},
                     {QStringLiteral("Font.Color"), QStringLiteral("0")}});
        break;
    }
    TXmlNode& parent = Node(parentPath);
    auto& children = parent.Children;
    // The new element takes the indentation of the last one before it.
    auto last = std::find_if(children.rbegin(), children.rend(),
                             [](const TXmlNode& n) { return n.Kind == TXmlNode::Type::Element; });
    std::size_t at_index = children.size();
    QString indent;
    if (last != children.rend()) {
        // rend() - last is one past the last element's index, so the new element follows it. With
        // children [white space "\n    ", A, white space "\n  "], the new element goes to index 2,
        // after a copy of "\n    ", and the closing white space stays last.
        at_index = static_cast<std::size_t>(children.rend() - last);
        const auto previous = std::next(last);
        if (previous != children.rend() && IsWhiteSpace(*previous))
            indent = previous->Text;
    } else if (!children.empty() && IsWhiteSpace(children.back())) {
        at_index = children.size() - 1;
    }
    auto pos = children.begin() + static_cast<std::ptrdiff_t>(at_index);
    if (!indent.isEmpty()) {
        pos = children.insert(pos, TXmlNode{TXmlNode::Type::Text, {}, indent, {}, {}});
        ++pos;
    }
    // The returned path uses the element's final index; later siblings under this parent move up
    // by one or two indexes, so paths to them taken before the call must be fetched again.
    pos = children.insert(pos, std::move(e));
    TNodePath path = parentPath;
    path.push_back(static_cast<int>(pos - children.begin()));
    return path;
}

void TTemplateDocument::Remove(const TNodePath& path)
{
    // Only a path to an element is removed; the empty path and paths to text or to nothing are
    // ignored.
    if (path.empty() || !IsElement(path))
        return;
    TNodePath parentPath(path.begin(), path.end() - 1);
    auto& children = Node(parentPath).Children;
    const auto index = static_cast<std::size_t>(path.back());
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
    // The white space before the element, its indentation, goes with it so no stray indentation
    // run is left; after the first erase, index - 1 still names that node.
    if (index > 0 && IsWhiteSpace(children[index - 1]))
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(index - 1));
}

// Tries stem1, stem2 and so on, returning the first whose lower-cased form no element's Name has:
// with Memo1 and memo2 taken, Memo yields Memo3. The whole file is searched, not only the page.
QString TTemplateDocument::UniqueName(const QString& stem) const
{
    QSet<QString> names;
    Collect(root_, names);
    for (int n = 1;; ++n) {
        const QString name = stem + QString::number(n);
        if (!names.contains(name.toLower()))
            return name;
    }
}

bool TTemplateDocument::NameTaken(const QString& name, const TNodePath& except) const
{
    // An except path that does not lead to an element skips nothing.
    const TXmlNode* skip = IsElement(except) ? &Node(except) : nullptr;
    return AnyNamed(root_, name, skip);
}

}  // namespace marlox
