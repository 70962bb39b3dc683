// Which disk a journal's record is for, where the kernel cannot tell disks
// apart (FUSE: no UUID, fsid 0), and a start whose candidate mounts do not
// answer. The disks are the tests' own FUSE file system, mounted with the
// sources and folders each case needs; it can be made to answer nothing.

#include "platform/disk/FileLoad.h"
#include "platform/disk/FileSystemIdentity.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/JournalRecovery.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QByteArray oldContent = Pattern(100000, 'o');

} // namespace

class TestFileSystemIdentity : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString& name) const { return dir->filePath(name); }
    QStringList listing(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QStringList records() const { return listing(path("state/VORN")).filter(QRegularExpression("^(?!(key|ended)$)")); }
    QString hang() const { return path("hang"); }
    // A mount source of this run's own: other FUSE mounts on the machine are other disks.
    static QString Source(const char* disk) { return QStringLiteral("vorn-%1-%2").arg(::getpid()).arg(disk); }
    void Hang() { WriteWholeFile(hang(), "hang"); }
    void Answer() { QFile::remove(hang()); }

    // A disk: a backing folder with photos/image.bin, its FUSE mount point.
    void MakeDisk(const QString& name, const QByteArray& content)
    {
        QDir().mkpath(path(name + "/photos"));
        QDir().mkpath(path("mnt-" + name));
        WriteWholeFile(path(name + "/photos/image.bin"), content);
    }

    // A save of photos/image.bin on the disk mounted at `mount`, killed half
    // way through its rewrite in place.
    void InterruptSave(const QString& mount)
    {
        const QString file = mount + "/photos/image.bin";
        QVERIFY(InterruptSaveInPlace(file, 200000));
        QVERIFY(ReadWholeFile(file) != oldContent);
    }

    // Disks "a" and "b" with a file at the same path; a save of a's in place
    // left interrupted on its mount, which goes again. Why it could not be, if not.
    QString SaveInterruptedOnDiskA()
    {
        MakeDisk("a", oldContent);
        MakeDisk("b", "another file at the same path");
        TFaultFs a(path("a"), path("mnt-a"), {"--fsname", Source("a")});
        if (a.Failure().isEmpty())
            InterruptSave(path("mnt-a"));
        return a.Failure();
    }

    // The start's recovery on a thread of its own, so that a test can see it
    // stuck; the mount must answer before the future goes.
    std::future<QList<TInterruptedSave>> StartRecovery()
    {
        return std::async(std::launch::async, [] { return RecoverInterruptedSaves(); });
    }

    bool LooksReturn()
    {
        for (int i = 0; i < 250 && MountLooksStuck(); ++i)
            QThread::msleep(20);
        return !MountLooksStuck();
    }

private slots:
    void init()
    {
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(path("local"));
        qputenv("XDG_STATE_HOME", QFile::encodeName(path("state")));
    }

    void cleanup()
    {
        if (dir)
            Answer();
        LooksReturn();
        dir.reset();
    }

    // Two FUSE disks look alike to the kernel. A save interrupted on one is
    // neither played back nor forgotten at a start that sees only the other
    // (mounted elsewhere, the same path holding another file), whether that
    // one is mounted from another source or from the same (then it is only
    // probably another disk, and shows no journal); once its own disk is
    // back, beside the other, it is played back there.
    void fuseDisksAreToldApart_data()
    {
        QTest::addColumn<QString>("otherSource");
        QTest::newRow("another source") << Source("b");
        QTest::newRow("the same source") << Source("a");
    }

    void fuseDisksAreToldApart()
    {
        QFETCH(QString, otherSource);
        if (const QString why = SaveInterruptedOnDiskA(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QCOMPARE(records().size(), 1);
        const QStringList onA = listing(path("a/photos"));
        QCOMPARE(onA.size(), 2); // the file and its journal

        TFaultFs b(path("b"), path("mnt-b"), {"--fsname", otherSource});
        QVERIFY2(b.Failure().isEmpty(), qPrintable(b.Failure()));
        QCOMPARE(RecoverInterruptedSaves().size(), 0);
        QCOMPARE(records().size(), 1);
        QCOMPARE(listing(path("b/photos")), QStringList {"image.bin"});
        QCOMPARE(ReadWholeFile(path("b/photos/image.bin")), QByteArray("another file at the same path"));
        QCOMPARE(listing(path("a/photos")), onA);

        TFaultFs a(path("a"), path("mnt-a"), {"--fsname", Source("a")});
        QVERIFY2(a.Failure().isEmpty(), qPrintable(a.Failure()));
        const QList<TInterruptedSave> found = RecoverInterruptedSaves();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].outcome, TRecovery::Restored);
        QCOMPARE(found[0].fileName, path("mnt-a/photos/image.bin"));
        QCOMPARE(ReadWholeFile(path("a/photos/image.bin")), oldContent);
        QCOMPARE(listing(path("a/photos")), QStringList {"image.bin"});
        QCOMPARE(ReadWholeFile(path("b/photos/image.bin")), QByteArray("another file at the same path"));
        QCOMPARE(records(), QStringList());
    }

    // A mount that answers nothing at all, where the record's disk may be:
    // its own disk, or another from the same source while its own is there
    // or not. The start's recovery gives up on it within seconds and keeps
    // the record it cannot settle; loads and saves meanwhile, and a second
    // recovery while the first look still hangs, do not wait for it. Once
    // the disk answers, the save is played back.
    void hungMountHoldsNothingUp_data()
    {
        QTest::addColumn<QString>("hung");
        QTest::addColumn<bool>("ownThere");
        QTest::newRow("its own disk hangs") << "own" << true;
        QTest::newRow("another disk hangs, its own absent") << "other" << false;
        QTest::newRow("another disk hangs, its own there") << "other" << true;
    }

    void hungMountHoldsNothingUp()
    {
        QFETCH(QString, hung);
        QFETCH(bool, ownThere);
        if (const QString why = SaveInterruptedOnDiskA(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QCOMPARE(records().size(), 1);
        // Both from the same source: nothing tells the disks apart but a look at them.
        const QStringList plain {"--fsname", Source("a")}, hangs = plain + QStringList {"--hang-while", hang()};
        // Mounted first, the hung one is looked at first.
        std::optional<TFaultFs> b, a;
        if (hung == "other")
            b.emplace(path("b"), path("mnt-b"), hangs);
        if (ownThere)
            a.emplace(path("a"), path("mnt-a"), hung == "own" ? hangs : plain);
        QVERIFY2(!b || b->Failure().isEmpty(), qPrintable(b->Failure()));
        QVERIFY2(!a || a->Failure().isEmpty(), qPrintable(a->Failure()));
        const bool settles = hung == "other" && ownThere;
        Hang();
        auto answer = qScopeGuard([&] { Answer(); });

        QElapsedTimer clock;
        clock.start();
        std::future<QList<TInterruptedSave>> recovery = StartRecovery();
        // A load and a save elsewhere meanwhile.
        WriteWholeFile(path("local/side.bin"), "side");
        std::future<void> loadAndSave = std::async(std::launch::async, [&] {
            struct stat st {};
            OpenForLoad(path("local/side.bin"), st);
            WriteFileContent(path("local/joined.bin"), std::span<const TByteSpan>());
        });
        const bool loadedAndSaved = loadAndSave.wait_for(1s) == std::future_status::ready;
        const bool recovered = recovery.wait_for(6s) == std::future_status::ready;
        const qint64 recoveryMs = clock.elapsed();
        if (!loadedAndSaved || !recovered) {
            Answer(); // let the stuck calls return before the test ends
            recovery.wait();
            loadAndSave.wait();
        }
        QVERIFY2(loadedAndSaved, "a load and a save waited for the start's recovery on a mount that does not answer");
        QVERIFY2(recovered, qPrintable(QStringLiteral("the recovery took %1 ms on a mount that does not answer").arg(recoveryMs)));
        const QList<TInterruptedSave> found = recovery.get();
        if (settles) {
            QCOMPARE(found.size(), 1);
            QCOMPARE(found[0].outcome, TRecovery::Restored);
            QCOMPARE(ReadWholeFile(path("a/photos/image.bin")), oldContent);
            QCOMPARE(records(), QStringList());
            QVERIFY2(recoveryMs < 2000, qPrintable(QStringLiteral("the disk that answered waited %1 ms").arg(recoveryMs)));
            return;
        }
        QCOMPARE(found.size(), 0);
        QCOMPARE(records().size(), 1);

        // Again while the first look still hangs: that mount is not waited for again.
        QVERIFY(MountLooksStuck());
        clock.restart();
        QCOMPARE(RecoverInterruptedSaves().size(), 0);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("a second recovery took %1 ms").arg(clock.elapsed())));
        QCOMPARE(records().size(), 1);

        Answer();
        QVERIFY(LooksReturn());
        if (!a)
            a.emplace(path("a"), path("mnt-a"), plain);
        const QList<TInterruptedSave> later = RecoverInterruptedSaves();
        QCOMPARE(later.size(), 1);
        QCOMPARE(later[0].outcome, TRecovery::Restored);
        QCOMPARE(ReadWholeFile(path("a/photos/image.bin")), oldContent);
        QCOMPARE(records(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestFileSystemIdentity)
#include "tst_filesystemidentity.moc"
