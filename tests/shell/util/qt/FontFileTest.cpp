// Font files: what is written, what is read back, and the errors of a missing or foreign file.
#include "shell/util/FontFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sstream>

namespace marlox {

class FontFileTest : public QObject {
    Q_OBJECT

private slots:
    void colorsAreWindowsColorValues()
    {
        // A Windows color value keeps red in the lowest byte and blue in the highest. So 0x0000FF
        // is pure red, and 16777201 (0xFFFFF1) gives red 0xF1 with green and blue at 0xFF.
        QCOMPARE(ColorFromWinColor(0x0000FF), QColor(255, 0, 0));
        QCOMPARE(ColorFromWinColor(16777201), QColor(0xF1, 0xFF, 0xFF));
        // The same layout in reverse: red 0x12, green 0x34 and blue 0x56 pack into 0x563412.
        QCOMPARE(WinColorFromColor(QColor(0x12, 0x34, 0x56)), 0x563412);
    }

    void aFontIsWrittenAndReadBack()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("NameFont.fnt"));
        TFontSpec written;
        written.Font = QFont(QStringLiteral("微软雅黑"));
        written.Font.setPointSizeF(24.5);
        written.Font.setBold(true);
        written.Font.setUnderline(true);
        // This color is stored as the Windows value 0x302010. In decimal that is 3153936, the
        // number the Color line below must show.
        written.Color = QColor(0x10, 0x20, 0x30);
        QVERIFY(SaveFontToFile(written, file));

        // The file is read as raw bytes, so the comparison checks the exact UTF-8 name and the
        // bare "\n" line ends, with no line-end translation on the way back.
        std::ifstream in(file.toStdString(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        QCOMPARE(QString::fromStdString(text.str()),
                 QStringLiteral("[Font]\nName=微软雅黑\nSize=24.5\nColor=3153936\nBold=true\n"
                                "Italic=false\nUnderline=true\nStrikeOut=false\n"));

        TFontSpec read;
        QVERIFY(LoadFontFromFile(file, read));
        QCOMPARE(read.Font.family(), QStringLiteral("微软雅黑"));
        // The point size 24.5 is compared exactly, so a fractional size must survive the text
        // round trip.
        QCOMPARE(read.Font.pointSizeF(), 24.5);
        QVERIFY(read.Font.bold());
        QVERIFY(!read.Font.italic());
        QVERIFY(read.Font.underline());
        QCOMPARE(read.Color, written.Color);
    }

    void aMissingOrForeignFileRaises()
    {
        QTemporaryDir dir;
        TFontSpec font;
        // A missing file throws std::runtime_error rather than returning false.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 LoadFontFromFile(dir.filePath(QStringLiteral("none.fnt")), font));
        const QString foreign = dir.filePath(QStringLiteral("x.fnt"));
        // This file is readable but has no [Font] section, which also throws.
        std::ofstream(foreign.toStdString()) << "[Other]\nName=x\n";
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, LoadFontFromFile(foreign, font));
        // QTemporaryDir does not create the subfolder, so the save has nowhere to write and
        // throws.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            SaveFontToFile(font, dir.filePath(QStringLiteral("missing-folder/x.fnt"))));
    }
};

}  // namespace marlox

QTEST_MAIN(marlox::FontFileTest)
#include "FontFileTest.moc"
