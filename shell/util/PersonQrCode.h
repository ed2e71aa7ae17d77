#pragma once
// The picture of a person's QR code: the text (the person number) as UTF-8 without a byte-order
// mark, byte mode, error-correction level L, the smallest version that holds it, a quiet zone
// of one module, black on white.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace marlox {

/// The QR code of `text` with `moduleSize` pixels a module; a null image when the text is
/// empty or too long for a QR code.
QImage PersonQrImage(const QString& text, int moduleSize = 4);

/// The QR code of `text` drawn on a white picture of `size`, stretched from the top-left corner
/// to fill the shorter side; a null image when the text cannot be encoded.
QImage QrPicture(const QString& text, const QSize& size);

/// The picture as JPEG bytes; empty for a null picture.
QByteArray JpegBytes(const QImage& image);

/// The size of the QR picture stored with a person (`Employee.QrCodeImg`).
inline constexpr QSize kStoredQrSize{120, 120};

/// The QR picture stored with a person, made from the person number: QrPicture at
/// kStoredQrSize as JPEG; empty when the number cannot be encoded.
QByteArray PersonQrJpeg(const QString& empNo);

}  // namespace marlox
