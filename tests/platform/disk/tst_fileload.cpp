// The load's one door: which road it takes for which file, and that on each
// road the bytes it hands back are the file's as they were when it was read,
// whatever the file goes through afterwards.

#include "platform/disk/FileLoad.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <linux/magic.h>
#include <optional>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Whether files in the folder can be cloned (btrfs, XFS with reflink).
bool Clones(const QString& folder)
{
    struct statfs fs {};
    return ::statfs(QFile::encodeName(folder).constData(), &fs) == 0
        && (fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC);
}

} // namespace

class TestFileLoad : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void eachRoadKeepsTheBytesAsTheyWere_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("openForWriting"); // by another program meanwhile
        QTest::addColumn<int>("road");
        QTest::addColumn<bool>("privateBytes");
        QTest::newRow("a small file is copied") << qint64(4096) << false << int(TLoadRoad::Copy) << true;
        QTest::newRow("a large file is leased") << (qint64(8) << 20) << false << int(TLoadRoad::Lease) << false;
        QTest::newRow("a large file open for writing is copied") << (qint64(8) << 20) << true << int(TLoadRoad::Copy) << true;
    }

    void eachRoadKeepsTheBytesAsTheyWere()
    {
        QFETCH(qint64, size);
        QFETCH(bool, openForWriting);
        QFETCH(int, road);
        QFETCH(bool, privateBytes);
        if (Clones(dir.path()))
            QSKIP("every file here takes the clone road");
        if (TLoadRoad(road) == TLoadRoad::Lease) {
            if (const QString why = WhyNoLease(dir.path()); !why.isEmpty())
                QSKIP(qPrintable(why));
        }
        const QString file = dir.filePath("side.bin");
        const QByteArray bytes = Pattern(size, 'a');
        WriteWholeFile(file, bytes);
        std::optional<QFile> writer;
        if (openForWriting) {
            writer.emplace(file);
            QVERIFY(writer->open(QIODevice::ReadWrite));
        }

        const TLoadedContent loaded = LoadFileContent(file);
        QCOMPARE(int(loaded.road), road);
        QCOMPARE(loaded.Private(), privateBytes);
        QCOMPARE(loaded.size, size);

        // Another program rewrites the file: a lease is broken (the pages
        // become VORN's first), a copy never was the file.
        QFile rewriter(file);
        QVERIFY(rewriter.open(QIODevice::ReadWrite));
        QCOMPARE(rewriter.write(Pattern(size, 'b')), size);
        rewriter.close();
        QVERIFY(!loaded.mapping || !loaded.mapping->Spoiled());
        QVERIFY(HeldBytes(loaded) == bytes);
    }
};

QTEST_GUILESS_MAIN(TestFileLoad)
#include "tst_fileload.moc"
