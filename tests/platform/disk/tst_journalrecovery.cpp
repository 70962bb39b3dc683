// Saves a crash interrupted, put right wherever their files are found again:
// a hot journal is played back once (at the next start by its record, or as
// its file is opened or its folder saved into), its old content kept aside
// where the file changed since, another user's left alone; a journal follows
// its disk to another device number or mount point; the temporary file of a
// dead save goes with the next start or save. JournalRecovery.h.

#include "platform/disk/FileLoad.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/RollbackJournal.h"
#include "tests/support/JournalFixture.h"
#include "tests/support/Programs.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How a hot journal is come upon.
enum class TFoundBy { Start, Load, SaveIntoFolder };
// What became of its file after the save died.
enum class TChange { Grow, Replace };

} // namespace

Q_DECLARE_METATYPE(TFoundBy)
Q_DECLARE_METATYPE(TChange)

class TestJournalRecovery : public QObject, public TJournalFixture {
    Q_OBJECT

    // The file whose save is interrupted, and where its old content is kept.
    const QByteArray oldContent = Pattern(100000, 'o');
    QString file() const { return path("out/image.bin"); }
    QString kept() const { return path("out/image (old content).bin"); }
    QStringList journalsBeside() const
    {
        return listing(path("out")).filter(QRegularExpression("^\\.vorn-[0-9]+-[0-9a-f]+\\.journal$"));
    }

    // A save of the file in place that dies half way through its rewrite:
    // its journal beside the file, named for its inode, and its record in
    // the state folder; the journal's name in `journal`.
    void InterruptRewrite(QString* journal = nullptr)
    {
        WriteWholeFile(file(), oldContent);
        struct stat fileStat {};
        QVERIFY(::stat(QFile::encodeName(file()).constData(), &fileStat) == 0);
        const int code = RunInChild([&] {
            const TFileTarget target = ResolveFileTarget(file());
            TFd fd(::openat(target.folder.get(), target.name.constData(), O_RDWR));
            TRollbackJournal rollback(file(), target, fd.get(), 200000);
            const QByteArray half(60000, 'N');
            return ::pwrite(fd.get(), half.constData(), half.size(), 0) == half.size() ? 0 : 1;
        });
        QCOMPARE(code, 0);
        QCOMPARE(records().size(), 1);
        QCOMPARE(journalsBeside().size(), 1);
        QVERIFY(journalsBeside()[0].startsWith(QStringLiteral(".vorn-%1-").arg(fileStat.st_ino)));
        QVERIFY(ReadWholeFile(file()) != oldContent);
        if (journal)
            *journal = journalsBeside()[0];
    }

    // Changes the file after the save died; what it holds then in `changed`.
    void Change(TChange change, QByteArray& changed)
    {
        changed = ReadWholeFile(file());
        if (change == TChange::Grow) {
            const QByteArray more = Pattern(300000, 'g');
            QFile f(file());
            QVERIFY(f.open(QIODevice::Append) && f.write(more) == more.size());
            changed += more;
            return;
        }
        changed = "another file";
        WriteWholeFile(file() + ".new", changed);
        QVERIFY(::rename(QFile::encodeName(file() + ".new").constData(), QFile::encodeName(file()).constData()) == 0);
    }

    // Comes upon the journal as asked, its record lost first where that is
    // not the start (and the start then finds nothing to go by); what the
    // user is told in `found`.
    void Find(TFoundBy by, QList<TInterruptedSave>& found)
    {
        if (by != TFoundBy::Start) {
            LoseRecords();
            QCOMPARE(RecoverInterruptedSaves().size(), 0);
        }
        switch (by) {
        case TFoundBy::Start:
            found = RecoverInterruptedSaves();
            break;
        case TFoundBy::Load: {
            struct stat st {};
            const TFd loaded = OpenForLoad(file(), st);
            QCOMPARE(qint64(st.st_size), QFileInfo(file()).size()); // what is read is what is there now
            found = TakeInterruptedSaves();
            break;
        }
        case TFoundBy::SaveIntoFolder:
            WriteFileContent(path("out/other.bin"), std::span<const TByteSpan>());
            found = TakeInterruptedSaves();
            break;
        }
    }

    // What out/ holds once found: `names`, and the file saved into the folder.
    static QStringList Expected(TFoundBy by, QStringList names)
    {
        if (by == TFoundBy::SaveIntoFolder)
            names << "other.bin";
        names.sort();
        return names;
    }

