// A side is the file's bytes as they were when it was chosen, whatever
// happens to the file afterwards: on the road that copies it into memory
// (ext4 here) and on the road that clones it (XFS with reflink, loop-mounted).

#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/statvfs.h>

namespace {

qint64 FreeBytes(const QString& folder)
{
    struct statvfs st {};
    ::statvfs(QFile::encodeName(folder).constData(), &st);
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

} // namespace

class TestSides : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    QString xfs;        // the mounted XFS, when there is one
    QString xfsMissing; // why there is none

    // The folder of a road.
    QString folder(const QString& road)
    {
        if (road == "clone") {
            if (xfs.isEmpty())
                return {};
            return xfs;
        }
        return scratch.filePath("memory");
    }

private slots:
    void initTestCase()
    {
        KLocalizerOnFly->InitLanguages("", "");
        QDir(scratch.path()).mkdir("memory");
        QDir(scratch.path()).mkdir("xfs");
        xfsMissing = MountXfs(scratch.filePath("xfs"), scratch.filePath("xfs.img"), qint64(512) << 20);
        if (xfsMissing.isEmpty())
            xfs = scratch.filePath("xfs");
    }

    void cleanupTestCase()
    {
        if (!xfs.isEmpty())
            Unmount(xfs);
    }

    void changedOriginalDoesNotReachTheJoin_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("output"); // "new", "off" (over the OFF file) or "on"
        for (const char* road : {"memory", "clone"}) {
            for (const char* output : {"new", "off", "on"})
                QTest::addRow("%s, output %s", road, output) << road << output;
        }
    }

    void changedOriginalDoesNotReachTheJoin()
    {
        QFETCH(QString, road);
        QFETCH(QString, output);
        const QString dir = folder(road);
        if (dir.isEmpty())
            QSKIP(qPrintable(xfsMissing));
        const QString off = dir + "/off.bin", on = dir + "/on.bin";
        const QByteArray offBytes = AllByteValues((1 << 20) + 5), onBytes = AllByteValues((1 << 20) + 6).mid(1);
        WriteWholeFile(off, offBytes);
        WriteWholeFile(on, onBytes);

        ScriptedInteraction user;
        TMainForm form;
        user.answerFileDialog(off);
        QTest::mouseClick(form.BrowseOffButton, Qt::LeftButton);
        user.answerFileDialog(on);
        QTest::mouseClick(form.BrowseOnButton, Qt::LeftButton);
        QVERIFY(form.JoinFilesButton->isEnabled());

        // Both files change after they were chosen: rewritten in place, then cut.
        WriteWholeFile(off, QByteArray(offBytes.size(), 'X'));
        WriteWholeFile(on, "short");
        const QString out = output == "off" ? off : output == "on" ? on : dir + "/joined.bin";
        user.answerFileDialog(out);
        QTest::mouseClick(form.JoinFilesButton, Qt::LeftButton);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].text, QStringLiteral("Operazione completata"));
        QVERIFY(ReadWholeFile(out) == offBytes + onBytes);
        // a second join writes the same again
        user.answerFileDialog(dir + "/again.bin");
        QTest::mouseClick(form.JoinFilesButton, Qt::LeftButton);
        QVERIFY(ReadWholeFile(dir + "/again.bin") == offBytes + onBytes);
        for (const QString& name : QDir(dir).entryList(QDir::Files))
            QFile::remove(dir + "/" + name);
    }

    // Where the file system clones, neither the load nor the join copies:
    // the joined file shares the sides' blocks.
    void cloneRoadSharesBlocks()
    {
        if (xfs.isEmpty())
            QSKIP(qPrintable(xfsMissing));
        const qint64 side = qint64(96) << 20;
        const QByteArray block = AllByteValues(1 << 20);
        for (const char* name : {"/off.bin", "/on.bin"}) {
            QFile file(xfs + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (qint64 done = 0; done < side; done += block.size())
                file.write(block);
        }
        ScriptedInteraction user;
        TMainForm form;
        const qint64 before = FreeBytes(xfs);
        user.answerFileDialog(xfs + "/off.bin");
        QTest::mouseClick(form.BrowseOffButton, Qt::LeftButton);
        user.answerFileDialog(xfs + "/on.bin");
        QTest::mouseClick(form.BrowseOnButton, Qt::LeftButton);
        user.answerFileDialog(xfs + "/joined.bin");
        QTest::mouseClick(form.JoinFilesButton, Qt::LeftButton);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(QFileInfo(xfs + "/joined.bin").size(), 2 * side);
        const qint64 used = before - FreeBytes(xfs);
        QVERIFY2(used < (qint64(16) << 20), qPrintable(QStringLiteral("the join used %1 MiB").arg(used >> 20)));
        QFile joined(xfs + "/joined.bin");
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QVERIFY(joined.seek(side - block.size()) && joined.read(block.size()) == block);
        QVERIFY(joined.seek(2 * side - block.size()) && joined.read(block.size()) == block);
    }
};

QTEST_MAIN(TestSides)
#include "tst_sides.moc"
