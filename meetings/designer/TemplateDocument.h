#pragma once
// A badge or ticket template (.fr3, XML) as the designer edits it: the file's XML kept whole as a
// document tree, so that what the designer does not know (other elements, attributes, comments,
// their order) is written back exactly as it was read; and, on top of it, the page "Page1" with
// its bands and objects, whose boxes, texts and looks the designer changes attribute by
// attribute.
//
// Positions and sizes are in the format's units (96 to the inch), boxes of the design in page
// units from the top-left corner of the printable area; paper size and margins in millimetres.

#include <QByteArray>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace marlox {

/// One node of the XML file as read.
struct TXmlNode {
    enum class Type : std::uint8_t {
        Document,     ///< the file itself: the root element and what surrounds it
        Element,      ///< Name, Attributes, Children
        Text,         ///< Text (white space between elements included)
        CData,        ///< Text
        Comment,      ///< Text
        Instruction,  ///< Name (the target) and Text (the data)
        Dtd,          ///< Text, the whole declaration
    };

    Type Kind = Type::Element;
    QString Name;
    QString Text;
    std::vector<std::pair<QString, QString>> Attributes;  ///< in the file's order
    std::vector<TXmlNode> Children;

    bool Has(QStringView name) const;
    QString Attribute(QStringView name, const QString& fallback = {}) const;
    /// The attribute as a number; `fallback` when it is missing or no number.
    double Number(QStringView name, double fallback = 0) const;
    /// Sets the attribute in its place, or appends it when the element has none of that name.
    void Set(const QString& name, const QString& value);
    void Remove(QStringView name);
};

/// A node by the indexes of the children leading to it from the document node.
using TNodePath = std::vector<int>;

/// What the designer makes of an object.
enum class TDesignKind : std::uint8_t {
    Text,       ///< a memo of fixed text (fields may be inside it)
    DataField,  ///< a memo bound to one field of the badge data set
    Picture,
    Line,
    Shape,
    QrCode,   ///< TfrxBarcode2DView (QR, DataMatrix ...)
    BarCode,  ///< TfrxBarCodeView (Code 128, EAN-13 ...)
    Other,    ///< a class the designer does not edit: moved and sized only
};

struct TDesignBand {
    TNodePath Path;
    QString Class;
    QString Name;
    QRectF Box;  ///< page units; as wide as the printable area
};

struct TDesignObject {
    TNodePath Path;
    TNodePath Band;  ///< empty: the object is placed on the page itself
    TDesignKind Kind = TDesignKind::Other;
    QString Class;
    QString Name;
    QRectF Box;  ///< page units
};

/// Units of the template per millimetre.
inline constexpr double kUnitsPerMm = 96.0 / 25.4;

/// A number as the file writes it: at most two decimals, no trailing zeros.
QString FormatNumber(double value);

/// The memo text of a field of the badge data set: [empInfo."Name"].
QString FieldText(const QString& field);
/// The field a text consists of alone ([empInfo."Name"], quotes optional); empty when the text is
/// anything else.
QString FieldOfText(const QString& text);

/// The attribute that holds a memo's text, as the renderer reads it: "Text", "Memo.UTF8W" or
/// "Memo.UTF8", the first the memo has ("Text" when it has none).
QString MemoTextAttribute(const TXmlNode& memo);
/// Font style bits (bold 1, italic 2, underline 4, strike-out 8) from a number or the fs names.
int FontStyle(const TXmlNode& e);
/// Frame sides (left 1, right 2, top 4, bottom 8) from a number or the ft names.
int FrameSides(const TXmlNode& e);
/// The field a code binds: its expression (<empInfo."EmpNo">), else its DataField; empty for a
/// code of fixed text.
QString CodeField(const TXmlNode& code);

class TTemplateDocument {
public:
    /// Reads a template; nullopt with the reason when the file is missing, unreadable, not XML,
    /// not a report or without a report page.
    static std::optional<TTemplateDocument> Load(const QString& fileName, QString& error);
    static std::optional<TTemplateDocument> Parse(const QByteArray& text, QString& error);
    /// A template with nothing on it: the page "Page1" of the paper size (millimetres, no margins)
    /// with one data band over the badge data set, as high as the page, a new page each row.
    static TTemplateDocument Blank(double paperWidth, double paperHeight);

    /// The whole file as UTF-8 XML.
    QByteArray Text() const;
    /// Writes the file (replaced only once the whole text is written); false with the reason.
    bool Save(const QString& fileName, QString& error) const;

    const TXmlNode& Node(const TNodePath& path) const;
    TXmlNode& Node(const TNodePath& path);
    /// True when the path leads to an element.
    bool IsElement(const TNodePath& path) const;

    /// The designed page: "Page1", else the first report page.
    const TNodePath& PagePath() const { return page_; }
    /// Paper size in millimetres.
    QSizeF PaperSize() const;
    /// Sets the paper size; a value of 0 or less keeps that side.
    void SetPaperSize(double width, double height);
    /// Margins in millimetres.
    QMarginsF Margins() const;
    /// The printable area's size in page units.
    QSizeF PrintableSize() const;

    std::vector<TDesignBand> Bands() const;
    /// The page's objects, then those of each band, in the file's order (the order they are
    /// drawn in).
    std::vector<TDesignObject> Objects() const;
    /// The object at the path; nullopt when there is none.
    std::optional<TDesignObject> Object(const TNodePath& path) const;

    /// Moves and sizes the object to a box in page units (stored relative to its band).
    void SetBox(const TDesignObject& object, const QRectF& box);
    /// Adds an object of that kind, named after its class, into the band (empty path: the page)
    /// with its top-left corner at `at` (page units). `field` binds a data field. Returns its path.
    TNodePath Add(TDesignKind kind, const TNodePath& band, QPointF at,
                  const QString& field = QStringLiteral("Name"));
    /// Removes the object (and the white space before it).
    void Remove(const TNodePath& path);
    /// A name no element of the file has yet: the stem and the lowest free number.
    QString UniqueName(const QString& stem) const;
    /// True when an element other than `except` has that name (without regard to case).
    bool NameTaken(const QString& name, const TNodePath& except) const;

private:
    TXmlNode root_{TXmlNode::Type::Document, {}, {}, {}, {}};
    TNodePath page_;
};

}  // namespace marlox
