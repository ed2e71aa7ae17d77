#include "meetings/persons/PersonSupport.h"

#include <QBuffer>
#include <QComboBox>
#include <QPainter>

#include "shell/util/PersonQrCode.h"

namespace marlox {

void AddCategoryItem(QComboBox& box, const QString& text, int level)
{
    const QString indent(level > 1 ? 2 * (level - 1) : 0, QChar(0x3000));
    box.addItem(indent + text, text);
}

void SelectCategory(QComboBox& box, const QString& text)
{
    int index = box.findData(text);
    if (index < 0) {
        box.addItem(text, text);
        index = box.count() - 1;
    }
    box.setCurrentIndex(index);
}

QString CategoryText(const QComboBox& box)
{
    const QVariant data = box.currentData();
    return data.isValid() ? data.toString() : box.currentText();
}

std::pair<QString, QString> SplitCategory(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return {QString(), trimmed};
    return {trimmed.left(dash), trimmed.mid(dash + 1)};
}

QStringList ChoiceOptions(const QString& info)
{
    return info.isEmpty() ? QStringList() : info.split(QLatin1Char('|'));
}

QDateTime ToQDateTime(TDateTime value)
{
    const auto parts = TryDecodeDateTime(value);
    if (!parts)
        return {};
    return QDateTime(QDate(parts->year, parts->month, parts->day),
                     QTime(parts->hour, parts->minute, parts->second, parts->millisecond));
}

TDateTime FromQDateTime(const QDateTime& value)
{
    const QDate date = value.date();
    const QTime time = value.time();
    return TryEncodeDateTime({date.year(), date.month(), date.day(), time.hour(), time.minute(),
                              time.second(), time.msec()})
        .value_or(0.0);
}

QImage QrPicture(const QString& text, const QSize& size)
{
    const QImage code = PersonQrImage(text, 1);
    if (code.isNull() || size.isEmpty())
        return {};
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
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

}  // namespace marlox
