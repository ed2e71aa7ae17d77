// marlox-assets: draws the pictures, writes the sounds and the font files that lie beside the
// program ("2.jpg", "1.jpg", "card.jpg", "login.png", "welcome.png", the sign-in sounds and the
// font files of the welcome screen, the kiosk and the prize draw). Everything is made here from
// shapes, tones and the system's CJK font, so the program ships no outside artwork.
//
//   marlox-assets <folder>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

/// Family of the CJK font the pictures and font files use.
const QString kFamily = QStringLiteral("WenQuanYi Micro Hei");

QFont Font(int pixels, bool bold = false)
{
    QFont font(kFamily);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

/// Soft diagonal bands of light over a picture.
void Bands(QPainter& p, const QRect& r, const QColor& light, int count)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        QColor c = light;
        c.setAlpha(10 + 6 * (i % 3));
        p.setBrush(c);
        const int x = r.width() * i / count - r.height() / 2;
        QPolygon band;
        band << QPoint(x, r.bottom()) << QPoint(x + r.height(), r.top())
             << QPoint(x + r.height() + r.width() / (2 * count), r.top())
             << QPoint(x + r.width() / (2 * count), r.bottom());
        p.drawPolygon(band);
    }
    p.restore();
}

/// The backdrop of the welcome window and the kiosk: deep blue, light from the top, a gold rule
/// near the bottom; the texts on it are the window's own labels.
QImage WelcomeBackdrop()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(0x12, 0x3a, 0x7a));
    sky.setColorAt(1, QColor(0x06, 0x14, 0x33));
    p.fillRect(image.rect(), sky);
    QRadialGradient glow(image.width() / 2.0, 0, image.width() * 0.6);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), glow);
    Bands(p, image.rect(), Qt::white, 9);
    p.setPen(QPen(QColor(0xd4, 0xaf, 0x37), 4));
    p.drawLine(160, image.height() - 120, image.width() - 160, image.height() - 120);
    return image;
}

/// The backdrop of the prize draw: festive red with gold rays from the centre.
QImage DrawBackdrop()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient red(image.width() / 2.0, image.height() / 2.0, image.width() * 0.7);
    red.setColorAt(0, QColor(0xc8, 0x1e, 0x1e));
    red.setColorAt(1, QColor(0x5a, 0x05, 0x08));
    p.fillRect(image.rect(), red);
    p.translate(image.width() / 2.0, image.height() / 2.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 24; ++i) {
        p.setBrush(QColor(0xff, 0xd7, 0x00, i % 2 ? 18 : 30));
        QPolygonF ray;
        ray << QPointF(0, 0) << QPointF(1400, -90) << QPointF(1400, 90);
        p.drawPolygon(ray);
        p.rotate(15);
    }
    return image;
}

