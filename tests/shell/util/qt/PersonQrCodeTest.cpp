// The picture of a person's QR code: the smallest version at level L in byte mode, one module of
// quiet zone, black finder patterns where the symbol begins.
#include <QTest>

#include "shell/util/PersonQrCode.h"

using namespace marlox;

class PersonQrCodeTest : public QObject {
    Q_OBJECT
private slots:
    void sizeFollowsTheSmallestVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modules");  // symbol width plus the two quiet-zone modules
        // Version 1-L holds 17 bytes, version 2-L 32: a UTF-8 Chinese name counts 3 a character.
        QTest::newRow("person number") << "0400456217" << 21 + 2;
        QTest::newRow("17 bytes") << "12345678901234567" << 21 + 2;
        QTest::newRow("18 bytes") << "123456789012345678" << 25 + 2;
        QTest::newRow("six Chinese characters, 18 bytes")
            << QStringLiteral("欧阳建国秀英") << 25 + 2;
    }
    void sizeFollowsTheSmallestVersion()
    {
        QFETCH(QString, text);
        QFETCH(int, modules);
        const QImage image = PersonQrImage(text, 3);
        QCOMPARE(image.width(), modules * 3);
        QCOMPARE(image.height(), modules * 3);
        // Quiet zone white, the top-left finder's corner black right inside it.
        QCOMPARE(image.pixel(1, 1), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(3 + 1, 3 + 1), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(image.width() - 3 - 2, 3 + 1), qRgb(0, 0, 0));
    }

    void emptyTextGivesNoPicture() { QVERIFY(PersonQrImage(QString()).isNull()); }
};

QTEST_MAIN(PersonQrCodeTest)
#include "PersonQrCodeTest.moc"
