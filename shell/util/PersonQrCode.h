#pragma once
// The picture of a person's QR code: the text (the person number) as UTF-8 without a byte-order
// mark, byte mode, error-correction level L, the smallest version that holds it, a quiet zone
// of one module, black on white.

#include <QImage>
#include <QString>

namespace marlox {

/// The QR code of `text` with `moduleSize` pixels a module; a null image when the text is
/// empty or too long for a QR code.
QImage PersonQrImage(const QString& text, int moduleSize = 4);

}  // namespace marlox
