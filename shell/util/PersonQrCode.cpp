/*
 * Builds QR pictures with libqrencode. PersonQrImage encodes the UTF-8 bytes and paints each dark
 * module as a square of pixels inside a one-module white border. QrPicture draws a
 * one-pixel-per-module code scaled onto a white canvas, JpegBytes turns an image into JPEG bytes
 * in memory, and PersonQrJpeg chains them at the stored size.
 */
#include "shell/util/PersonQrCode.h"

#include <QBuffer>
#include <QPainter>

#include <qrencode.h>

#include <algorithm>

#include <memory>

namespace marlox {

QImage PersonQrImage(const QString& text, int moduleSize)
{
    const QByteArray data = text.toUtf8();  // toUtf8 writes no byte-order mark
    if (data.isEmpty() || moduleSize < 1)
        return {};
    // Version 0 lets the library pick the smallest version that holds the data; the unique_ptr
    // frees the code with QRcode_free on every return.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()),
                          reinterpret_cast<const unsigned char*>(data.constData()), 0,
                          QR_ECLEVEL_L),
        &QRcode_free);
    if (!code)
        return {};
    constexpr int kQuietZone = 1;
    // For example, a code 21 modules wide at moduleSize 4 gives (21 + 2) * 4 = 92 pixels a side.
    const int modules = code->width + 2 * kQuietZone;
    QImage image(modules * moduleSize, modules * moduleSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // Only bit 0 of each module byte is read; it marks a dark module.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < moduleSize; ++dy)
                for (int dx = 0; dx < moduleSize; ++dx)
                    image.setPixel((x + kQuietZone) * moduleSize + dx,
                                   (y + kQuietZone) * moduleSize + dy, qRgb(0, 0, 0));
        }
    return image;
}

QImage QrPicture(const QString& text, const QSize& size)
{
    const QImage code = PersonQrImage(text, 1);
    if (code.isNull() || size.isEmpty())
        return {};
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // For a 120 x 80 size the code fills an 80 x 80 square at the top left and the rest stays
    // white.
    const int side = std::min(size.width(), size.height());
    QPainter painter(&picture);
    painter.drawImage(QRect(0, 0, side, side), code);
    return picture;
}

QByteArray JpegBytes(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

QByteArray PersonQrJpeg(const QString& empNo)
{
    return JpegBytes(QrPicture(empNo, kStoredQrSize));
}

}  // namespace marlox
