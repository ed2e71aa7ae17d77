// The Windows font names of templates and font files draw with installed free fonts of the same
// kind, and a rare name character outside the basic plane (𠮷) gets a real glyph from the
// Extension B fallback in the fonts the windows use, not a box.
#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include "shell/ui/FontSubstitutes.h"

using namespace marlox;

namespace {

/// The family and glyph index each character of `text` is drawn with in `font`.
QStringList GlyphFamilies(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            families << QStringLiteral("%1:%2").arg(run.rawFont().familyName()).arg(glyph != 0);
    return families;
}

}  // namespace

class FontSubstitutesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallFontSubstitutes(); }

    void windowsNamesResolveToTheirKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("family");
        QTest::newRow("Song") << "宋体"
                              << "AR PL UMing CN";
        QTest::newRow("Song, English name") << "SimSun"
                                            << "AR PL UMing CN";
        QTest::newRow("Hei") << "黑体"
                             << "WenQuanYi Zen Hei";
        QTest::newRow("Kai") << "楷体"
                             << "AR PL UKai CN";
        QTest::newRow("YaHei") << "微软雅黑"
                               << "WenQuanYi Micro Hei";
        QTest::newRow("Arial") << "Arial"
                               << "Liberation Sans";
        QTest::newRow("Times New Roman") << "Times New Roman"
                                         << "Liberation Serif";
    }
    void windowsNamesResolveToTheirKind()
    {
        QFETCH(QString, name);
        QFETCH(QString, family);
        QCOMPARE(QFontInfo(QFont(name)).family(), family);
    }

    void extensionBCharactersHaveGlyphs_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("the windows' font") << QString();
        QTest::newRow("a template's 宋体") << "宋体";
        QTest::newRow("a template's 微软雅黑") << "微软雅黑";
    }
    void extensionBCharactersHaveGlyphs()
    {
        QFETCH(QString, family);
        QLabel label;
        const QFont font = family.isEmpty() ? label.font() : QFont(family);
        for (const char32_t rare : {U'\U00020BB7', U'\U00020000'}) {
            const QStringList drawn = GlyphFamilies(font, QString::fromUcs4(&rare, 1));
            QCOMPARE(drawn.size(), qsizetype{1});
            QVERIFY2(drawn[0].startsWith("HanaMin") && drawn[0].endsWith(":1"),
                     qPrintable(drawn.join(',')));
        }
    }
};

QTEST_MAIN(FontSubstitutesTest)
#include "FontSubstitutesTest.moc"