    // Told once: neither a later start nor a load of the file tells it again.
    void CheckToldOnce(bool fileThere)
    {
        QCOMPARE(RecoverInterruptedSaves().size(), 0);
        struct stat st {};
        if (fileThere)
            OpenForLoad(file(), st);
        QCOMPARE(TakeInterruptedSaves().size(), 0);
    }

private slots:
    void init() { SetUpFolders(); }
    void cleanup() { RemoveFolders(); }

    // A journal left hot by a crash is played back once: at the next start
    // (by its record), or, its record lost (a new home folder, a state folder
    // wiped), when VORN next opens the file or saves into its folder. When the
    // file changed since, it is left as it is and its old content is kept in
    // a file beside it, which the user is told of. Another user's journal is
    // not VORN's to believe: it is not touched, and not told of.
    void untouchedFileGetsItsOldContentBack_data()
    {
        QTest::addColumn<TFoundBy>("by");
        QTest::newRow("at the start") << TFoundBy::Start;
        QTest::newRow("record lost, on load") << TFoundBy::Load;
        QTest::newRow("record lost, on a save into the folder") << TFoundBy::SaveIntoFolder;
    }

    void untouchedFileGetsItsOldContentBack()
    {
        QFETCH(TFoundBy, by);
        QList<TInterruptedSave> found;
        InterruptRewrite();
        if (!QTest::currentTestFailed())
            Find(by, found);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].fileName, file());
        QCOMPARE(found[0].outcome, TRecovery::Restored);
        QCOMPARE(ReadWholeFile(file()), oldContent);
        QCOMPARE(listing(path("out")), Expected(by, {"image.bin"}));
        QCOMPARE(records(), QStringList());
        CheckToldOnce(true);
    }

    void changedFileIsLeftAndItsOldContentKept_data()
    {
        QTest::addColumn<TChange>("change");
        QTest::addColumn<TFoundBy>("by");
        QTest::newRow("grown since, at the start") << TChange::Grow << TFoundBy::Start;
        QTest::newRow("grown since, record lost, on load") << TChange::Grow << TFoundBy::Load;
        QTest::newRow("replaced by another file, on a save into the folder") << TChange::Replace << TFoundBy::SaveIntoFolder;
    }

    void changedFileIsLeftAndItsOldContentKept()
    {
        QFETCH(TChange, change);
        QFETCH(TFoundBy, by);
        QByteArray changed;
        QList<TInterruptedSave> found;
        InterruptRewrite();
        if (!QTest::currentTestFailed())
            Change(change, changed);
        if (!QTest::currentTestFailed())
            Find(by, found);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].fileName, file());
        QCOMPARE(found[0].outcome, TRecovery::KeptAside);
        QCOMPARE(found[0].keptAt, kept());
        QCOMPARE(ReadWholeFile(kept()), oldContent);
        QCOMPARE(ReadWholeFile(file()), changed);
        QCOMPARE(listing(path("out")), Expected(by, {"image.bin", "image (old content).bin"}));
        QCOMPARE(records(), QStringList());
        CheckToldOnce(true);
    }

    void removedFileHasItsOldContentKept()
    {
        QList<TInterruptedSave> found;
        InterruptRewrite();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::remove(file()));
        Find(TFoundBy::Start, found);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].fileName, file());
        QCOMPARE(found[0].outcome, TRecovery::KeptAside);
        QCOMPARE(found[0].keptAt, kept());
        QCOMPARE(ReadWholeFile(kept()), oldContent);
        QCOMPARE(listing(path("out")), QStringList {"image (old content).bin"});
        QCOMPARE(records(), QStringList());
        CheckToldOnce(false);
    }

    // Another user's journal in a shared folder is theirs: left, untold.
    void anotherUsersJournalIsLeftUntold_data()
    {
        QTest::addColumn<TFoundBy>("by");
        QTest::newRow("on load") << TFoundBy::Load;
        QTest::newRow("on a save into the folder") << TFoundBy::SaveIntoFolder;
    }

    void anotherUsersJournalIsLeftUntold()
    {
        QFETCH(TFoundBy, by);
        if (!RunningAsRoot())
            QSKIP("giving a journal to another user needs root");
        QString journal;
        InterruptRewrite(&journal);
        if (QTest::currentTestFailed())
            return;
        const QByteArray changed = ReadWholeFile(file());
        QVERIFY(::chown(QFile::encodeName(path("out/") + journal).constData(), nobodyId, nobodyId) == 0);
        QList<TInterruptedSave> found;
        Find(by, found);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(found.size(), 0);
        QCOMPARE(ReadWholeFile(file()), changed);
        QCOMPARE(listing(path("out")), Expected(by, {"image.bin", journal}));
    }

    // A save interrupted on a disk that comes back another way: the kernel
    // numbers its device anew (a USB disk in another port, LVM, btrfs at
    // every mount), it is mounted under another folder, it is not plugged in
    // at the first start, or the record in the state folder is lost. The
    // journal is found on the disk wherever it is (on btrfs in a subvolume of
    // its own) and played back there; a start without the disk keeps the
    // record for a later one. A file at the disk's root is told by its path
    // as it is now, one slash between the mount point and its name.
    void journalFollowsItsDisk_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("comesBack");
        QTest::addColumn<QString>("folder"); // the file's folder on the disk; empty: its root
        for (const char* type : {"ext4", "xfs", "btrfs"}) {
            for (const char* how : {"another device number", "another mount point", "absent at the first start",
                                    "record lost"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(type, how))) << QString(type) << QString(how)
                                                                                  << QStringLiteral("photos");
            QTest::newRow(qPrintable(QStringLiteral("%1, another mount point, at the disk's root").arg(type)))
                << QString(type) << QStringLiteral("another mount point") << QString();
        }
    }

    void journalFollowsItsDisk()
    {
        QFETCH(QString, type);
        QFETCH(QString, comesBack);
        QFETCH(QString, folder);
        if (!RunningAsRoot())
            QSKIP("loop-mounted file systems need root");
        const QString first = path("first"), second = path("second"), image = path("disk.img");
        QDir(dir->path()).mkdir("first");
        QDir(dir->path()).mkdir("second");
        if (const QString why = MountLoop(type, first, image, qint64(320) << 20); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto unmount = qScopeGuard([&] {
            Unmount(first);
            Unmount(second);
        });
        if (comesBack == "another device number" && type == "xfs") {
            if (const QString why = WhyNoXfsUuid(first); !why.isEmpty())
                QSKIP(qPrintable(why));
        }
        const QString within = folder.isEmpty() ? QString() : '/' + folder; // the folder's path below the mount point
        if (!folder.isEmpty() && type == "btrfs") { // a subvolume of its own, whose fsid is not the mount's
            const TProgramRun made = RunProgram(QStringLiteral("btrfs"), {"subvolume", "create", first + within});
            if (!made.Succeeded()) // QEMU's user-mode emulation knows none of btrfs's calls
                QSKIP(qPrintable("btrfs subvolume create: " + made.Why()));
        } else if (!folder.isEmpty())
            QDir(first).mkdir(folder);
        const QString file = first + within + "/image.bin";
        const QByteArray oldContent = Pattern(300000, 'o');
        WriteWholeFile(file, oldContent);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(first + within + "/second.bin").constData()) == 0);
        const int code = RunInChild([&] {
            const TFileTarget target = ResolveFileTarget(file);
            TFd fd(::openat(target.folder.get(), target.name.constData(), O_RDWR));
            TRollbackJournal journal(file, target, fd.get(), 600000);
            const QByteArray half(200000, 'N');
            return ::pwrite(fd.get(), half.constData(), half.size(), 0) == half.size() && ::fsync(fd.get()) == 0 ? 0 : 1;
        });
        QCOMPARE(code, 0);
        QCOMPARE(records().size(), 1);
        Unmount(first);

        QString mountedAt = second;
        QString device, occupied;
        auto detach = qScopeGuard([&] {
            for (const QString& loop : {device, occupied})
                if (!loop.isEmpty())
                    RunCommand("losetup", {"-d", loop});
        });
        if (comesBack == "another device number") {
            // The loop device it had is taken by another disk meanwhile.
            WriteWholeFile(path("other.img"), QByteArray(1 << 20, '\0'));
            occupied = QString::fromLocal8Bit(RunCommand("losetup", {"--find", "--show", path("other.img")}).value_or("")).trimmed();
            device = QString::fromLocal8Bit(RunCommand("losetup", {"--find", "--show", image}).value_or("")).trimmed();
            QVERIFY(!occupied.isEmpty() && !device.isEmpty());
            QVERIFY(RunCommand("mount", {device, first}));
            mountedAt = first;
        } else {
            if (comesBack == "absent at the first start") {
                QCOMPARE(RecoverInterruptedSaves().size(), 0);
                QCOMPARE(records().size(), 1); // kept, quietly, for a later start
            } else if (comesBack == "record lost") {
                LoseRecords();
            }
            QVERIFY(RunCommand("mount", {"-o", "loop", image, second}));
        }
        const QString now = mountedAt + within + "/image.bin";

        QList<TInterruptedSave> found = RecoverInterruptedSaves();
        if (comesBack == "record lost") {
            QCOMPARE(found.size(), 0);
            struct stat st {};
            OpenForLoad(now, st); // the journal beside the file is found as it is opened
            found = TakeInterruptedSaves();
        }
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].outcome, TRecovery::Restored);
        QCOMPARE(found[0].fileName, now);
        QCOMPARE(Digest(ReadWholeFile(now)), Digest(oldContent));
        QCOMPARE(Digest(ReadWholeFile(mountedAt + within + "/second.bin")), Digest(oldContent));
        QStringList left = listing(mountedAt + within);
        left.removeOne("lost+found"); // ext4's own, at its root
        QCOMPARE(left, (QStringList {"image.bin", "second.bin"}));
        QCOMPARE(records(), QStringList());
    }


    // A save beside killed after its temporary file got a name (on a file
    // system without unnamed files it has one from the start; a slow flush
    // holds it there): the next start of VORN takes the dead save's file
    // away, or else the next save into that folder, which leaves alone the
    // one a running save holds.
    void leftoverTemporaryGoesWithTheNextSave_data()
    {
        QTest::addColumn<bool>("byStart");
        QTest::newRow("the next save into the folder") << false;
        QTest::newRow("the next start") << true;
    }

    void leftoverTemporaryGoesWithTheNextSave()
    {
        QFETCH(bool, byStart);
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        const QByteArray oldContent = Pattern(1 << 20, 'o');
        QVERIFY(OldFileBehindFuse(oldContent, false));
        TFaultFs fuse(path("backing"), path("fuse"), {"--fsync-ms", "3000"});
        if (!fuse.Failure().isEmpty())
            QSKIP(qPrintable(fuse.Failure()));

        const QByteArray off = Pattern(1 << 20, 'a'), on = Pattern(1 << 20, 'b');
        const auto temporaries = [&] { return listing(path("backing")).filter(QRegularExpression("^\\.vorn-.*\\.tmp$")); };
        const pid_t saving = ::fork();
        if (saving == 0) {
            const TByteSpan parts[] = {{off.constData(), off.size()}, {on.constData(), on.size()}};
            try {
                WriteFileContent(path("fuse/dump.bin"), parts);
            } catch (...) {
            }
            ::_exit(0);
        }
        // Killed while its complete file is being flushed.
        for (int i = 0; i < 1000 && (temporaries().isEmpty()
                                     || QFileInfo(path("backing/") + temporaries().first()).size() < 2 << 20); ++i)
            QThread::msleep(5);
        QCOMPARE(temporaries().size(), 1);
        ::kill(saving, SIGKILL);
        ::waitpid(saving, nullptr, 0);
        QCOMPARE(ReadWholeFile(path("backing/dump.bin")), oldContent);
        if (byStart) {
            QCOMPARE(records().size(), 1); // its note
            QCOMPARE(RecoverInterruptedSaves().size(), 0);
            QCOMPARE(listing(path("backing")), QStringList {"dump.bin"});
            QCOMPARE(records(), QStringList());
            return;
        }

        // Another save, still running, holds its own.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t holding = ::fork();
        if (holding == 0) {
            TFd held(::open(QFile::encodeName(path("fuse/.vorn-held.tmp")).constData(), O_RDWR | O_CREAT, 0600));
            ::flock(held.get(), LOCK_EX);
            if (::write(ready[1], "x", 1) != 1)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        char c = 0;
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        const auto release = qScopeGuard([&] {
            ::kill(holding, SIGKILL);
            ::waitpid(holding, nullptr, 0);
        });

        WriteFileContent(path("fuse/other.bin"), std::span<const TByteSpan>());
        QCOMPARE(listing(path("backing")), (QStringList {".vorn-held.tmp", "dump.bin", "other.bin"}));
        QCOMPARE(ReadWholeFile(path("backing/dump.bin")), oldContent);
    }

};

QTEST_GUILESS_MAIN(TestJournalRecovery)
#include "tst_journalrecovery.moc"
