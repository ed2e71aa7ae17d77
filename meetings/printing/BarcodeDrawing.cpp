/*
 * Maps a template's bar type name to a zint symbology, has zint encode the text into a vector
 * layout, and copies that layout's rectangles and texts into a TBarcodeDrawing in zint's own
 * units. Painting is a separate step that scales the drawing into a box on any QPainter.
 * PaintBarcode must get the same symbology that EncodeBarcode was given, because that symbology
 * decides whether the modules are kept square. The zint symbol is freed before EncodeBarcode
 * returns, so a drawing holds only its own copies of the bars and texts.
 */
#include "meetings/printing/BarcodeDrawing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include <memory>

#include <zint.h>

namespace marlox {

namespace {

// Lets unique_ptr free the zint symbol with ZBarcode_Delete on every return path of EncodeBarcode.
struct TSymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

}  // namespace

// The lookup ignores case and surrounding spaces, so "  bcCode128 " becomes "bccode128". All four
// Code 128 names give the same symbology, and an unknown name gives 0, as "bccodemaxicode" does.
int BarcodeSymbology(const QString& barType)
{
    // Static, so the table is built once, on the first call.
    static const QHash<QString, int> symbologies{
        {QStringLiteral("bccode128"), BARCODE_CODE128},
        {QStringLiteral("bccode128a"), BARCODE_CODE128},
        {QStringLiteral("bccode128b"), BARCODE_CODE128},
        {QStringLiteral("bccode128c"), BARCODE_CODE128},
        {QStringLiteral("bccodeean128"), BARCODE_GS1_128},
        {QStringLiteral("bccodeean13"), BARCODE_EANX},
        {QStringLiteral("bccodeean8"), BARCODE_EANX},
        {QStringLiteral("bccodeupc_a"), BARCODE_UPCA},
        {QStringLiteral("bccodeupc_e0"), BARCODE_UPCE},
        {QStringLiteral("bccode39"), BARCODE_CODE39},
        {QStringLiteral("bccode39extended"), BARCODE_EXCODE39},
        {QStringLiteral("bccode93"), BARCODE_CODE93},
        {QStringLiteral("bccode93extended"), BARCODE_CODE93},
        {QStringLiteral("bccode_2_5_interleaved"), BARCODE_C25INTER},
        {QStringLiteral("bccode_2_5_industrial"), BARCODE_C25IND},
        {QStringLiteral("bccode_2_5_matrix"), BARCODE_C25STANDARD},
        {QStringLiteral("bccodecodabar"), BARCODE_CODABAR},
        {QStringLiteral("bccodemsi"), BARCODE_MSI_PLESSEY},
        {QStringLiteral("bccodepostnet"), BARCODE_POSTNET},
        {QStringLiteral("bccodedatamatrix"), BARCODE_DATAMATRIX},
        {QStringLiteral("bccodepdf417"), BARCODE_PDF417},
        {QStringLiteral("bccodeaztec"), BARCODE_AZTEC},
        {QStringLiteral("bccodemaxicode"), 0},  // hexagons: not drawn
    };
    return symbologies.value(barType.trimmed().toLower(), 0);
}

// Used in two places: EncodeBarcode drops the human-readable text for these codes, and
// PaintBarcode gives them one scale on both axes.
bool IsMatrixSymbology(int symbology)
{
    return symbology == BARCODE_DATAMATRIX || symbology == BARCODE_AZTEC ||
           symbology == BARCODE_QRCODE;
}

TBarcodeDrawing EncodeBarcode(int symbology, const QString& text, bool showText)
{
    TBarcodeDrawing drawing;
    const std::unique_ptr<zint_symbol, TSymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) {
        drawing.Error = QStringLiteral("out of memory");
        return drawing;
    }
    symbol->symbology = symbology;
    symbol->input_mode = UNICODE_MODE;
    // A 2-D code never gets human-readable text, even when showText is set.
    symbol->show_hrt = showText && !IsMatrixSymbology(symbology) ? 1 : 0;
    // The quiet zones become part of the layout, so drawing.Size and the white background painted
    // later include them.
    symbol->output_options |= BARCODE_QUIET_ZONES;
    const QByteArray data = text.toUtf8();
    // Empty text fails before zint is asked. Size stays empty, so PaintBarcode draws nothing for
    // this drawing.
    if (data.isEmpty()) {
        drawing.Error = QStringLiteral("nothing to encode");
        return drawing;
    }
    const int encoded =
        ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                        static_cast<int>(data.size()));
    // Encoding and building the vector layout (at rotation 0, since PaintBarcode does the turning)
    // must both stay below ZINT_ERROR; zint's warnings pass. On failure the reason is zint's own
    // error text.
    if (encoded >= ZINT_ERROR || ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR ||
        !symbol->vector) {
        drawing.Error = QString::fromUtf8(symbol->errtxt);
        return drawing;
    }
    const zint_vector& vector = *symbol->vector;
    drawing.Size = QSizeF(vector.width, vector.height);
    // Only rectangles are copied. Any other shapes in the vector layout are not drawn.
    for (const zint_vector_rect* rect = vector.rectangles; rect; rect = rect->next)
        if (rect->colour != 8)  // white (colour codes 1-8; -1 is the foreground)
            drawing.Bars.emplace_back(rect->x, rect->y, rect->width, rect->height);
    for (const zint_vector_string* string = vector.strings; string; string = string->next) {
        TBarcodeDrawing::TText t;
        t.Baseline = QPointF(string->x, string->y);
        t.Size = string->fsize;
        // zint's halign 1 is taken as left, 2 as right, and any other value as centred.
        t.Align = string->halign == 1   ? Qt::AlignLeft
                  : string->halign == 2 ? Qt::AlignRight
                                        : Qt::AlignHCenter;
        // string->length counts bytes of UTF-8, not characters.
        t.Text = QString::fromUtf8(reinterpret_cast<const char*>(string->text), string->length);
        drawing.Texts.push_back(std::move(t));
    }
    return drawing;
}

