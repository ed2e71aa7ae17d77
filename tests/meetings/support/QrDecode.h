#pragma once
// The bytes a QR picture file carries, read back with zxing-cpp (the test oracle).
#include <QImage>
#include <QString>

#include <ZXing/ReadBarcode.h>

#include <string>

namespace marlox::test {

/// The data bytes of the QR code in the picture file at `path`; empty when none is read.
inline std::string DecodeQrFile(const QString& path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result read =
        ZXing::ReadBarcode({image.constBits(), image.width(), image.height(),
                            ZXing::ImageFormat::Lum, static_cast<int>(image.bytesPerLine())},
                           hints);
    const ZXing::ByteArray& bytes = read.bytes();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace marlox::test
