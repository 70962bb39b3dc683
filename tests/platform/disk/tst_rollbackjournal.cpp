// Old or new, never a mix: whatever stops a save in place (a kill, a write
// error, a disk that cannot flush its folders), the file holds its old
// content or its new one, whole, and nothing else is left anywhere. The
// journal that sets the old content aside is RollbackJournal.h; what a later
// start does with one left behind is tst_journalrecovery, the room a save
// takes tst_spacereservation.

#include "platform/disk/FileTarget.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/RollbackJournal.h"
#include "tests/support/JournalFixture.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QTest>

#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether a process holds a file that has no name (an O_TMPFILE being written).
bool HoldsUnnamedFile(pid_t pid)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* dir = ::opendir(folder.constData());
    bool found = false;
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((folder + '/' + entry->d_name).constData(), target, sizeof target - 1);
        found = found || (n > 0 && QByteArray(target, n).endsWith(" (deleted)"));
    }
    if (dir)
        ::closedir(dir);
    return found;
}

} // namespace

class TestRollbackJournal : public QObject, public TJournalFixture {
    Q_OBJECT

private slots:
    void init() { SetUpFolders(); }
    void cleanup() { RemoveFolders(); }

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
                const QByteArray first = ReadAt(file, 0, 1);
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
                faults << "--until-rewound"; // the disk works again once the save has seen its error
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
        const QStringList after = listing(path("backing"));
        QVERIFY2(after == before, qPrintable("left: " + after.join(u' ') + "; records: " + records().join(u' ')));
        QCOMPARE(records(), QStringList());
    }


    // The playback of a save that made the file shorter, cut short at the
    // start (VORN killed on a slow disk, or the disk failing half way): the
    // next start still takes the file for the save's, puts its old content
    // back whole, and says so; nothing is kept aside.
    void cutPlaybackEndsOldAtTheNextStart_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("VORN killed") << true;
        QTest::newRow("the disk failing") << false;
    }

    void cutPlaybackEndsOldAtTheNextStart()
    {
        QFETCH(bool, killed);
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        const QByteArray oldContent = Pattern(8 << 20, 'o'), newContent = Pattern(4 << 20, 'n');
        QString unavailable;
        const bool died = SaveDiedBehindFuse(oldContent, newContent, unavailable);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(died);
        // Where the playback is cut: in the old content the save had cut off.
        const qint64 cut = qint64(6) << 20;
        const QString backed = path("backing/dump.bin");
        {
            TFaultFs fuse(path("backing"), path("fuse"),
                          killed ? QStringList {"--rate", QString::number(4 << 20)}
                                 : QStringList {"--fail-after", QString::number(cut)});
            QVERIFY2(fuse.Failure().isEmpty(), qPrintable(fuse.Failure()));
            if (killed) {
                const pid_t start = ::fork();
                if (start == 0) {
                    RecoverInterruptedSaves();
                    ::_exit(0);
                }
                QVERIFY(start > 0);
                for (int i = 0; i < 40000 && ReadAt(backed, cut, 4096) != oldContent.mid(cut, 4096); ++i)
                    QThread::usleep(500);
                ::kill(start, SIGKILL);
                ::waitpid(start, nullptr, 0);
                QCOMPARE(ReadAt(backed, cut, 4096), oldContent.mid(cut, 4096));
                QVERIFY2(ReadAt(backed, oldContent.size() - 4096, 4096) != oldContent.right(4096),
                         "the playback ended before the kill");
            } else {
                const QList<TInterruptedSave> found = RecoverInterruptedSaves();
                QCOMPARE(found.size(), 1);
                QCOMPARE(found[0].outcome, TRecovery::Stranded);
            }
        }
        TFaultFs fuse(path("backing"), path("fuse"), {});
        QVERIFY2(fuse.Failure().isEmpty(), qPrintable(fuse.Failure()));
        const QList<TInterruptedSave> found = RecoverInterruptedSaves();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].outcome, TRecovery::Restored);
        QCOMPARE(Digest(ReadWholeFile(backed)), Digest(oldContent));
        QCOMPARE(listing(path("backing")), QStringList {"dump.bin"});
        QCOMPARE(records(), QStringList());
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
            state.removeOne("ended"); // and the list of saves that have ended
            QCOMPARE(state, QStringList());
        }
        QCOMPARE(after, before);
        QCOMPARE(records(), QStringList());
    }

};

QTEST_GUILESS_MAIN(TestRollbackJournal)
#include "tst_rollbackjournal.moc"
