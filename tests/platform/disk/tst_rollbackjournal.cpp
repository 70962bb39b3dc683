// Old or new, never a mix: whatever stops a save (a kill, a write error, a
// full disk), the file holds its old content or its new one, whole, and
// nothing else is left anywhere.

#include "platform/disk/FileLoad.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/RollbackJournal.h"
#include "platform/vcl/DiskFailures.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

QByteArray Digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

qint64 FreeBytes(const QString& folder)
{
    ::sync();
    struct statvfs fs {};
    ::statvfs(QFile::encodeName(folder).constData(), &fs);
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Fills a file system until at most `leave` bytes are free.
void Fill(const QString& folder, qint64 leave)
{
    const QByteArray chunk(1 << 20, 'F');
    for (int i = 0; FreeBytes(folder) > leave + chunk.size(); ++i) {
        QFile filler(QStringLiteral("%1/filler-%2").arg(folder).arg(i));
        if (!filler.open(QIODevice::WriteOnly) || filler.write(chunk) != chunk.size() || !filler.flush())
            break;
    }
    ::sync();
}

QByteArray ReadFirstByte(const QString& path)
{
    char c = 0;
    TFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY));
    return fd.get() >= 0 && ::pread(fd.get(), &c, 1, 0) == 1 ? QByteArray(1, c) : QByteArray();
}

// Whether a process holds a file that has no name (an O_TMPFILE being written).
bool HoldsUnnamedFile(pid_t pid)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* dir = ::opendir(folder.constData());
    bool found = false;
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        char target[4096];
        const ssize_t n = ::readlink((folder + '/' + entry->d_name).constData(), target, sizeof target - 1);
        found = found || (n > 0 && QByteArray(target, n).endsWith(" (deleted)"));
    }
    if (dir)
        ::closedir(dir);
    return found;
}

} // namespace

