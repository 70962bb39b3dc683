// The room a save takes, reserved before a byte is written: a disk without
// it refuses the save before anything changes, and the refusal leaves the
// free space, the file and the folder as they were, on both roads; a full
// copy-on-write disk rolls a rewrite back at once. SpaceReservation.h.

#include "platform/disk/FileWriter.h"
#include "platform/disk/UniqueFd.h"
#include "platform/vcl/DiskFailures.h"
#include "tests/support/JournalFixture.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

class TestSpaceReservation : public QObject, public TJournalFixture {
    Q_OBJECT

private slots:
    void init() { SetUpFolders(); }
    void cleanup() { RemoveFolders(); }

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

QTEST_GUILESS_MAIN(TestSpaceReservation)
#include "tst_spacereservation.moc"