void PaintBarcode(QPainter& painter, const TBarcodeDrawing& drawing, int symbology,
                  const QRectF& box, int rotation, const QFont& textFont, double fontScale)
{
    // A failed encoding has an empty Size and paints nothing, which also avoids dividing by zero
    // below.
    if (drawing.Size.isEmpty())
        return;
    painter.save();
    painter.translate(box.center());
    // Moves the origin to the box's centre and turns about it; in Qt, where y points down, a
    // negative angle turns counter-clockwise on the page.
    painter.rotate(-rotation);
    const bool turned = rotation == 90 || rotation == 270;
    // At 90 or 270 degrees the drawing's width runs along the box's height, so the room is
    // transposed: a 100×30 box gives a room of 30×100.
    const QSizeF room = turned ? box.size().transposed() : box.size();
    double sx = room.width() / drawing.Size.width();
    double sy = room.height() / drawing.Size.height();
    // Example: a 20×20 code in a 60×40 room gives sx 3 and sy 2; both become 2, so the code is
    // drawn 40×40, centred.
    if (IsMatrixSymbology(symbology))
        sx = sy = std::min(sx, sy);
    const QSizeF size(drawing.Size.width() * sx, drawing.Size.height() * sy);
    // Puts the scaled drawing's centre on the origin, which is the box's centre.
    painter.translate(-size.width() / 2, -size.height() / 2);
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
    for (const QRectF& bar : drawing.Bars)
        painter.fillRect(QRectF(bar.x() * sx, bar.y() * sy, bar.width() * sx, bar.height() * sy),
                         Qt::black);
    if (!drawing.Texts.empty()) {
        painter.setPen(Qt::black);
        for (const TBarcodeDrawing::TText& text : drawing.Texts) {
            QFont font = textFont;
            // zint's size is the character height; the painter takes points.
            font.setPointSizeF(std::max(1.0, text.Size * sy * 72.0 / 96.0 * fontScale));
            painter.setFont(font);
            const double width = QFontMetricsF(font).horizontalAdvance(text.Text);
            // The baseline's x is the text's left edge, right edge or centre depending on Align,
            // so the measured width moves x back to where the text starts.
            double x = text.Baseline.x() * sx;
            if (text.Align == Qt::AlignHCenter)
                x -= width / 2;
            else if (text.Align == Qt::AlignRight)
                x -= width;
            painter.drawText(QPointF(x, text.Baseline.y() * sy), text.Text);
        }
    }
    painter.restore();
}

}  // namespace marlox