/// The badge background (85 x 100 mm at 10 pixels a millimetre): white with a blue head band
/// and a gold rule; the printed texts come from the template.
QImage BadgeBackground()
{
    QImage image(850, 1000, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient head(0, 0, image.width(), 0);
    head.setColorAt(0, QColor(0x12, 0x3a, 0x7a));
    head.setColorAt(1, QColor(0x1f, 0x6f, 0xc5));
    p.fillRect(QRect(0, 0, image.width(), 180), head);
    p.fillRect(QRect(0, 180, image.width(), 10), QColor(0xd4, 0xaf, 0x37));
    p.fillRect(QRect(0, image.height() - 60, image.width(), 60), head);
    return image;
}

/// The picture of the login and about dialogs (420 x 110 at twice the resolution).
QImage LoginPicture()
{
    QImage image(840, 220, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient band(0, 0, image.width(), image.height());
    band.setColorAt(0, QColor(0x12, 0x3a, 0x7a));
    band.setColorAt(1, QColor(0x1f, 0x6f, 0xc5));
    p.fillRect(image.rect(), band);
    Bands(p, image.rect(), Qt::white, 6);
    // A check mark in a ring: signed in.
    p.setPen(QPen(QColor(0xd4, 0xaf, 0x37), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(120, 110), 66, 66);
    QPainterPath tick;
    tick.moveTo(88, 112);
    tick.lineTo(112, 138);
    tick.lineTo(156, 84);
    p.drawPath(tick);
    p.setPen(Qt::white);
    p.setFont(Font(64, true));
    p.drawText(QRect(220, 30, 600, 90), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Marlox 会议签到"));
    p.setFont(Font(30));
    p.setPen(QColor(0xdd, 0xe8, 0xff));
    p.drawText(QRect(222, 120, 600, 60), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("签到 · 迎宾 · 胸卡 · 短信"));
    return image;
}

/// The home page picture: a meeting hall's rows of seats in front of a screen.
QImage HomePicture()
{
    QImage image(480, 360, QImage::Format_ARGB32);
    image.fill(QColor(0xf4, 0xf7, 0xfc));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient screen(0, 30, 0, 150);
    screen.setColorAt(0, QColor(0x1f, 0x6f, 0xc5));
    screen.setColorAt(1, QColor(0x12, 0x3a, 0x7a));
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRoundedRect(QRectF(90, 30, 300, 130), 10, 10);
    p.setPen(Qt::white);
    p.setFont(Font(34, true));
    p.drawText(QRectF(90, 30, 300, 130), Qt::AlignCenter, QStringLiteral("欢迎光临"));
    p.setPen(Qt::NoPen);
    const QColor seats[] = {QColor(0xd4, 0xaf, 0x37), QColor(0x1f, 0x6f, 0xc5),
                            QColor(0x12, 0x3a, 0x7a)};
    for (int row = 0; row < 3; ++row) {
        const int y = 195 + row * 52;
        const int n = 7 + row;
        const double w = 360.0 + row * 40;
        for (int i = 0; i < n; ++i) {
            p.setBrush(seats[row]);
            const double x = (image.width() - w) / 2 + i * w / n + 6;
            p.drawRoundedRect(QRectF(x, y, w / n - 12, 34), 8, 8);
        }
    }
    return image;
}

/// One tone of a sound: frequency in Hz (0: silence) and length in milliseconds.
struct Tone {
    double hz;
    int ms;
};

/// A 16-bit mono PCM WAV file of the tones, each with a soft start and end.
bool WriteWav(const QString& file, const std::vector<Tone>& tones)
{
    constexpr int kRate = 22050;
    std::vector<std::int16_t> samples;
    for (const Tone& tone : tones) {
        const int n = kRate * tone.ms / 1000;
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double edge = std::min({1.0, i / (0.01 * kRate), (n - i) / (0.03 * kRate)});
            const double v = tone.hz > 0 ? std::sin(2 * std::numbers::pi * tone.hz * t) * 0.45 +
                                               std::sin(4 * std::numbers::pi * tone.hz * t) * 0.1
                                         : 0.0;
            samples.push_back(static_cast<std::int16_t>(v * edge * 32767));
        }
    }
    QByteArray data;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](std::uint16_t v) {
        data.append(static_cast<char>(v & 0xFF));
        data.append(static_cast<char>(v >> 8));
    };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    data.append("RIFF");
    u32(36 + bytes);
    data.append("WAVEfmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    data.append("data");
    u32(bytes);
    for (const std::int16_t s : samples)
        u16(static_cast<std::uint16_t>(s));
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
}

/// A font file: family, size in points, colour as a Windows colour value (0x00BBGGRR), bold.
bool WriteFontFile(const QString& file, int points, std::uint32_t winColor, bool bold)
{
    const std::string text =
        "[Font]\r\nName=" + kFamily.toStdString() + "\r\nSize=" + std::to_string(points) +
        "\r\nColor=" + std::to_string(winColor) + "\r\nBold=" + (bold ? "true" : "false") +
        "\r\nItalic=false\r\nUnderline=false\r\nStrikeOut=false\r\n";
    QFile out(file);
    return out.open(QIODevice::WriteOnly) &&
           out.write(text.data(), static_cast<qint64>(text.size())) ==
               static_cast<qint64>(text.size());
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: marlox-assets <folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = WelcomeBackdrop().save(folder + "2.jpg", "JPG", 90) &&
              DrawBackdrop().save(folder + "1.jpg", "JPG", 90) &&
              BadgeBackground().save(folder + "card.jpg", "JPG", 92) &&
              LoginPicture().save(folder + "login.png", "PNG") &&
              HomePicture().save(folder + "welcome.png", "PNG");

    // Rising: done; level: already; falling: undone or out; low: failed or unknown.
    ok = ok && WriteWav(folder + "qdcg.wav", {{660, 120}, {880, 120}, {1320, 220}}) &&
         WriteWav(folder + "yjqd.wav", {{880, 150}, {0, 80}, {880, 150}}) &&
         WriteWav(folder + "qdsb.wav", {{330, 250}, {220, 350}}) &&
         WriteWav(folder + "qtcg.wav", {{1320, 120}, {880, 120}, {660, 220}}) &&
         WriteWav(folder + "yjqt.wav", {{660, 150}, {0, 80}, {660, 150}}) &&
         WriteWav(folder + "qtsb.wav", {{300, 250}, {200, 350}}) &&
         WriteWav(folder + "bschry.wav", {{260, 140}, {0, 70}, {260, 140}, {0, 70}, {260, 140}});

    // Light texts for the dark backdrops, readable from three metres on a 1280 x 800 screen.
    constexpr std::uint32_t kWhite = 0xFFFFFF;
    constexpr std::uint32_t kGold = 0x37AFD4;  // 0xD4AF37 as BGR
    constexpr std::uint32_t kPale = 0xFFE8DD;  // 0xDDE8FF as BGR
    ok = ok && WriteFontFile(folder + "NoticeFont.fnt", 40, kGold, true) &&
         WriteFontFile(folder + "NameFont.fnt", 60, kWhite, true) &&
         WriteFontFile(folder + "EmpNoFont.fnt", 32, kPale, false) &&
         WriteFontFile(folder + "MobileFont.fnt", 32, kPale, false) &&
         WriteFontFile(folder + "CompanyFont.fnt", 32, kWhite, false) &&
         WriteFontFile(folder + "JobFont.fnt", 32, kPale, false) &&
         WriteFontFile(folder + "GroupNoFont.fnt", 36, kGold, true) &&
         WriteFontFile(folder + "IdNoFont.fnt", 28, kPale, false) &&
         WriteFontFile(folder + "NameGroupNoFont.fnt", 20, kWhite, false) &&
         WriteFontFile(folder + "LotteryFont.fnt", 48, kGold, true);
    if (!ok) {
        std::fprintf(stderr, "marlox-assets: cannot write the files to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
