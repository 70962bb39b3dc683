// A side is the file's bytes as they were when it was chosen, whatever
// happens to the file afterwards: on the road that copies it into memory
// (ext4 here) and on the road that clones it (XFS with reflink, loop-mounted).

#include "app/Main.h"
#include "platform/localizer/KLocalizerOnFly.h"
#include "tests/support/FormSteps.h"
#include "tests/support/Programs.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

qint64 FreeBytes(const QString& folder)
{
    struct statvfs st {};
    ::statvfs(QFile::encodeName(folder).constData(), &st);
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// A file of `size` bytes, `block` over and over.
bool WriteBlocks(const QString& path, const QByteArray& block, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qint64 done = 0; done < size; done += block.size()) {
        if (file.write(block) != block.size())
            return false;
    }
    return true;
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
        return scratch.filePath("memory"); // ext4 or tmpfs: copied or mapped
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

    // Every road a side can be held on, every way its file can change after
    // the choice, and every road the join can write: the join writes the
    // bytes as they were chosen. Mapped sides are the files themselves,
    // under a lease; a join over one of them (VORN's own writer) must not
    // change them either, on the road beside and in place.
    void changedOriginalDoesNotReachTheJoin_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("output"); // "new", "off" (over the OFF file, beside) or "off in place"
        for (const char* road : {"memory", "unleased", "mapped", "clone"}) {
            for (const char* change : {"unchanged", "rewritten", "cut", "replaced", "appended"}) {
                for (const char* output : {"new", "off", "off in place"})
                    QTest::addRow("%s, %s, output %s", road, change, output) << road << change << output;
            }
        }
    }

    void changedOriginalDoesNotReachTheJoin()
    {
        QFETCH(QString, road);
        QFETCH(QString, change);
        QFETCH(QString, output);
        const QString dir = folder(road);
        if (dir.isEmpty())
            QSKIP(qPrintable(xfsMissing));
        if (const QString why = WhyNoLease(dir); road == "mapped" && !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString off = dir + "/off.bin", on = dir + "/on.bin";
        // Small files are copied; larger ones mapped or cloned where they can be.
        const int length = road == "memory" ? (1 << 20) + 5 : (3 << 20) + 5;
        const QByteArray offBytes = AllByteValues(length), onBytes = AllByteValues(length + 1).mid(1);
        WriteWholeFile(off, offBytes);
        WriteWholeFile(on, onBytes);
        // A file open for writing elsewhere cannot be leased: it is copied.
        QFile writer(off), onWriter(on);
        if (road == "unleased")
            QVERIFY(writer.open(QIODevice::ReadWrite) && onWriter.open(QIODevice::ReadWrite));

        ScriptedInteraction user;
        TMainForm form;
        ChooseSides(user, form, off, on);
        QVERIFY(form.JoinFilesButton->isEnabled());
        QCOMPARE(MappedNow(off), road == "mapped");
        writer.close();
        onWriter.close();

        // Changed by other programs, as a user's would (a change from within
        // this process would wait, under QEMU's user-mode emulation, for the
        // lease-break signal it sends itself).
        WriteWholeFile(dir + "/rewrite.bin", QByteArray(length, 'X'));
        for (const QString& file : {off, on}) {
            if (change == "unchanged")
                break;
            TProgramRun changed;
            if (change == "rewritten") {
                changed = RunProgram(QStringLiteral("cp"), {dir + "/rewrite.bin", file});
            } else if (change == "cut") {
                changed = RunProgram(QStringLiteral("dd"), {"of=" + file, "bs=5", "seek=1", "count=0", "status=none"});
            } else if (change == "replaced") {
                WriteWholeFile(file + ".new", "replacement");
                changed = RunProgram(QStringLiteral("mv"), {file + ".new", file});
            } else if (change == "appended") {
                changed = RunProgram(QStringLiteral("sh"), {"-c", "printf more >> \"$1\"", "sh", file});
            }
            QVERIFY2(changed.Succeeded(), qPrintable(changed.Why()));
        }
        QFile::remove(dir + "/rewrite.bin");
        const QString out = output == "new" ? dir + "/joined.bin" : off;
        if (output == "off in place") // a second name: the writer rewrites the file itself
            QVERIFY(::link(qPrintable(off), qPrintable(dir + "/off-link.bin")) == 0);
        Choose(user, form.JoinFilesButton, out);
        QCOMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].text, QStringLiteral("Operazione completata"));
        QVERIFY(ReadWholeFile(out) == offBytes + onBytes);
        if (output == "off in place")
            QVERIFY(ReadWholeFile(dir + "/off-link.bin") == offBytes + onBytes); // the same file, rewritten
        // a second join writes the same again
        Choose(user, form.JoinFilesButton, dir + "/again.bin");
        QVERIFY(ReadWholeFile(dir + "/again.bin") == offBytes + onBytes);
        for (const QString& name : QDir(dir).entryList(QDir::Files))
            QFile::remove(dir + "/" + name);
    }

    // A mapped side's file is changed while a join onto a slow medium is
    // reading it. Where its pages can be copied in time, the join writes the
    // bytes as chosen. Where they cannot (a memory cgroup too small for
    // them), the join writes nothing, the old output stays, and the box
    // names the file that changed; the side is let go.
    void sideChangedDuringJoin_data()
    {
        QTest::addColumn<bool>("roomForACopy");
        QTest::newRow("pages copied in time") << true;
        QTest::newRow("no room for a copy") << false;
    }

    void sideChangedDuringJoin()
    {
        QFETCH(bool, roomForACopy);
        if (const QString why = WhyNoLease(scratch.filePath("memory")); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString dir = scratch.filePath("memory"), slowBacking = scratch.filePath("slow-backing"),
                      slow = scratch.filePath("slow");
        QDir().mkpath(slowBacking);
        QDir().mkpath(slow);
        const int length = 24 << 20; // several runs of pages handed to the device
        const QByteArray offBytes = AllByteValues(length), onBytes = AllByteValues(length + 7).mid(7);
        WriteWholeFile(dir + "/off.bin", offBytes);
        WriteWholeFile(dir + "/on.bin", onBytes);
        WriteWholeFile(slowBacking + "/joined.bin", "old output");
        TFaultFs medium(slowBacking, slow, {"--rate", QString::number(12 << 20)}); // the join takes about 4 s
        if (!medium.Failure().isEmpty())
            QSKIP(qPrintable(medium.Failure()));
        std::optional<TMemoryCgroup> cgroup;
        if (!roomForACopy) {
            cgroup.emplace(qint64(64) << 20); // less than VORN keeps free beside a copy
            if (!cgroup->Failure().isEmpty())
                QSKIP(qPrintable(cgroup->Failure()));
        }

        ScriptedInteraction user;
        TMainForm form;
        ChooseSides(user, form, dir + "/off.bin", dir + "/on.bin");
        QVERIFY(MappedNow(dir + "/off.bin"));

        std::atomic<bool> joinEnded {false}, changedDuringJoin {false};
        std::thread other([&] {
            QThread::msleep(500);
            WriteWholeFile(dir + "/off.bin", "cut and rewritten"); // waits while VORN copies, where it can
            changedDuringJoin = !joinEnded;
        });
        Choose(user, form.JoinFilesButton, slow + "/joined.bin");
        joinEnded = true;
        other.join();
        QCOMPARE(user.boxes.size(), 1);
        if (roomForACopy) {
            // The other program was let go while the join went on: VORN held
            // the file only while it copied the pages.
            QVERIFY(changedDuringJoin);
            QCOMPARE(user.boxes[0].text, QStringLiteral("Operazione completata"));
            QVERIFY(ReadWholeFile(slow + "/joined.bin") == offBytes + onBytes);
            QVERIFY(form.JoinFilesButton->isEnabled());
        } else {
            // The join saw the change (it fails at once on it, and may end
            // before the other program's write returns): the box names it.
            QCOMPARE(user.boxes[0].text, QStringLiteral("Il file \"%1\" è cambiato dopo essere stato scelto, o non si può "
                                                        "più leggere: sceglierlo di nuovo").arg(dir + "/off.bin"));
            QCOMPARE(ReadWholeFile(slow + "/joined.bin"), QByteArray("old output"));
            QCOMPARE(QDir(slowBacking).entryList(QDir::Files | QDir::Hidden), QStringList {"joined.bin"});
            QVERIFY(!form.JoinFilesButton->isEnabled());
            // The news came once, with the failed join.
            QCoreApplication::processEvents();
            QCOMPARE(user.boxes.size(), 1);
        }
    }

    // A side that cannot be kept is let go as soon as its file changes, with
    // a box that names it, even while VORN is idle; nothing is joined then.
    void sideThatCannotBeKeptIsLetGo()
    {
        if (const QString why = WhyNoLease(scratch.filePath("memory")); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString dir = scratch.filePath("memory");
        const QByteArray bytes = AllByteValues(8 << 20);
        WriteWholeFile(dir + "/off.bin", bytes);
        WriteWholeFile(dir + "/on.bin", bytes);
        TMemoryCgroup cgroup(qint64(64) << 20);
        if (!cgroup.Failure().isEmpty())
            QSKIP(qPrintable(cgroup.Failure()));
        ScriptedInteraction user;
        TMainForm form;
        ChooseSides(user, form, dir + "/off.bin", dir + "/on.bin");
        QVERIFY(form.JoinFilesButton->isEnabled());

        QVERIFY(QFile::resize(dir + "/on.bin", 100)); // waits for VORN to let go of the lease
        QTRY_COMPARE(user.boxes.size(), 1);
        QCOMPARE(user.boxes[0].text, QStringLiteral("Il file \"%1\" è cambiato dopo essere stato scelto, o non si può "
                                                    "più leggere: sceglierlo di nuovo").arg(dir + "/on.bin"));
        QVERIFY(!form.JoinFilesButton->isEnabled());
        QVERIFY(form.BrowseOnButton->isEnabled());
        QCOMPARE(form.OnEdit->text(), dir + "/on.bin");
        // Choosing it again takes the file as it is now.
        Choose(user, form.BrowseOnButton, dir + "/on.bin");
        QCOMPARE(user.boxes.size(), 2); // the lengths differ now
        QVERIFY(!form.JoinFilesButton->isEnabled());
    }

    // Sides larger than the memory VORN may use are joined all the same:
    // mapped, they live in the page cache, which gives way.
    void joinInAMemoryCgroupSmallerThanTheFiles()
    {
        if (const QString why = WhyNoLease(scratch.filePath("memory")); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString dir = scratch.filePath("memory");
        const qint64 side = qint64(160) << 20;
        const QByteArray block = AllByteValues(1 << 20);
        QVERIFY(WriteBlocks(dir + "/off.bin", block, side) && WriteBlocks(dir + "/on.bin", block, side));
        {
            TMemoryCgroup cgroup(qint64(128) << 20);
            if (!cgroup.Failure().isEmpty())
                QSKIP(qPrintable(cgroup.Failure()));
            ScriptedInteraction user;
            TMainForm form;
            ChooseSides(user, form, dir + "/off.bin", dir + "/on.bin");
            Choose(user, form.JoinFilesButton, dir + "/joined.bin");
            QCOMPARE(user.boxes.size(), 1);
            QCOMPARE(user.boxes[0].text, QStringLiteral("Operazione completata"));
        }
        QFile joined(dir + "/joined.bin");
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QCOMPARE(joined.size(), 2 * side);
        for (qint64 done = 0; done < 2 * side; done += block.size())
            QVERIFY(joined.read(block.size()) == block);
        joined.close();
        for (const QString& name : QDir(dir).entryList(QDir::Files))
            QFile::remove(dir + "/" + name);
    }

    // Sides from a medium that gives no lease (FUSE, a network share) and
    // larger than the memory VORN may take: they load all the same (through
    // a private file on the local disk) and join byte for byte; nothing is
    // left in the cache folder. A 1 GiB side loads in 256 MiB.
    void sidesLargerThanMemoryFromAMediumWithoutLeases()
    {
        const QString backing = scratch.filePath("nolease-backing"), mount = scratch.filePath("nolease");
        QDir().mkpath(backing);
        QDir().mkpath(mount);
        TFaultFs medium(backing, mount, {});
        if (!medium.Failure().isEmpty())
            QSKIP(qPrintable(medium.Failure()));
        const qint64 side = qint64(96) << 20;
        const QByteArray block = AllByteValues(1 << 20);
        QVERIFY(WriteBlocks(backing + "/off.bin", block, side));
        QVERIFY(WriteBlocks(backing + "/on.bin", block.mid(1) + 'x', side));
        {
            QFile big(backing + "/big.bin"); // sparse: no disk to read, 1 GiB to hold
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 30));
        }
        const QString cache = qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + "/.cache") + "/VORN";
        {
            TMemoryCgroup cgroup(qint64(64) << 20);
            if (!cgroup.Failure().isEmpty())
                QSKIP(qPrintable(cgroup.Failure()));
            ScriptedInteraction user;
            TMainForm form;
            ChooseSides(user, form, mount + "/off.bin", mount + "/on.bin");
            Choose(user, form.JoinFilesButton, scratch.filePath("memory") + "/joined.bin");
            QCOMPARE(user.boxes.size(), 1);
            QCOMPARE(user.boxes[0].text, QStringLiteral("Operazione completata"));
        }
        {
            TMemoryCgroup cgroup(qint64(256) << 20);
            ScriptedInteraction user;
            TMainForm form;
            Choose(user, form.BrowseOffButton, mount + "/big.bin");
            QCOMPARE(user.boxes.size(), 0);
            QVERIFY(form.BrowseOnButton->isEnabled()); // loaded
        }
        QFile joined(scratch.filePath("memory") + "/joined.bin");
        QVERIFY(joined.open(QIODevice::ReadOnly));
        QCOMPARE(joined.size(), 2 * side);
        for (qint64 done = 0; done < side; done += block.size())
            QVERIFY(joined.read(block.size()) == block);
        for (qint64 done = 0; done < side; done += block.size())
            QVERIFY(joined.read(block.size()) == block.mid(1) + 'x');
        joined.close();
        QFile::remove(joined.fileName());
        QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Where the file system clones, neither the load nor the join copies:
    // the joined file shares the sides' blocks.
    void cloneRoadSharesBlocks()
    {
        if (xfs.isEmpty())
            QSKIP(qPrintable(xfsMissing));
        const qint64 side = qint64(96) << 20;
        const QByteArray block = AllByteValues(1 << 20);
        QVERIFY(WriteBlocks(xfs + "/off.bin", block, side) && WriteBlocks(xfs + "/on.bin", block, side));
        ScriptedInteraction user;
        TMainForm form;
        const qint64 before = FreeBytes(xfs);
        ChooseSides(user, form, xfs + "/off.bin", xfs + "/on.bin");
        Choose(user, form.JoinFilesButton, xfs + "/joined.bin");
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
