#pragma once
// The badge and ticket templates: the part of the report template format (.fr3, XML) that our
// badges and tickets use, read into a plain model that the renderer paints. What the reader does
// not know (other object classes, bands, attributes) is logged and left out, never fatal; a file
// that is missing or not a template gives an error text. README.md lists the supported subset.
//
// Positions and sizes are in the format's units, 96 to the inch (1 cm = 37.7953); paper size
// and margins are in millimetres.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace marlox {

/// Units of the template per inch.
inline constexpr double kTemplateUnitsPerInch = 96.0;

enum class TReportObjectKind : std::uint8_t {
    Memo,     ///< text with data fields in brackets
    Picture,  ///< a picture from a file or set by the program by the object's name
    Line,     ///< from the top-left corner to the corner width and height away
    Shape,    ///< rectangle, rounded rectangle, ellipse, triangle, diamond or diagonal
    QrCode,   ///< a QR code of an expression
    Barcode,  ///< a 1-D barcode or another 2-D code of an expression, drawn by zint
};

enum class TShapeKind : std::uint8_t {
    Rectangle,
    RoundRectangle,
    Ellipse,
    Triangle,
    Diamond,
    Diagonal1,
    Diagonal2,
};

/// Frame sides (bit set, as the format stores them).
enum TFrameSide : std::uint8_t {
    kFrameLeft = 1,
    kFrameRight = 2,
    kFrameTop = 4,
    kFrameBottom = 8,
};

struct TReportObject {
    TReportObjectKind Kind = TReportObjectKind::Memo;
    QString Name;
    double Left = 0, Top = 0, Width = 0, Height = 0;
    // Text
    QString Text;  ///< with "[dataset."field"]" and "[Date]" style expressions
    QFont Font;
    QColor FontColor = Qt::black;
    Qt::Alignment HAlign = Qt::AlignLeft;
    Qt::Alignment VAlign = Qt::AlignTop;
    bool WordWrap = true;
    QColor Fill;  ///< invalid: transparent
    // Frame (also the pen of lines and shapes)
    std::uint8_t FrameSides = 0;
    double FrameWidth = 1;
    QColor FrameColor = Qt::black;
    // Picture
    QString FileLink;  ///< picture file; relative names from the template's folder
    bool Stretched = true;
    bool KeepAspectRatio = true;
    bool Center = false;
    QImage Image;  ///< set by the program (SetPicture) or loaded from FileLink
    // Shape and line
    TShapeKind Shape = TShapeKind::Rectangle;
    // Codes: the expression whose value they carry
    QString Expression;
    int Symbology = 0;     ///< barcodes: the zint symbology (BARCODE_...)
    bool ShowText = true;  ///< 1-D barcodes: the human-readable text under the bars
    int Rotation = 0;      ///< barcodes: 0, 90, 180 or 270 degrees, counter-clockwise
};

enum class TBandKind : std::uint8_t {
    ReportTitle,
    PageHeader,
    MasterData,
    ReportSummary,
    PageFooter,
    GroupHeader,  ///< starts each group of master rows whose `Condition` has one value
    GroupFooter,  ///< ends each such group; paired with the headers from the inside out
    Child,        ///< printed right after the band that names it in `Child`
};

struct TReportBand {
    TBandKind Kind = TBandKind::MasterData;
    QString Name;
    double Top = 0;  ///< design position; used for the page footer's order only
    double Height = 0;
    QString DataSet;  ///< the data set whose rows the master band repeats
    bool StartNewPage = false;
    QString Condition;  ///< group header: the expression whose change starts a group
    QString Child;      ///< the name of the child band printed after this one (empty: none)
    std::vector<TReportObject> Objects;
};

struct TReportPage {
    QString Name;
    double PaperWidth = 210;  ///< millimetres
    double PaperHeight = 297;
    bool Landscape = false;
    double LeftMargin = 0, TopMargin = 0, RightMargin = 0, BottomMargin = 0;
    std::vector<TReportBand> Bands;
    std::vector<TReportObject> Objects;  ///< placed on the page itself: on every page
};

/// The picture of a "Picture.PropData" attribute: hexadecimal text of the picture's class name
/// followed by its file (BMP, PNG, JPEG or GIF, with or without a length in front); a null image
/// when no picture can be read from it.
QImage ReadPictureData(QStringView hexText);

/// The largest template the program reads. Badge and ticket templates, pictures included, are
/// far smaller; a larger file is refused before it is read.
inline constexpr qint64 kMaxTemplateBytes = 4LL * 1024 * 1024;

/// The bytes of a template file, or nothing with `error` naming the file and why it cannot be read
/// (missing, unreadable, larger than kMaxTemplateBytes).
std::optional<QByteArray> ReadTemplateFile(const QString& fileName, QString& error);

class TReportTemplate {
public:
    /// Reads a template file; nullopt with the reason in `error` when the file is missing,
    /// unreadable, not XML or holds no report page.
    static std::optional<TReportTemplate> Load(const QString& fileName, QString& error);
    /// Reads a template from its text; `folder` is where relative picture files are looked for.
    /// A text larger than kMaxTemplateBytes is refused.
    static std::optional<TReportTemplate> Parse(const QByteArray& text, const QString& folder,
                                                QString& error);

    /// The page of that name (names compare without regard to case); null when missing.
    TReportPage* FindPage(const QString& name);
    /// The object of that name on any page; null when missing.
    TReportObject* FindObject(const QString& name);
    /// Gives the picture object of that name the image; false when there is no such picture.
    bool SetPicture(const QString& name, const QImage& image);

    std::vector<TReportPage> Pages;
    /// Copies the template asks for (at least 1).
    int Copies = 1;
    /// What the renderer does not draw, each element class, attribute and picture once (also
    /// logged once): objects and bands of other classes, their attributes that change a print
    /// ("Rotation of TfrxMemoView \"Memo1\""), scripts, styles, variables.
    QStringList Skipped;
};

}  // namespace marlox
