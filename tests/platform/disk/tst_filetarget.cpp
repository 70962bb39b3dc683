// Where a save lands: links followed only as the kernel allows, names that
// could stand for two files refused, and the kernel's own reasons.

#include "platform/vcl/Classes.h"
#include "platform/disk/FileWriter.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

class TestFileTarget : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Apart: a save notes its temporary file there, and the tests list `dir`.
    std::unique_ptr<QTemporaryDir> state;
    QString path(const QString& name) const { return dir->filePath(name); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        state = std::make_unique<QTemporaryDir>();
        ::chmod(QFile::encodeName(dir->path()).constData(), 0755);
        qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
    }
    void cleanup()
    {
        dir.reset();
        state.reset();
    }

    // Another user's link in a sticky, world-writable folder (as in /tmp) is
    // not followed where fs.protected_symlinks forbids it, whether it leads to
    // a file of the victim's or to none yet; a link the kernel follows for
    // this user still leads the save to its target, and stays a link.
    void linkIsFollowedOnlyAsTheKernelAllows_data()
    {
        QTest::addColumn<bool>("plantedByOther");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("planted, to a file of the victim's") << true << true;
        QTest::newRow("planted, dangling") << true << false;
        QTest::newRow("own link, to a file") << false << true;
        QTest::newRow("own link, dangling") << false << false;
    }

    void linkIsFollowedOnlyAsTheKernelAllows()
    {
        QFETCH(bool, plantedByOther);
        QFETCH(bool, targetExists);
        if (!RunningAsRoot())
            QSKIP("needs root to plant another user's link and to set fs.protected_symlinks");
        TSysctl protectedLinks("/proc/sys/fs/protected_symlinks", "1");
        if (!protectedLinks.ok())
            QSKIP("fs.protected_symlinks cannot be set here");

        QDir(dir->path()).mkdir("tmp");
        const QString sticky = path("tmp");
        QVERIFY(::chmod(QFile::encodeName(sticky).constData(), 01777) == 0);
        const QString victim = path("victim.bin");
        if (targetExists)
            WriteWholeFile(victim, "the victim's own");
        const QString link = sticky + "/out.bin";
        QVERIFY(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()) == 0);
        if (plantedByOther)
            QVERIFY(::lchown(QFile::encodeName(link).constData(), nobodyId, nobodyId) == 0);

        const QString failure = WriteFailure(link, "joined");
        QVERIFY(IsLink(link));
        if (plantedByOther) {
            QCOMPARE(failure, CannotCreate(link, EACCES));
            QCOMPARE(Exists(victim), targetExists);
            if (targetExists)
                QCOMPARE(ReadWholeFile(victim), QByteArray("the victim's own"));
        } else {
            QCOMPARE(failure, QString());
            QCOMPARE(ReadWholeFile(victim), QByteArray("joined"));
        }
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 targetExists || !plantedByOther ? (QStringList {"tmp", "victim.bin"}) : (QStringList {"tmp"}));
    }

    // A chain of links through other folders ends in the last one's folder.
    void chainOfLinksLandsOnItsEnd()
    {
        QDir(dir->path()).mkpath("a/b");
        WriteWholeFile(path("a/b/real.bin"), "old");
        QVERIFY(::symlink("b/real.bin", QFile::encodeName(path("a/hop")).constData()) == 0);
        QVERIFY(::symlink("a/hop", QFile::encodeName(path("first")).constData()) == 0);
        QCOMPARE(WriteFailure(path("first"), "new"), QString());
        QCOMPARE(ReadWholeFile(path("a/b/real.bin")), QByteArray("new"));
        QVERIFY(IsLink(path("first")) && IsLink(path("a/hop")));
        QCOMPARE(QDir(path("a/b")).entryList(QDir::Files | QDir::Hidden), QStringList {"real.bin"});
        QVERIFY(::symlink("loop2", QFile::encodeName(path("loop1")).constData()) == 0);
        QVERIFY(::symlink("loop1", QFile::encodeName(path("loop2")).constData()) == 0);
        QCOMPARE(WriteFailure(path("loop1"), "x"), CannotCreate(path("loop1"), ELOOP));
    }

    // A folder that holds both "a\xff" and "a" + U+FFFD: the dialog gives both
    // the same name, so that name is refused for loads and saves alike.
    void nameThatCouldStandForTwoFilesIsRefused()
    {
        const QByteArray folder = QFile::encodeName(dir->path());
        const QByteArray raw = folder + "/a\xff";
        const QString shown = dir->path() + QStringLiteral("/a\uFFFD");
        int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0 && ::write(fd, "raw", 3) == 3);
        ::close(fd);
        WriteWholeFile(shown, "utf8");

        QCOMPARE(WriteFailure(shown, "new"), CannotCreate(shown, EILSEQ));
        TMemoryStream stream;
        try {
            stream.LoadFromFile(shown);
            QFAIL("the load should have been refused");
        } catch (const EFOpenError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot open file \"%1\". %2").arg(shown, SysErrorMessage(EILSEQ)));
        }
        QCOMPARE(ReadWholeFile(shown), QByteArray("utf8"));
        ::unlink(raw.constData());
        QCOMPARE(WriteFailure(shown, "new"), QString()); // alone, it names one file
        QCOMPARE(ReadWholeFile(shown), QByteArray("new"));
    }

    // The reason given is the system's own, not a guess.
    void refusalsGiveTheKernelsReason()
    {
        if (!RunningAsRoot())
            QSKIP("needs root for an immutable file and a read-only mount");
        const QString immutable = path("immutable.bin");
        WriteWholeFile(immutable, "keep");
        if (!RunCommand("chattr", {"+i", immutable}))
            QSKIP("chattr +i is not supported here");
        QCOMPARE(WriteFailure(immutable, "new"), CannotCreate(immutable, EPERM));
        RunCommand("chattr", {"-i", immutable});
        QCOMPARE(ReadWholeFile(immutable), QByteArray("keep"));

        QDir(dir->path()).mkdir("ro");
        const QString mount = path("ro");
        if (const QString why = MountTmpfs(mount, 1 << 20); !why.isEmpty())
            QSKIP(qPrintable(why));
        WriteWholeFile(mount + "/old.bin", "keep");
        const bool readOnly = RunCommand("mount", {"-o", "remount,ro", mount}).has_value();
        if (readOnly) {
            QCOMPARE(WriteFailure(mount + "/old.bin", "new"), CannotCreate(mount + "/old.bin", EROFS));
            QCOMPARE(WriteFailure(mount + "/new.bin", "new"), CannotCreate(mount + "/new.bin", EROFS));
            QCOMPARE(ReadWholeFile(mount + "/old.bin"), QByteArray("keep"));
        }
        Unmount(mount);
        if (!readOnly)
            QSKIP("cannot remount read-only here");
    }
};

QTEST_GUILESS_MAIN(TestFileTarget)
#include "tst_filetarget.moc"
