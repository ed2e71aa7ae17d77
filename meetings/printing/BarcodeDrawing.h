#pragma once
// Barcodes of the templates (1-D bar codes and the 2-D codes other than QR) through zint: the
// template's bar type names its symbology, zint encodes the text and lays the bars out, and the
// drawing is scaled into the object's box on any paint device, so the bars stay sharp.

#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;
class QFont;

namespace marlox {

/// The zint symbology of a template bar type ("bcCode128", "bcCodeEAN13", "bcCodeDataMatrix"
/// ...); 0 for a bar type that is not drawn.
int BarcodeSymbology(const QString& barType);

/// True for the symbologies drawn square (2-D codes), false for bar codes stretched to the box.
bool IsMatrixSymbology(int symbology);

/// An encoded symbol in zint's own units: the bars (or modules) and the human-readable texts.
struct TBarcodeDrawing {
    struct TText {
        QPointF Baseline;  ///< where the text stands; x is its centre, left or right by `Align`
        double Size = 0;   ///< character height
        Qt::Alignment Align = Qt::AlignHCenter;
        QString Text;
    };
    QSizeF Size;  ///< the whole symbol with its quiet zones and texts
    std::vector<QRectF> Bars;
    std::vector<TText> Texts;
    QString Error;  ///< why nothing could be encoded (empty: encoded)
};

/// Encodes `text` as `symbology` with quiet zones, and the human-readable text under 1-D codes
/// when `showText` is set.
TBarcodeDrawing EncodeBarcode(int symbology, const QString& text, bool showText);

/// Paints the drawing into `box`: 2-D codes square and centred, bar codes stretched over the box;
/// `rotation` turns it (0, 90, 180, 270 degrees counter-clockwise) about the box's centre.
/// `textFont` gives the family of the human-readable text; `fontScale` converts character heights
/// into the painter's point sizes.
void PaintBarcode(QPainter& painter, const TBarcodeDrawing& drawing, int symbology,
                  const QRectF& box, int rotation, const QFont& textFont, double fontScale);

}  // namespace marlox
