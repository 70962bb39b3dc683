// A rewrite in place says so to every VORN (RewriteLock.h), and only a
// writer of the file can make a load or a save of it wait.

#include "platform/disk/FileLoad.h"
#include "platform/disk/Progress.h"
#include "tests/support/JournalFixture.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The byte whose lock marks a rewrite in place.
constexpr off_t rewriteByte = off_t(1) << 62;

// A process of the user "nobody" holding an open file description's lock on
// a file until Release() or the object's end: a read lock (the file open for
// reading) or a write lock (open for writing), on the rewrite's byte or over
// the whole file.
class TOtherUsersLock {
public:
    TOtherUsersLock(const QString& file, short type, bool wholeFile)
    {
        const QByteArray at = QFile::encodeName(file);
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0)
                ::_exit(2);
            const int fd = ::open(at.constData(), type == F_RDLCK ? O_RDONLY : O_RDWR);
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = wholeFile ? 0 : rewriteByte;
            lock.l_len = wholeFile ? 0 : 1;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::write(ready[1], "r", 1) != 1)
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
    ~TOtherUsersLock() { Release(); }
    TOtherUsersLock(const TOtherUsersLock&) = delete;
    TOtherUsersLock& operator=(const TOtherUsersLock&) = delete;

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
        TOtherUsersLock other(file, type, wholeFile);
        QVERIFY(other.Held());

        TWorkProgress work;
        std::future<QByteArray> done = std::async(std::launch::async, [&] {
            TCurrentWork current(&work);
            try {
                if (save) {
                    const QString failure = WriteFailure(file, newContent);
                    return failure.isEmpty() ? ReadWholeFile(path("out/second.bin")) : failure.toUtf8();
                }
                return HeldBytes(LoadFileContent(file));
            } catch (...) {
                return QByteArray("stopped");
            }
        });
        // The load or save waits (its step says so) or goes through; a wait
        // for a writer ends with his lock, one for a reader is stopped.
        bool waited = false;
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            if (!waited && work.Phase() == TWorkPhase::Waiting) {
                waited = true;
                if (writer)
                    other.Release();
                else
                    work.Cancel();
            }
        }
        QVERIFY2(waited == writer, writer ? "a writer's lock was not waited for" : "a reader's lock was waited for");
        QVERIFY(done.get() == (save ? newContent : oldContent));
        QCOMPARE(ReadWholeFile(file), save ? newContent : oldContent);
        QCOMPARE(journalsIn(path("out")), QStringList());
        QCOMPARE(records(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRewriteLock)
#include "tst_rewritelock.moc"