class TestRollbackJournal : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString& name) const { return dir->filePath(name); }
    QString stateFolder() const { return path("state/VORN"); }
    QStringList listing(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QStringList records() const { return listing(stateFolder()).filter(QRegularExpression("^(?!key$)")); }
    // The records of saves under way lost (a state folder restored from an
    // old backup); the user's journal key stays.
    void LoseRecords() const
    {
        for (const QString& name : listing(stateFolder()).filter(QRegularExpression("\\.record$")))
            QVERIFY(QFile::remove(stateFolder() + '/' + name));
    }
    // backing/ (behind the tests' FUSE file system) and fuse/ (where it is
    // mounted), with backing/dump.bin holding `oldContent`, and a second name
    // backing/link.bin for it where asked (the road in place).
    bool OldFileBehindFuse(const QByteArray& oldContent, bool secondName)
    {
        QDir(dir->path()).mkdir("backing");
        QDir(dir->path()).mkdir("fuse");
        WriteWholeFile(path("backing/dump.bin"), oldContent);
        return !secondName || ::link(QFile::encodeName(path("backing/dump.bin")).constData(),
                                     QFile::encodeName(path("backing/link.bin")).constData()) == 0;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QDir(dir->path()).mkdir("out");
        qputenv("XDG_STATE_HOME", QFile::encodeName(path("state")));
    }
    void cleanup() { dir.reset(); }

    // VORN killed at many moments of a large save: after the next start's
    // recovery the file is old or new, whole, in every name it has, and
    // neither the folder nor the state folder holds anything more.
    void killAtAnyMomentLeavesOldOrNew_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("beside") << false;
        QTest::newRow("in place (two links)") << true;
    }

    void killAtAnyMomentLeavesOldOrNew()
    {
        QFETCH(bool, inPlace);
        const qint64 half = qint64(24) << 20;
        const QByteArray oldContent = Pattern(2 * half + 1234, 'o');
        const QByteArray off = Pattern(half, 'a'), on = Pattern(half, 'b');
        const QByteArray oldDigest = Digest(oldContent), newDigest = Digest(off + on);
        const QString file = path("out/joined.bin"), other = path("out/second name.bin");
        QStringList expected {"joined.bin"};
        if (inPlace)
            expected << "second name.bin";

        int restored = 0, old = 0, fresh = 0;
        // Fixed moments, and one (-1) the moment the new bytes begin: in place
        // when the file's first byte turns, beside when the unnamed file exists.
        const auto begun = [&](pid_t child) {
            if (inPlace) {
                const QByteArray first = ReadFirstByte(file);
                return first == "a";
            }
            return HoldsUnnamedFile(child);
        };
        for (const int delayMs : {0, 2, 5, 10, 20, 40, 70, 100, 150, 220, 320, 450, -1}) {
            WriteWholeFile(file, oldContent);
            ::unlink(QFile::encodeName(other).constData());
            if (inPlace)
                QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()) == 0);
            const pid_t child = ::fork();
            if (child == 0) {
                const TByteSpan parts[] = {{off.constData(), off.size()}, {on.constData(), on.size()}};
                try {
                    WriteFileContent(file, parts);
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            QVERIFY(child > 0);
            if (delayMs >= 0) {
                QThread::usleep(static_cast<unsigned long>(delayMs) * 1000);
            } else {
                for (int i = 0; i < 10000 && !begun(child); ++i)
                    QThread::usleep(500);
                QVERIFY2(begun(child), "the save never began to write its new bytes");
            }
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            QVERIFY(!WIFEXITED(status) || WEXITSTATUS(status) == 0);

            for (const TInterruptedSave& save : RecoverInterruptedSaves()) {
                QCOMPARE(save.fileName, file);
                QCOMPARE(save.outcome, TRecovery::Restored);
                ++restored;
            }
            const QByteArray now = Digest(ReadWholeFile(file));
            QVERIFY2(now == oldDigest || now == newDigest, qPrintable(QStringLiteral("a mix after %1 ms").arg(delayMs)));
            (now == oldDigest ? old : fresh) += 1;
            if (inPlace)
                QCOMPARE(Digest(ReadWholeFile(other)), now);
            QCOMPARE(listing(path("out")), expected);
            QCOMPARE(records(), QStringList());
        }
        qInfo("%d kills left the old content (%d of them restored at the next start), %d the new", old, restored, fresh);
        if (inPlace)
            QVERIFY2(restored > 0, "no kill fell inside the rewrite: the journal's playback was not exercised");
        QVERIFY2(old > 0, "no kill came before the save ended");
    }

    // A journal left hot by a crash is played back once: at the next start
    // (by its record), or, its record lost (a new home folder, a state folder
    // wiped), when VORN next opens the file or saves into its folder. When the
    // file changed since, it is left as it is and its old content is kept in
    // a file beside it, which the user is told of. Another user's journal is
    // not VORN's to believe: it is not touched, and not told of.
    void hotJournalIsPutRight_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("foundBy");
        QTest::newRow("untouched, at the start") << QString() << "start";
        QTest::newRow("untouched, record lost, on load") << QString() << "load";
        QTest::newRow("untouched, record lost, on a save into the folder") << QString() << "save";
        QTest::newRow("grown since, at the start") << "grow" << "start";
        QTest::newRow("grown since, record lost, on load") << "grow" << "load";
        QTest::newRow("replaced by another file, on a save into the folder") << "replace" << "save";
        QTest::newRow("removed, at the start") << "remove" << "start";
        QTest::newRow("another user's journal, on load") << "other user" << "load";
        QTest::newRow("another user's journal, on a save into the folder") << "other user" << "save";
    }

    void hotJournalIsPutRight()
    {
        QFETCH(QString, change);
        QFETCH(QString, foundBy);
        if (change == "other user" && !RunningAsRoot())
            QSKIP("giving a journal to another user needs root");
        const QString file = path("out/image.bin");
        const QString kept = path("out/image (old content).bin");
        const auto journalsBeside = [&] {
            return listing(path("out")).filter(QRegularExpression("^\\.vorn-[0-9]+-[0-9a-f]+\\.journal$"));
        };
        const QByteArray oldContent = Pattern(100000, 'o');
        WriteWholeFile(file, oldContent);
        struct stat fileStat {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &fileStat) == 0);
        const quint64 inode = fileStat.st_ino;
        // A save that dies half way through its rewrite.
        const int code = RunInChild([&] {
            const TFileTarget target = ResolveFileTarget(file);
            TFd fd(::openat(target.folder.get(), target.name.constData(), O_RDWR));
            TRollbackJournal journal(file, target, fd.get(), 200000);
            const QByteArray half(60000, 'N');
            return ::pwrite(fd.get(), half.constData(), half.size(), 0) == half.size() ? 0 : 1;
        });
        QCOMPARE(code, 0);
        QCOMPARE(records().size(), 1);
        QCOMPARE(journalsBeside().size(), 1);
        QVERIFY(journalsBeside()[0].startsWith(QStringLiteral(".vorn-%1-").arg(inode)));
        const QString journal = journalsBeside()[0];
        QVERIFY(ReadWholeFile(file) != oldContent);

        QByteArray changed = ReadWholeFile(file);
        if (change == "grow") {
            changed += Pattern(300000, 'g');
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append) && f.write(Pattern(300000, 'g')) > 0);
        } else if (change == "replace") {
            changed = "another file";
            WriteWholeFile(file + ".new", changed);
            QVERIFY(::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()) == 0);
        } else if (change == "remove") {
            QVERIFY(QFile::remove(file));
        } else if (change == "other user") {
            QVERIFY(::chown(QFile::encodeName(path("out/") + journal).constData(), nobodyId, nobodyId) == 0);
        }
        const bool otherUsers = change == "other user";
        if (foundBy != "start") {
            LoseRecords();
            QCOMPARE(RecoverInterruptedSaves().size(), 0); // nothing to go by at the start
        }

        QList<TInterruptedSave> found;
        QStringList expected {"image.bin"};
        if (foundBy == "start") {
            found = RecoverInterruptedSaves();
        } else if (foundBy == "load") {
            struct stat st {};
            const TFd loaded = OpenForLoad(file, st);
            QCOMPARE(qint64(st.st_size), QFileInfo(file).size()); // what is read is what is there now
            found = TakeInterruptedSaves();
        } else {
            WriteFileContent(path("out/other.bin"), std::span<const TByteSpan>());
            expected << "other.bin";
            found = TakeInterruptedSaves();
        }
        if (otherUsers) {
            // Another user's journal in a shared folder is theirs: left, untold.
            QCOMPARE(found.size(), 0);
            QCOMPARE(ReadWholeFile(file), changed);
            expected << journal;
            expected.sort();
            QCOMPARE(listing(path("out")), expected);
            return;
        }
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].fileName, file);
        if (change.isEmpty()) {
            QCOMPARE(found[0].outcome, TRecovery::Restored);
            QCOMPARE(ReadWholeFile(file), oldContent);
        } else {
            QCOMPARE(found[0].outcome, TRecovery::KeptAside);
            QCOMPARE(found[0].keptAt, kept);
            QCOMPARE(ReadWholeFile(kept), oldContent);
            if (change == "remove")
                expected.removeOne("image.bin");
            else
                QCOMPARE(ReadWholeFile(file), changed);
            expected << "image (old content).bin";
        }
        expected.sort();
        QCOMPARE(listing(path("out")), expected);
        QCOMPARE(records(), QStringList());
        // Told once.
        QCOMPARE(RecoverInterruptedSaves().size(), 0);
        struct stat st {};
        if (change != "remove")
            OpenForLoad(file, st);
        QCOMPARE(TakeInterruptedSaves().size(), 0);
    }

    // A rewrite stopped early puts back only what it had reached: the rest of
    // the file was never touched and is not written again (a cancel a moment
    // into a large save ends at once). A file the rewrite had cut below its
    // old length gets all of its old content back.
    void stoppedRewritePutsBackWhatItReached_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("the first 64 KiB rewritten") << false;
        QTest::newRow("the file cut short as well") << true;
    }

    void stoppedRewritePutsBackWhatItReached()
    {
        QFETCH(bool, cut);
        const QString file = path("out/image.bin");
        const QByteArray oldContent = Pattern(1 << 20, 'o');
        WriteWholeFile(file, oldContent);
        const TFileTarget target = ResolveFileTarget(file);
        TFd fd(::openat(target.folder.get(), target.name.constData(), O_RDWR));
        TRollbackJournal journal(file, target, fd.get(), 2 << 20);
        const QByteArray reached(64 << 10, 'N');
        QVERIFY(::pwrite(fd.get(), reached.constData(), reached.size(), 0) == reached.size());
        // A mark past what the rewrite reached: a playback of the whole file
        // would write over it.
        QVERIFY(::pwrite(fd.get(), "MARK", 4, 512 << 10) == 4);
        if (cut)
            QVERIFY(::ftruncate(fd.get(), 100) == 0);
        QVERIFY(journal.Restore(reached.size()));
        QByteArray expected = oldContent;
        if (!cut)
            expected.replace(512 << 10, 4, "MARK");
        QCOMPARE(ReadWholeFile(file), expected);
        QCOMPARE(listing(path("out")), QStringList {"image.bin"});
        QCOMPARE(records(), QStringList());
    }

    // A disk that fails half way through a save (a FUSE file system of the
    // tests' own returns EIO after some bytes). A passing fault: the old
    // content is back before the error is shown, on both roads, and nothing
    // is left behind. A lasting one, where even the playback cannot write:
    // the journal stays, and the next start with the disk well restores it.
    void writeErrorHalfWayLeavesTheOldContent_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("lasting");
        QTest::newRow("beside") << false << false;
        QTest::newRow("in place (two links)") << true << false;
        QTest::newRow("in place, the disk failing on") << true << true;
    }

    void writeErrorHalfWayLeavesTheOldContent()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, lasting);
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        const QByteArray oldContent = Pattern(8 << 20, 'o');
        QVERIFY(OldFileBehindFuse(oldContent, inPlace));
        const QStringList before = listing(path("backing"));
        const QString file = path("fuse/dump.bin");
        {
            // Three MiB into the new content: in place, after the journal's copy
            // of the old content (and its header block) has gone through.
            const qint64 failAfter = (qint64(3) << 20) + (inPlace ? oldContent.size() + 4096 : 0);
            QStringList faults {"--fail-after", QString::number(failAfter)};
            if (!lasting)
                faults << "--failures" << "2"; // one write request failing is retried by the kernel
            TFaultFs fuse(path("backing"), path("fuse"), faults);
            if (!fuse.Failure().isEmpty())
                QSKIP(qPrintable(fuse.Failure()));
            QCOMPARE(WriteFailure(file, Pattern(4 << 20, 'a'), Pattern(4 << 20, 'b')), QStringLiteral("Stream write error"));
        }
        if (lasting) {
            QCOMPARE(records().size(), 1);
            TFaultFs fuse(path("backing"), path("fuse"), {});
            QVERIFY2(fuse.Failure().isEmpty(), qPrintable(fuse.Failure()));
            const QList<TInterruptedSave> found = RecoverInterruptedSaves();
            QCOMPARE(found.size(), 1);
            QCOMPARE(found[0].outcome, TRecovery::Restored);
        }
        QCOMPARE(Digest(ReadWholeFile(path("backing/dump.bin"))), Digest(oldContent));
        QCOMPARE(listing(path("backing")), before);
        QCOMPARE(records(), QStringList());
    }

    // A save interrupted on a disk that comes back another way: the kernel
    // numbers its device anew (a USB disk in another port, LVM, btrfs at
    // every mount), it is mounted under another folder, it is not plugged in
    // at the first start, or the record in the state folder is lost. The
    // journal is found on the disk wherever it is (on btrfs in a subvolume of
    // its own) and played back there; a start without the disk keeps the
    // record for a later one.
    void journalFollowsItsDisk_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("comesBack");
        for (const char* type : {"ext4", "xfs", "btrfs"}) {
            for (const char* how : {"another device number", "another mount point", "absent at the first start",
                                    "record lost"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(type, how))) << QString(type) << QString(how);
        }
    }

    void journalFollowsItsDisk()
    {
        QFETCH(QString, type);
        QFETCH(QString, comesBack);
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
        if (type == "btrfs") // a subvolume of its own, whose fsid is not the mount's
            QVERIFY(RunCommand("btrfs", {"subvolume", "create", first + "/photos"}));
        else
            QDir(first).mkdir("photos");
        const QString file = first + "/photos/image.bin";
        const QByteArray oldContent = Pattern(300000, 'o');
        WriteWholeFile(file, oldContent);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(first + "/photos/second.bin").constData()) == 0);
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
        const QString now = mountedAt + "/photos/image.bin";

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
        QCOMPARE(Digest(ReadWholeFile(mountedAt + "/photos/second.bin")), Digest(oldContent));
        QCOMPARE(listing(mountedAt + "/photos"), (QStringList {"image.bin", "second.bin"}));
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

    // A disk whose folders cannot be flushed (a FUSE file system of the
    // tests' own fails every folder flush): the journal's names would not
    // survive a power cut, so the save stops before the file is touched,
    // with the system's reason, and takes its journal and record back.
    void failedFolderFlushStopsTheRewrite_data()
    {
        QTest::addColumn<bool>("stateOnThatDisk");
        QTest::newRow("the file's folder") << false;
        QTest::newRow("the state folder too") << true;
    }

    void failedFolderFlushStopsTheRewrite()
    {
        QFETCH(bool, stateOnThatDisk);
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        const QByteArray oldContent = Pattern(1 << 20, 'o');
        QVERIFY(OldFileBehindFuse(oldContent, true));
        if (stateOnThatDisk)
            qputenv("XDG_STATE_HOME", QFile::encodeName(path("fuse/state")));
        const QStringList before = listing(path("backing"));
        const QString file = path("fuse/dump.bin");
        {
            TFaultFs fuse(path("backing"), path("fuse"), {"--fail-folder-flush"});
            if (!fuse.Failure().isEmpty())
                QSKIP(qPrintable(fuse.Failure()));
            QCOMPARE(WriteFailure(file, Pattern(1 << 20, 'a'), Pattern(1 << 20, 'b')), CannotCreate(file, EIO));
        }
        QCOMPARE(ReadWholeFile(path("backing/dump.bin")), oldContent);
        QStringList after = listing(path("backing"));
        if (stateOnThatDisk) {
            QVERIFY(after.removeOne("state"));
            QStringList state = listing(path("backing/state/VORN"));
            state.removeOne("key"); // the user's journal key, whole, may stay
            QCOMPARE(state, QStringList());
        }
        QCOMPARE(after, before);
        QCOMPARE(records(), QStringList());
    }

    // A copy-on-write file system filled to the brim: overwriting a file in
    // place needs new blocks there, and the rewrite runs out half way. It is
    // refused before or rolled back at once: the old content stays.
    void fullCopyOnWriteDiskLeavesTheOldContent()
    {
        if (!RunningAsRoot())
            QSKIP("a loop-mounted btrfs needs root");
        QDir(dir->path()).mkdir("btrfs");
        const QString mount = path("btrfs");
        if (const QString why = MountLoop("btrfs", mount, path("btrfs.img"), qint64(160) << 20); !why.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { Unmount(mount); });
        const QString file = mount + "/dump.bin";
        const QByteArray oldContent = Pattern(24 << 20, 'o');
        WriteWholeFile(file, oldContent);
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(mount + "/link.bin").constData()) == 0);
        Fill(mount, 8 << 20);
        const QStringList before = listing(mount);

        const QString failure = WriteFailure(file, Pattern(12 << 20, 'a'), Pattern(12 << 20, 'b'));
        QVERIFY2(failure == CannotCreate(file, ENOSPC) || failure == QStringLiteral("Stream write error"),
                 qPrintable(failure));
        QCOMPARE(Digest(ReadWholeFile(file)), Digest(oldContent));
        QCOMPARE(listing(mount), before);
        QCOMPARE(records(), QStringList());
    }

    // A save refused for want of room leaves the free space, the file and the
    // folder exactly as they were, on both roads.
    void refusalLeavesTheDiskAsItWas_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("beside") << false;
        QTest::newRow("in place (two links)") << true;
    }

    void refusalLeavesTheDiskAsItWas()
    {
        QFETCH(bool, inPlace);
        if (!RunningAsRoot())
            QSKIP("a loop-mounted ext4 needs root");
        QDir(dir->path()).mkdir("ext4");
        const QString mount = path("ext4");
        if (const QString why = MountLoop("ext4", mount, path("ext4.img"), qint64(64) << 20); !why.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { Unmount(mount); });
        const QString file = mount + "/dump.bin";
        WriteWholeFile(file, Pattern(1 << 20, 'o'));
        if (inPlace)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(mount + "/link.bin").constData()) == 0);
        Fill(mount, 6 << 20);
        const qint64 freeBefore = FreeBytes(mount);
        const QStringList before = listing(mount);

        QCOMPARE(WriteFailure(file, Pattern(8 << 20, 'a'), Pattern(8 << 20, 'b')), CannotCreate(file, ENOSPC));
        QCOMPARE(FreeBytes(mount), freeBefore);
        QCOMPARE(ReadWholeFile(file), Pattern(1 << 20, 'o'));
        QCOMPARE(listing(mount), before);
        QCOMPARE(records(), QStringList());
    }

    // Parts held as clones on XFS: one at an offset that is not block-aligned
    // cannot be shared and is copied; the room for that copy is reserved, so
    // a full disk is told before anything is written.
    void clonesThatMustBeCopiedAreReservedFor()
    {
        if (!RunningAsRoot())
            QSKIP("a loop-mounted XFS needs root");
        QDir(dir->path()).mkdir("xfs");
        const QString mount = path("xfs");
        if (const QString why = MountXfs(mount, path("xfs.img"), qint64(320) << 20); !why.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { Unmount(mount); });
        const qint64 length = (qint64(24) << 20) + 1; // the ON half starts mid-block
        WriteWholeFile(mount + "/off.bin", Pattern(length, 'a'));
        WriteWholeFile(mount + "/on.bin", Pattern(length, 'b'));
        WriteWholeFile(mount + "/joined.bin", "old");
        Fill(mount, 12 << 20);
        const qint64 freeBefore = FreeBytes(mount);
        const QStringList before = listing(mount);

        TFd off(::open(QFile::encodeName(mount + "/off.bin").constData(), O_RDONLY));
        TFd on(::open(QFile::encodeName(mount + "/on.bin").constData(), O_RDONLY));
        const TByteSpan parts[] = {{nullptr, length, off.get()}, {nullptr, length, on.get()}};
        QString failure;
        try {
            OnDisk([&] { WriteFileContent(mount + "/joined.bin", parts); });
        } catch (const Exception& e) {
            failure = e.Message();
        }
        QCOMPARE(failure, CannotCreate(mount + "/joined.bin", ENOSPC));
        QCOMPARE(ReadWholeFile(mount + "/joined.bin"), QByteArray("old"));
        QCOMPARE(FreeBytes(mount), freeBefore);
        QCOMPARE(listing(mount), before);
    }
};

QTEST_GUILESS_MAIN(TestRollbackJournal)
#include "tst_rollbackjournal.moc"
