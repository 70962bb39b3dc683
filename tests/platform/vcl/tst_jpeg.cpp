/*
 * Decodes the two bulb pictures from the resources and checks their size and two sample colours.
 * It then feeds damaged data to DecodeJpeg and checks that each case returns, with a null image
 * wherever no picture can come out.
 */
#include "platform/vcl/Jpeg.h"

#include <QFile>
#include <QTest>

namespace {
// Reads a picture from the embedded resources, or returns an empty array when it cannot be opened.
QByteArray Resource(const QString& name)
{
    QFile file(":/vorn/pictures/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestJpeg : public QObject {
    Q_OBJECT

private slots:
    void picturesDecodeAtTheirNaturalSize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("glassAt");
        QTest::addColumn<QColor>("glass");
        QTest::newRow("unlit bulb") << "bulb-off.jpg" << QSize(22, 32) << QPoint(11, 5) << QColor(226, 228, 232);
        QTest::newRow("lit bulb") << "bulb-on.jpg" << QSize(21, 30) << QPoint(10, 4) << QColor(255, 222, 40);
    }

    void picturesDecodeAtTheirNaturalSize()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QPoint, glassAt);
        QFETCH(QColor, glass);
        const QImage image = DecodeJpeg(Resource(name));
        QCOMPARE(image.size(), size);
        // JPEG is lossy, so colours count as equal when each channel differs by less than 24.
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
        };
        QVERIFY(near(image.pixelColor(0, 0), Qt::white));
        QVERIFY(near(image.pixelColor(glassAt), glass));
    }

    void damagedDataIsACleanFailure_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("decodes"); // whether a picture may still come out
        const QByteArray good = Resource("bulb-on.jpg");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not a jpeg") << QByteArray("GIF89a and then some text") << false;
        QTest::newRow("header only") << good.left(20) << false;
        QByteArray noise = good;
        // Every third byte from offset 200 up to the last two is set to 0xFF, scattering marker
        // bytes through the data while the final two bytes stay intact.
        for (int i = 200; i < noise.size() - 2; i += 3)
            noise[i] = static_cast<char>(0xFF);
        QTest::newRow("markers in the scan") << noise << true;
        QByteArray huge = good;
        // FF C0 starts a baseline frame header. In the JPEG layout, bytes 5 and 6 after the marker
        // hold the image height, which is set here to 65535.
        const int sof = huge.indexOf("\xFF\xC0");
        if (sof > 0) {
            huge[sof + 5] = '\xFF';
            huge[sof + 6] = '\xFF';
        }
        QTest::newRow("absurd height") << huge << false;
    }

    void damagedDataIsACleanFailure()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, decodes);
        // libjpeg's own handler would end the process here; ours returns.
        const QImage image = DecodeJpeg(data);
        // Damaged scan data may still yield an image, but only at the picture's true size of 21 by
        // 30.
        if (decodes)
            QVERIFY(image.isNull() || image.size() == QSize(21, 30));
        else
            QVERIFY(image.isNull());
    }
};

QTEST_GUILESS_MAIN(TestJpeg)
#include "tst_jpeg.moc"
