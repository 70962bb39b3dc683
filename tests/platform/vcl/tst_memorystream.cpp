/*
 * Tests TMemoryStream's loading, reading, writing and saving against real files, error texts and
 * resource limits. Most tests make files in one temporary folder that every slot and data row
 * shares, load or save them through the stream, and compare sizes, bytes and exception messages.
 * LoadFailure and SaveFailure turn a thrown Exception into its message, so a failure can be
 * compared as text. Checks that need another user, or a lower address-space or file-size limit,
 * run in a child through RunInChild and report back as an exit code. Tests skip themselves when
 * the machine cannot give their setting, such as a lease, root, an address-space limit or a
 * fitting sysfs file.
 */
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/Programs.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The message a failed load throws, or an empty text when it loads.
QString LoadFailure(const QString& path, TMemoryStream& stream)
{
    try {
        stream.LoadFromFile(path);
    } catch (const Exception& e) {
        return e.Message();
    }
    // Reached only when the call threw nothing; an exception that is not an Exception passes
    // through to the caller.
    return {};
}

// Works like LoadFailure but for SaveToFile: it returns the thrown Exception's message, or an
// empty text when the save succeeds.
QString SaveFailure(const QString& path, const TMemoryStream& stream)
{
    try {
        stream.SaveToFile(path);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

// A regular file whose reported length is more than it delivers: sysfs
// attributes report a page (of whatever size the kernel's pages are) and
// hold a line.
QString FileShorterThanItsLength()
{
    // The page size in bytes, e.g. 4096; a candidate must report exactly this length.
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    QDirIterator it(QStringLiteral("/sys/kernel"), QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    // The walk stops after 2000 files so a large sysfs tree cannot stall the search; an empty
    // result then makes the data row skip.
    for (int seen = 0; it.hasNext() && seen < 2000; ++seen) {
        const QString path = it.next();
        QFile file(path);
        if (it.fileInfo().size() == page && file.open(QIODevice::ReadOnly)) {
            // Asking for two pages shows whether a file delivers less than it reports: with
            // 4096-byte pages, a file that reports 4096 and yields 2 bytes is taken, and one that
            // yields 4096 is not.
            const QByteArray content = file.read(2 * page);
            if (!content.isEmpty() && content.size() < page)
                return path;
        }
    }
    return {};
}

// Private (anonymous) memory of the process, in bytes.
qint64 PrivateMemory()
{
    for (const QByteArray& line : ReadWholeFile(QStringLiteral("/proc/self/status")).split('\n')) {
        // A line reads like "RssAnon:    1234 kB": mid(8) drops the label, and the first word
        // after trimming is 1234, giving 1234 * 1024 = 1263616 bytes. The function returns -1 when
        // no such line exists.
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

// All slots share one QTemporaryDir, so files and folders made for one data row are still there
// for the next, and everything goes when the test object is destroyed.
class TestMemoryStream : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    void loadHoldsTheWholeFileFromItsFirstByte_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // 775 bytes, not a multiple of 256.
        QTest::newRow("every byte value") << AllByteValues(256 * 3 + 7);
        // 3 MiB plus one byte, 3145729 bytes.
        QTest::newRow("larger than the mapping threshold") << AllByteValues((3 << 20) + 1);
    }

    void loadHoldsTheWholeFileFromItsFirstByte()
    {
        QFETCH(QByteArray, content);
        WriteWholeFile(path("in"), content);
        TMemoryStream stream;
        stream.LoadFromFile(path("in"));
        QCOMPARE(stream.Size(), content.size());
        // A fresh load starts reading at the first byte.
        QCOMPARE(stream.Position(), 0);
        QByteArray back(content.size(), '\0');
        // Asking for 10 bytes more than the stream holds checks that Read stops at the end and
        // returns only the count it copied.
        QCOMPARE(stream.Read(back.data(), back.size() + 10), content.size());
        QCOMPARE(back, content);

        // Saving the loaded stream must give back the file byte for byte, the empty row included.
        stream.SaveToFile(path("out"));
        QCOMPARE(ReadWholeFile(path("out")), content);
    }

    void writeGrowsAndReadFollowsThePosition()
    {
        TMemoryStream stream;
        const QByteArray a = AllByteValues(1000);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(stream.Write(a.constData(), a.size()), a.size());
        // Five writes of 1000 bytes at the advancing position give 5000.
        QCOMPARE(stream.Size(), 5000);
        stream.SetPosition(4990);
        char tail[20];
        // From 4990 only 5000 - 4990 = 10 of the 20 bytes asked for remain, and they are the last
        // 10 bytes of the fifth write.
        QCOMPARE(stream.Read(tail, sizeof tail), 10);
        QCOMPARE(QByteArray(tail, 10), a.right(10));
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << "missing" << SysErrorMessage(ENOENT);
        QTest::newRow("directory") << "folder" << SysErrorMessage(EISDIR);
        // A fifo and a device are refused with a text of their own, not an errno message.
        QTest::newRow("fifo") << "fifo" << "Not a regular file";
        // Opening the file of a Unix socket fails with ENXIO.
        QTest::newRow("socket") << "socket" << SysErrorMessage(ENXIO);
        QTest::newRow("device") << "/dev/null" << "Not a regular file";
    }

    void loadFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QDir(dir.path()).mkdir("folder");
        // Every data row runs this set-up in the same folder, so a fifo left by an earlier row
        // (EEXIST) is accepted.
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0 || errno == EEXIST);
        // Binding the socket creates the socket file at path("socket") for the socket row to open.
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(path("socket"));
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.constData());
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);

        // /dev/null is used as it stands; the other names are taken inside the temporary folder.
        const QString full = name.startsWith('/') ? name : path(name);
        TMemoryStream stream;
        const char old[] = "old content";
        // The 12 bytes written first, the terminating zero included, show that a failed load
        // empties the stream rather than keeping them.
        stream.Write(old, sizeof old);
        QCOMPARE(LoadFailure(full, stream), QStringLiteral("Cannot open file \"%1\". %2").arg(full, reason));
        QCOMPARE(stream.Size(), 0);
        ::close(s);
    }

    void unreadableFileCannotBeOpened()
    {
        WriteWholeFile(path("secret"), "x");
        // The file keeps only its owner's write permission. Setting the folder to 0755 lets
        // another user reach the file, so the EACCES comes from the file's own permission.
        QFile::setPermissions(path("secret"), QFile::WriteOwner);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        const QString expected = QStringLiteral("Cannot open file \"%1\". %2").arg(path("secret"), SysErrorMessage(EACCES));
        // The load runs in a child as the nobody user, which does not own the file; the child
        // exits 0 only when the message matches.
        const int code = RunInChild([&] {
            TMemoryStream stream;
            return LoadFailure(path("secret"), stream) == expected ? 0 : 1;
        }, {.asNobody = true});
        QCOMPARE(code, 0);
    }

    // A file is read to its end, whatever length it reports: /proc reports
    // none, sysfs a page that it does not fill.
    void pseudoFilesAreReadToTheirEnd_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("reports no length") << "/proc/version";
        QTest::newRow("reports more than it holds") << FileShorterThanItsLength();
    }

    void pseudoFilesAreReadToTheirEnd()
    {
        QFETCH(QString, file);
        // An empty path means no fitting sysfs file was found.
        if (file.isEmpty())
            QSKIP("no such file here");
        TMemoryStream stream;
        stream.LoadFromFile(file);
        const QByteArray expected = ReadWholeFile(file);
        // A non-empty expected text keeps the comparison from passing on two empty results.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(QByteArray(stream.Memory(), stream.Size()), expected);
    }

    void fileThatCannotBeReadToItsEndIsAReadError()
    {
        // Reading a process's memory at address 0 fails with EIO.
        TMemoryStream stream;
        QCOMPARE(LoadFailure(QStringLiteral("/proc/self/mem"), stream), QStringLiteral("Stream read error"));
        // A failed read leaves none of the partial content in the stream.
        QCOMPARE(stream.Size(), 0);
    }

    // No run of the address space can hold the file (as beyond 2 GiB on a
    // 32-bit system; here under ulimit -v): it is neither mapped nor copied
    // into memory but copied to the cache folder's disk, and its bytes are
    // read from there.
    void fileLargerThanTheAddressSpaceIsSpooled()
    {
        if (UnderAddressSanitizer())
            QSKIP("address-space limits do not mix with AddressSanitizer");
        if (const QString why = WhyNoAddressSpaceLimit(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // 512 MiB, 536870912 bytes, is more than the 256 MiB headroom passed to RunInChild below.
        constexpr qint64 size = qint64(512) << 20;
        const QString big = path("big");
        // The file is sparse, and the checks below expect its first byte to read back as 'A' and
        // its last as 'Z'.
        QVERIFY(MakeSparseFile(big, size, 'A', 'Z'));
        // A five-byte file, loaded after the spooled one.
        WriteWholeFile(path("small"), "small");
        const int code = RunInChild([&] {
            TMemoryStream stream;
            // Each exit code from 1 to 4 names the step that failed; 0 means every check passed.
            if (!LoadFailure(big, stream).isEmpty())
                return 1;
            const TByteSpan content = stream.Content();
            char first = 0, last = 0;
            // A spooled stream has a file descriptor and no mapping. Its first byte (offset 0) and
            // last byte (offset size - 1) are read straight from that descriptor.
            if (stream.Size() != size || content.file < 0 || content.mapping
                || ::pread(content.file, &first, 1, 0) != 1 || ::pread(content.file, &last, 1, size - 1) != 1)
                return 2;
            if (first != 'A' || last != 'Z')
                return 3;
            stream.LoadFromFile(path("small")); // and it goes on working
            return stream.Size() == 5 ? 0 : 4;
        }, {.addressSpaceHeadroom = 256L << 20});
        QCOMPARE(code, 0);
    }

    // A file larger than memory, from a medium that gives no lease, whose
    // copy the cache folder cannot take: the user reads which file, where its
    // copy would have gone and the system's reason, and nothing is left there.
    void spoolThatCannotBeMadeSaysWhereAndWhy_data()
    {
        QTest::addColumn<QString>("cache"); // what the cache folder is on
        QTest::addColumn<QString>("reason");
        QTest::newRow("a full disk") << "full" << SysErrorMessage(ENOSPC);
        QTest::newRow("a read-only disk") << "readonly" << SysErrorMessage(EROFS);
        QTest::newRow("another user's folder") << "other" << SysErrorMessage(EACCES);
        QTest::newRow("a disk in memory") << "memory" << QStringLiteral("The folder is held in memory");
    }

    void spoolThatCannotBeMadeSaysWhereAndWhy()
    {
        QFETCH(QString, cache);
        QFETCH(QString, reason);
        // Mounting the loop and tmpfs disks below needs root.
        if (!RunningAsRoot())
            QSKIP("the cache folder's disks are mounted as root");
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        // After the chmod above opens the folder to others, the nobody child of the "other" row
        // can reach this file.
        const QString big = path("larger than memory.bin");
        QFile writer(big); // held open for writing: no lease can be had on it
        // 1 << 40 bytes is 1 TiB, more than any memory, but sparse, so it takes no disk space.
        QVERIFY(writer.open(QIODevice::ReadWrite) && writer.resize(qint64(1) << 40)); // sparse
        // Read permission for others lets the nobody child open the file.
        QVERIFY(writer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

        const QString root = path("cache-" + cache);
        QVERIFY(QDir().mkpath(root));
        // The destructor unmounts the folder however the test leaves, skips and failed comparisons
        // included.
        struct TUnmountAtEnd {
            QString folder;
            ~TUnmountAtEnd() { Unmount(folder); }
        } unmount {root};
        QString failure;
        if (cache == "full") {
            // A 16 MiB ext4 image on a loop device is filled with 4096-byte blocks until a write
            // comes up short, so the spool meets ENOSPC.
            failure = MountLoop(QStringLiteral("ext4"), root, path("cache.img"), qint64(16) << 20);
            QFile filler(root + "/filler");
            if (failure.isEmpty() && filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                const QByteArray block(4096, 'f');
                while (filler.write(block) == block.size()) {
                }
            }
        } else if (cache == "readonly" || cache == "memory") {
            // One 16 MiB tmpfs serves two rows: the read-only row after a read-only remount
            // (EROFS), and the in-memory row, which expects a text of its own rather than an errno
            // message.
            failure = MountTmpfs(root, qint64(16) << 20);
            if (failure.isEmpty() && cache == "readonly"
                && !RunCommand(QStringLiteral("mount"), {"-o", "remount,ro", root}))
                failure = QStringLiteral("cannot remount a tmpfs read-only");
        }
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));

        const QString expected = QStringLiteral("Impossibile caricare il file \"%1\": non sta nella memoria libera, e la "
                                                "sua copia non si può mettere nella cartella \"%2\": %3")
                                     .arg(big, root + "/VORN", reason);
        const QByteArray previous = qgetenv("XDG_CACHE_HOME");
        // The spool goes under XDG_CACHE_HOME, so pointing it at the prepared folder puts the copy
        // on the prepared disk; the expected text names the subfolder under it.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root));
        QString message;
        int code = 0;
        // For the "other" row nothing is mounted and root made the folder, so the nobody child
        // cannot write there. The message is compared inside the child, and its exit code carries
        // the result.
        if (cache == "other") {
            code = RunInChild([&] {
                TMemoryStream stream;
                return LoadFailure(big, stream) == expected && stream.Size() == 0 ? 0 : 1;
            }, {.asNobody = true});
        } else {
            TMemoryStream stream;
            message = LoadFailure(big, stream);
            code = stream.Size() == 0 ? 0 : 1;
        }
        // The variable is restored, or removed if it was unset before, ahead of any comparison
        // that could return early, so later tests see the original environment.
        if (previous.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", previous);
        if (cache != "other")
            QCOMPARE(message, expected);
        QCOMPARE(code, 0);
        // A failed spool must leave nothing in the spool folder, hidden files included; a folder
        // that was never made lists as empty too.
        QCOMPARE(QDir(root + "/VORN").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A large file is mapped, not copied: it costs no private memory.
    void largeFileIsMappedNotCopied()
    {
        if (const QString why = WhyNoLease(dir.path()); !why.isEmpty())
            QSKIP(qPrintable(why));
        // 32 MiB. A copy would add about that much private memory, eight times the 4 MiB allowed
        // below.
        const QByteArray bytes = AllByteValues(32 << 20);
        WriteWholeFile(path("large"), bytes);
        const qint64 before = PrivateMemory();
        TMemoryStream stream;
        stream.LoadFromFile(path("large"));
        QVERIFY(MappedNow(path("large")));
        QVERIFY(PrivateMemory() - before < (qint64(4) << 20));
        // fromRawData wraps the stream's memory without copying it.
        QVERIFY(QByteArray::fromRawData(stream.Memory(), stream.Size()) == bytes);
    }

    // A mapped page that can no longer be read (here: the file cut after
    // VORN had to let it go, in a memory cgroup too small for a copy) reads
    // as zeros and marks the stream changed; VORN goes on.
    void mappedPageThatCannotBeReadStopsNothing()
    {
        if (const QString why = WhyNoLease(dir.path()); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (const QString why = WhyNoBusErrorAddress(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QByteArray bytes = AllByteValues(8 << 20);
        WriteWholeFile(path("mapped"), bytes);
        // The process is held in a 64 MiB memory cgroup while the 8 MiB file is loaded and cut.
        TMemoryCgroup cgroup(qint64(64) << 20);
        if (!cgroup.Failure().isEmpty())
            QSKIP(qPrintable(cgroup.Failure()));
        TMemoryStream stream;
        stream.LoadFromFile(path("mapped"));
        QVERIFY(MappedNow(path("mapped")));
        // Right after the load, the stream reports no change.
        QVERIFY(!stream.Changed());
        // Cut by another program, as a user's would: a cut from within this
        // process would wait, under QEMU's user-mode emulation, for the
        // signal it sends itself, and the kernel would break the lease only
        // after its 45 s.
        const TProgramRun cut = RunProgram(QStringLiteral("dd"), {"of=" + path("mapped"), "bs=4096", "seek=1", "count=0", "status=none"});
        QVERIFY2(cut.Succeeded(), qPrintable(cut.Why()));
        QVERIFY(stream.Changed());
        QByteArray tail(4096, 'x');
        // The stream keeps its loaded size; its last page lies past the cut and reads as 4096 zero
        // bytes.
        stream.SetPosition(stream.Size() - 4096);
        QCOMPARE(stream.Read(tail.data(), 4096), 4096);
        QCOMPARE(tail, QByteArray(4096, '\0'));
        QByteArray head(16, 'x');
        // The first page is still inside the cut file and reads as the original bytes.
        stream.SetPosition(0);
        QCOMPARE(stream.Read(head.data(), 16), 16);
        QCOMPARE(head, bytes.left(16));
    }

    void saveFailuresKeepWhatWasThere_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        // Each text carries %1, which the comparison fills with the full target path.
        QTest::newRow("missing folder") << "nofolder/out" << "Cannot create file \"%1\". " + SysErrorMessage(ENOENT);
        QTest::newRow("read-only file") << "readonly" << "Cannot create file \"%1\". " + SysErrorMessage(EACCES);
        QTest::newRow("a directory") << "adir" << "Cannot create file \"%1\". " + SysErrorMessage(EISDIR);
    }

    void saveFailuresKeepWhatWasThere()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        // Every row makes this file again, so its permissions are restored at the end for the next
        // row's write.
        WriteWholeFile(path("readonly"), "keep me");
        QFile::setPermissions(path("readonly"), QFile::ReadOwner | QFile::ReadGroup);
        QDir(dir.path()).mkdir("adir");
        TMemoryStream stream;
        stream.Write("new", 3);
        QCOMPARE(SaveFailure(path(target), stream), message.arg(path(target)));
        // Whichever target failed, the read-only file keeps its content.
        QCOMPARE(ReadWholeFile(path("readonly")), QByteArray("keep me"));
        QFile::setPermissions(path("readonly"), QFile::ReadOwner | QFile::WriteOwner);
    }

    void saveThatCannotBeWrittenWholeLeavesTheOldFile()
    {
        // A folder of its own, so the listing at the end sees only what this save left.
        QTemporaryDir out;
        const QString target = out.filePath("joined");
        WriteWholeFile(target, "earlier file");
        const int code = RunInChild([&] {
            TMemoryStream stream;
            // 1 MiB, 1048576 bytes, against a 64 KiB file-size limit in the child, so the write
            // runs into EFBIG.
            const QByteArray big = AllByteValues(1 << 20);
            stream.Write(big.constData(), big.size());
            return SaveFailure(target, stream) == QStringLiteral("Cannot create file \"%1\". %2").arg(target, SysErrorMessage(EFBIG)) ? 0 : 1;
        }, {.fileSizeLimit = 64 * 1024});
        QCOMPARE(code, 0);
        QCOMPARE(ReadWholeFile(target), QByteArray("earlier file"));
        // No leftover file, hidden ones included, lies beside the target.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"joined"});
    }

    void streamsAreSavedOneAfterTheOther()
    {
        TMemoryStream a, b, empty;
        a.Write("OFF", 3);
        b.Write("on!", 3);
        // Streams are written in list order: "OFF" + nothing + "on!" = "OFFon!".
        SaveStreamsToFile(path("pair"), {&a, &empty, &b});
        QCOMPARE(ReadWholeFile(path("pair")), QByteArray("OFFon!"));
        // Saving only an empty stream leaves an empty file in place of the six bytes.
        SaveStreamsToFile(path("pair"), {&empty});
        QCOMPARE(ReadWholeFile(path("pair")), QByteArray());
    }
};

// A test main without a GUI application; the stream tests need no widgets.
QTEST_GUILESS_MAIN(TestMemoryStream)
#include "tst_memorystream.moc"
