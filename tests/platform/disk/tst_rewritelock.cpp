// A rewrite in place says so to every VORN (RewriteLock.h): a load waits
// while a save or a journal's playback rewrites the file, and so never reads
// it half written or half restored; and only a writer of the file can make a
// load or a save of it wait.

#include "platform/disk/FileLoad.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/Progress.h"
#include "tests/support/JournalFixture.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <future>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The byte whose lock marks a rewrite in place.
constexpr off_t rewriteByte = off_t(1) << 62;

// A process of the user "nobody" that holds what `take` (run as him) took,
// a lock or an open file, until Release() or the object's end.
class TOtherUsersHold {
public:
    explicit TOtherUsersHold(const std::function<bool()>& take)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0)
                ::_exit(2);
            if (!take() || ::write(ready[1], "r", 1) != 1)
                ::_exit(1);
            char c = 0;
            [[maybe_unused]] const ssize_t n = ::read(release_[0], &c, 1); // held until the pipe's other end closes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char c = 0;
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~TOtherUsersHold() { Release(); }
    TOtherUsersHold(const TOtherUsersHold&) = delete;
    TOtherUsersHold& operator=(const TOtherUsersHold&) = delete;

    bool Held() const { return held_; }
    void Release()
    {
        if (release_[1] >= 0)
            ::close(release_[1]);
        release_[1] = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

// An open file description's lock on `file`, open for reading for a read
// lock and for writing for a write lock, on the rewrite's byte or over the
// whole file; the descriptor stays open.
bool TakeLock(const QByteArray& file, short type, bool wholeFile)
{
    const int fd = ::open(file.constData(), type == F_RDLCK ? O_RDONLY : O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = wholeFile ? 0 : rewriteByte;
    lock.l_len = wholeFile ? 0 : 1;
    return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Runs `body` (a load or a save) on a thread of its own, as the current work
// there; the first time it waits (its step says so) `onWait` is called with
// it, and `waited` set. What `body` returned, or "stopped" where it threw.
QByteArray WatchForWaits(const std::function<QByteArray()>& body, const std::function<void(TWorkProgress&)>& onWait,
                         bool& waited)
{
    TWorkProgress work;
    std::future<QByteArray> done = std::async(std::launch::async, [&] {
        TCurrentWork current(&work);
        try {
            return body();
        } catch (...) {
            return QByteArray("stopped");
        }
    });
    waited = false;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (!waited && work.Phase() == TWorkPhase::Waiting) {
            waited = true;
            onWait(work);
        }
    }
    return done.get();
}

// How /proc/locks names a file: its device and inode ("00:2d:1234").
QByteArray LockedFileId(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QString::asprintf("%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                             static_cast<unsigned long long>(st.st_ino))
        .toLatin1();
}

// Whether a process holds a lock (flock or fcntl) on the file so named.
bool LockedNow(const QByteArray& fileId)
{
    for (const QByteArray& line : ReadWholeFile(QStringLiteral("/proc/locks")).split('\n')) {
        if (line.contains(' ' + fileId + ' '))
            return true;
    }
    return false;
}

} // namespace

class TestRewriteLock : public QObject, public TJournalFixture {
    Q_OBJECT

    QStringList journalsIn(const QString& folder) const
    {
        return listing(folder).filter(QRegularExpression("^\\.vorn-[0-9]+-[0-9a-f]+\\.journal$"));
    }

private slots:
    void init() { SetUpFolders(); }
    void cleanup() { RemoveFolders(); }

    // Another user's lock on the file: a read lock, which anyone who may read
    // the file can take (on the rewrite's byte, or over the whole file), holds
    // neither a load of it nor a save in place up; a write lock, which only a
    // writer can take (a save of his under way), holds both up until it goes.
    void onlyAWritersLockIsWaitedFor_data()
    {
        QTest::addColumn<short>("type");
        QTest::addColumn<bool>("wholeFile");
        QTest::addColumn<bool>("save");
        for (const bool save : {false, true}) {
            const char* road = save ? "a save in place" : "a load";
            QTest::newRow(qPrintable(QStringLiteral("a reader's lock on the byte, %1").arg(road)))
                << short(F_RDLCK) << false << save;
            QTest::newRow(qPrintable(QStringLiteral("a reader's lock on the whole file, %1").arg(road)))
                << short(F_RDLCK) << true << save;
            QTest::newRow(qPrintable(QStringLiteral("a writer's lock on the byte, %1").arg(road)))
                << short(F_WRLCK) << false << save;
        }
    }

    void onlyAWritersLockIsWaitedFor()
    {
        QFETCH(short, type);
        QFETCH(bool, wholeFile);
        QFETCH(bool, save);
        if (!RunningAsRoot())
            QSKIP("another user needs root");
        const bool writer = type == F_WRLCK;
        const QString file = path("out/image.bin");
        const QByteArray oldContent = Pattern(100000, 'o'), newContent = Pattern(100000, 'n');
        WriteWholeFile(file, oldContent);
        // A second name: a save rewrites the file in place.
        QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("out/second.bin")).constData()) == 0);
        for (const QString& way : {dir->path(), path("out")})
            QVERIFY(::chmod(QFile::encodeName(way).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), writer ? 0666 : 0644) == 0);
        const QByteArray at = QFile::encodeName(file);
        TOtherUsersHold other([&] { return TakeLock(at, type, wholeFile); });
        QVERIFY(other.Held());

        // A wait for a writer ends with his lock; one for a reader is stopped.
        bool waited = false;
        const QByteArray result = WatchForWaits(
            [&] {
                if (!save)
                    return HeldBytes(LoadFileContent(file));
                const QString failure = WriteFailure(file, newContent);
                return failure.isEmpty() ? ReadWholeFile(path("out/second.bin")) : failure.toUtf8();
            },
            [&](TWorkProgress& work) {
                if (writer)
                    other.Release();
                else
                    work.Cancel();
            },
            waited);
        QVERIFY2(waited == writer, writer ? "a writer's lock was not waited for" : "a reader's lock was waited for");
        QVERIFY(result == (save ? newContent : oldContent));
        QCOMPARE(ReadWholeFile(file), save ? newContent : oldContent);
        QCOMPARE(journalsIn(path("out")), QStringList());
        QCOMPARE(records(), QStringList());
    }

    // Another user links a file of the victim's that he may write (a team's)
    // under a journal's name for the victim's file, in a shared folder, and
    // holds a lock on it: a load of the victim's file does not wait for it as
    // for a journal held by a save, which only the victim could hold.
    void journalAnotherUserCouldHoldIsNotWaitedFor()
    {
        if (!RunningAsRoot())
            QSKIP("another user needs root");
        const QString file = path("out/image.bin"), team = path("out/team.bin");
        const QByteArray content = Pattern(100000, 'o');
        WriteWholeFile(file, content);
        WriteWholeFile(team, "the team's notes");
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(path("out")).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(team).constData(), 0666) == 0);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
        const QByteArray teamAt = QFile::encodeName(team);
        const QByteArray journal = QFile::encodeName(path(QStringLiteral("out/.vorn-%1-0123abcd.journal").arg(st.st_ino)));
        TOtherUsersHold other([&] {
            const int fd = ::link(teamAt.constData(), journal.constData()) == 0 ? ::open(journal.constData(), O_RDONLY) : -1;
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        });
        QVERIFY(other.Held());
        bool waited = false;
        const QByteArray loaded = WatchForWaits([&] { return HeldBytes(LoadFileContent(file)); },
                                                [](TWorkProgress& work) { work.Cancel(); }, waited);
        QVERIFY2(!waited, "the load waited for another user's lock");
        QVERIFY(loaded == content);
        QCOMPARE(ReadWholeFile(team), QByteArray("the team's notes"));
        QCOMPARE(TakeInterruptedSaves().size(), 0);
    }

    // Another VORN plays back the journal of a save that died, at its start,
    // on a slow stick, while this one loads the file: whether the load comes
    // while the journal is being checked or while the old content goes back,
    // it waits for the playback's end and reads the old content whole.
    void loadWaitsForAPlaybackUnderWay_data()
    {
        QTest::addColumn<bool>("copying");
        QTest::newRow("its journal being checked") << false;
        QTest::newRow("its old content going back") << true;
    }

    void loadWaitsForAPlaybackUnderWay()
    {
        QFETCH(bool, copying);
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        const QByteArray oldContent = Pattern(4 << 20, 'o'), newContent = Pattern(4 << 20, 'n');
        QString unavailable;
        const bool died = SaveDiedBehindFuse(oldContent, newContent, unavailable);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(died);
        const QString file = path("fuse/dump.bin");
        QCOMPARE(ReadWholeFile(path("backing/dump.bin")), newContent);
        // A stick that writes more slowly than it reads: a load overtakes the playback.
        TFaultFs fuse(path("backing"), path("fuse"), {"--rate", QString::number(4 << 20), "--write-rate", QString::number(1 << 20)});
        QVERIFY2(fuse.Failure().isEmpty(), qPrintable(fuse.Failure()));
        QCOMPARE(journalsIn(path("fuse")).size(), 1);
        const QByteArray journal = LockedFileId(path("fuse/") + journalsIn(path("fuse"))[0]);

        const pid_t start = ::fork();
        if (start == 0) {
            const QList<TInterruptedSave> found = RecoverInterruptedSaves();
            ::_exit(found.size() == 1 && found[0].outcome == TRecovery::Restored ? 0 : 1);
        }
        QVERIFY(start > 0);
        const QByteArray oldStart = oldContent.left(4096);
        for (int i = 0; i < 20000; ++i) {
            if (copying ? ReadAt(path("backing/dump.bin"), 0, 4096) == oldStart : LockedNow(journal))
                break;
            QThread::usleep(500);
        }
        QVERIFY2(ReadAt(path("backing/dump.bin"), (4 << 20) - 4096, 4096) == newContent.right(4096),
                 "the playback ended before the load began");

        TWorkProgress work;
        TCurrentWork current(&work);
        const QByteArray loaded = HeldBytes(LoadFileContent(file));
        int status = 0;
        QCOMPARE(::waitpid(start, &status, 0), start);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY2(Digest(loaded) == Digest(oldContent),
                 Digest(loaded) == Digest(newContent) ? "the interrupted content was read" : "a mix was read");
        QCOMPARE(TakeInterruptedSaves().size(), 0);
        QCOMPARE(journalsIn(path("backing")), QStringList());
        QCOMPARE(records(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRewriteLock)
#include "tst_rewritelock.moc"
