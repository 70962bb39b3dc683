#include "platform/vcl/Classes.h"
#include "platform/disk/FileWriter.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QThread>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

struct stat Lstat(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Every extended attribute of a file, ACLs included, by name.
QMap<QByteArray, QByteArray> Attributes(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    QByteArray names(65536, '\0');
    const ssize_t n = ::listxattr(file.constData(), names.data(), names.size());
    QMap<QByteArray, QByteArray> map;
    for (const QByteArray& name : names.left(std::max<ssize_t>(n, 0)).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t size = ::getxattr(file.constData(), name.constData(), value.data(), value.size());
        map.insert(name, value.left(std::max<ssize_t>(size, 0)));
    }
    return map;
}

// What of a file must stay when its content is replaced.
struct TIdentity {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    QMap<QByteArray, QByteArray> attributes;
    bool operator==(const TIdentity&) const = default;
};

TIdentity IdentityOf(const QString& path)
{
    const struct stat st = Lstat(path);
    return {st.st_uid, st.st_gid, st.st_mode, Attributes(path)};
}

char* toString(const TIdentity& id)
{
    QStringList attributes;
    for (auto it = id.attributes.begin(); it != id.attributes.end(); ++it)
        attributes << QString::fromLatin1(it.key() + "=" + it.value().toHex());
    return qstrdup(QStringLiteral("uid %1 gid %2 mode %3 [%4]")
                       .arg(id.uid).arg(id.gid).arg(id.mode, 0, 8).arg(attributes.join(", ")).toUtf8().constData());
}

QByteArray ReadWholeFileRaw(const QByteArray& name)
{
    QByteArray bytes(64, '\0');
    const int fd = ::open(name.constData(), O_RDONLY);
    const ssize_t n = fd >= 0 ? ::read(fd, bytes.data(), bytes.size()) : -1;
    if (fd >= 0)
        ::close(fd);
    return bytes.left(std::max<ssize_t>(n, 0));
}

// Entries of a folder as the system lists them, whatever bytes their names hold.
int RawEntryCount(const QString& folder)
{
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    int count = 0;
    while (const dirent* entry = d ? ::readdir(d) : nullptr)
        count += qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0;
    if (d)
        ::closedir(d);
    return count;
}

// How much of a file is in the page cache, from 0 to 1.
double CachedFraction(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    void* map = ::mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages((st.st_size + page - 1) / page);
    ::mincore(map, st.st_size, pages.data());
    ::munmap(map, st.st_size);
    ::close(fd);
    const auto resident = std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; });
    return pages.empty() ? 0 : double(resident) / double(pages.size());
}

} // namespace

class TestFileWriter : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTemporaryDir> state; // XDG_STATE_HOME, where journals are recorded
    QString path(const QString& name) const { return dir->filePath(name); }
    // What the state folder holds: nothing but the user's journal key and the
    // list of ended saves once every save has ended.
    QStringList records() const
    {
        QStringList names = QDir(state->filePath("VORN")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.removeOne("key");
        names.removeOne("ended");
        return names;
    }
    // Nothing but these names is in the folder: no temporary file was left.
    QStringList entries() const { return QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        ::chmod(QFile::encodeName(dir->path()).constData(), 0777); // "nobody" works here too
        state = std::make_unique<QTemporaryDir>();
        // Sticky, as /tmp: the VORN folder each user makes in it is that user's alone.
        ::chmod(QFile::encodeName(state->path()).constData(), 01777);
        qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
    }

    void cleanup()
    {
        QCOMPARE(records(), QStringList()); // no journal left behind by any save
        dir.reset();
        state.reset();
    }

    void newAndReplacedFilesHoldExactlyTheParts()
    {
        QCOMPARE(WriteFailure(path("new"), "OFF", "on"), QString());
        QCOMPARE(ReadWholeFile(path("new")), QByteArray("OFFon"));
        QCOMPARE(Lstat(path("new")).st_mode & 0777, 0666u & ~0022u); // the usual mode under umask 022
        WriteWholeFile(path("old"), QByteArray(5000, 'x'));
        QCOMPARE(WriteFailure(path("old"), "shorter"), QString());
        QCOMPARE(ReadWholeFile(path("old")), QByteArray("shorter"));
        QCOMPARE(WriteFailure(path("old"), {}), QString());
        QCOMPARE(ReadWholeFile(path("old")), QByteArray());
        QCOMPARE(entries(), (QStringList {"new", "old"}));
    }

    // A device, FIFO, socket or folder is never replaced, nor one behind a link.
    void outputThatIsNotARegularFileIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << "fifo" << "Not a regular file";
        QTest::newRow("socket") << "socket" << "Not a regular file";
        QTest::newRow("character device") << "device" << "Not a regular file";
        QTest::newRow("folder") << "folder" << SysErrorMessage(EISDIR);
        QTest::newRow("link to a fifo") << "link-to-fifo" << "Not a regular file";
    }

    void outputThatIsNotARegularFileIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0);
        QVERIFY(QFile::link(path("fifo"), path("link-to-fifo")));
        QDir(dir->path()).mkdir("folder");
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", QFile::encodeName(path("socket")).constData());
        QVERIFY(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        if (name == "device") {
            if (::mknod(QFile::encodeName(path("device")).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("making a device node needs root");
        }
        const struct stat before = Lstat(path(name));

        QCOMPARE(WriteFailure(path(name), "joined"), CannotCreate(path(name), reason));
        const struct stat after = Lstat(path(name));
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(Lstat(path("fifo")).st_mode & S_IFMT, unsigned(S_IFIFO));
        ::close(s);
    }

    void symbolicLinkIsFollowedAndStays()
    {
        QDir(dir->path()).mkdir("real");
        WriteWholeFile(path("real/target"), "old");
        QVERIFY(QFile::link("real/target", path("link")));     // relative
        QVERIFY(QFile::link(path("real/absent"), path("dangling")));
        QCOMPARE(WriteFailure(path("link"), "new"), QString());
        QCOMPARE(ReadWholeFile(path("real/target")), QByteArray("new"));
        QVERIFY(S_ISLNK(Lstat(path("link")).st_mode));
        QCOMPARE(WriteFailure(path("dangling"), "made"), QString());
        QCOMPARE(ReadWholeFile(path("real/absent")), QByteArray("made"));
        QVERIFY(S_ISLNK(Lstat(path("dangling")).st_mode));
        QCOMPARE(QDir(path("real")).entryList(QDir::Files | QDir::Hidden), (QStringList {"absent", "target"}));
    }

    // Owner, group, mode with set-group-id, an ACL and an extended attribute
    // stay; every hard link shows the new bytes.
    void replacedFileKeepsItsIdentity_data()
    {
        QTest::addColumn<bool>("secondLink");
        QTest::newRow("one name") << false;
        QTest::newRow("two hard links") << true;
    }

    void replacedFileKeepsItsIdentity()
    {
        QFETCH(bool, secondLink);
        if (!RunningAsRoot())
            QSKIP("giving a file to another user and group needs root");
        const QString file = path("image.bin");
        const QByteArray name = QFile::encodeName(file);
        WriteWholeFile(file, "the old image");
        QVERIFY(::chown(name.constData(), nobodyId, 100) == 0);
        QVERIFY(::chmod(name.constData(), 02640) == 0);
        if (!RunCommand("setfacl", {"-m", "u:daemon:rw", file}))
            QSKIP("setfacl is missing or ACLs are not supported here");
        if (::setxattr(name.constData(), "user.origin", "camera", 6, 0) != 0)
            QSKIP("user extended attributes are not supported here");
        if (secondLink)
            QVERIFY(::link(name.constData(), QFile::encodeName(path("other name")).constData()) == 0);
        const TIdentity before = IdentityOf(file);
        QVERIFY(before.attributes.contains("system.posix_acl_access"));

        QCOMPARE(WriteFailure(file, "the new ", "image"), QString());
        QCOMPARE(ReadWholeFile(file), QByteArray("the new image"));
        QCOMPARE(IdentityOf(file), before);
        if (secondLink) {
            QCOMPARE(ReadWholeFile(path("other name")), QByteArray("the new image"));
            QCOMPARE(Lstat(path("other name")).st_ino, Lstat(file).st_ino);
        }
        QCOMPARE(entries().size(), secondLink ? 2 : 1);
    }

    // Writing clears a file's capabilities, and a new file has no chattr
    // attributes: both are given back, and checked, on the road beside.
    void replacedFileKeepsCapabilitiesAndChattrAttributes()
    {
        if (!RunningAsRoot())
            QSKIP("needs root to give a file capabilities");
        const QString file = path("tool.bin");
        const QByteArray name = QFile::encodeName(file);
        WriteWholeFile(file, "old");
        // cap_net_bind_service, permitted and effective (version 2 of the format).
        const quint32 capability[5] = {0x02000001, 1u << 10, 0, 0, 0};
        if (::setxattr(name.constData(), "security.capability", capability, sizeof capability, 0) != 0)
            QSKIP("file capabilities are not supported here");
        if (!RunCommand("chattr", {"+A", "+d", file}))
            QSKIP("chattr attributes are not supported here");
        const auto flags = [&] {
            const int fd = ::open(name.constData(), O_RDONLY);
            long value = 0; // declared with a long, as in FileIdentity.cpp
            ::ioctl(fd, FS_IOC_GETFLAGS, &value);
            ::close(fd);
            return static_cast<int>(value) & (FS_NOATIME_FL | FS_NODUMP_FL);
        };
        QCOMPARE(flags(), FS_NOATIME_FL | FS_NODUMP_FL);
        const TIdentity before = IdentityOf(file);
        const ino_t inode = Lstat(file).st_ino;

        QCOMPARE(WriteFailure(file, "new ", "content"), QString());
        QCOMPARE(ReadWholeFile(file), QByteArray("new content"));
        QVERIFY(Lstat(file).st_ino != inode); // the road beside was taken
        QCOMPARE(IdentityOf(file), before);
        QCOMPARE(flags(), FS_NOATIME_FL | FS_NODUMP_FL);
        QCOMPARE(entries(), QStringList {"tool.bin"});
    }

    // A file system that has neither unnamed files nor a rename that refuses
    // to replace (a FUSE one of the tests' own): a new file still lands, whole,
    // under its name, and nothing else is left.
    void newFileWhereRenameCannotRefuseToReplace()
    {
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        QDir(dir->path()).mkdir("backing");
        QDir(dir->path()).mkdir("fuse");
        TFaultFs fuse(path("backing"), path("fuse"), {"--plain-rename"});
        if (!fuse.Failure().isEmpty())
            QSKIP(qPrintable(fuse.Failure()));
        QCOMPARE(WriteFailure(path("fuse/new.bin"), "OFF", "on"), QString());
        QCOMPARE(ReadWholeFile(path("backing/new.bin")), QByteArray("OFFon"));
        QCOMPARE(WriteFailure(path("fuse/new.bin"), "again"), QString()); // and replaced, beside
        QCOMPARE(ReadWholeFile(path("backing/new.bin")), QByteArray("again"));
        QCOMPARE(QDir(path("backing")).entryList(QDir::Files | QDir::Hidden), QStringList {"new.bin"});
    }

    // Another program gives the name to a file of its own while a save is on
    // its way (here, through a slow medium): the save replaces neither that
    // file nor anything else, and says what happened.
    void nameGivenToAnotherFileMeanwhileIsLeftToIt()
    {
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        QDir(dir->path()).mkdir("backing");
        QDir(dir->path()).mkdir("fuse");
        TFaultFs fuse(path("backing"), path("fuse"), {"--rate", QString::number(1 << 20)});
        if (!fuse.Failure().isEmpty())
            QSKIP(qPrintable(fuse.Failure()));
        WriteWholeFile(path("fuse/joined.bin"), "old");
        WriteWholeFile(path("fuse/theirs.bin"), "theirs");
        std::thread other([&] {
            // Once the save writes its temporary file (for about 4 s), not
            // after a set time: a slower machine begins later.
            const QDir backing(path("backing"));
            for (int i = 0; i < 3000 && backing.entryList(QDir::Files | QDir::Hidden).size() < 3; ++i)
                QThread::msleep(10);
            QThread::msleep(200);
            ::rename(QFile::encodeName(path("fuse/theirs.bin")).constData(),
                     QFile::encodeName(path("fuse/joined.bin")).constData());
        });
        const QString failure = WriteFailure(path("fuse/joined.bin"), Pattern(qint64(4) << 20, 'n'));
        other.join();
        QCOMPARE(failure, CannotCreate(path("fuse/joined.bin"), QStringLiteral("Its name was given to another file meanwhile")));
        QCOMPARE(ReadWholeFile(path("backing/joined.bin")), QByteArray("theirs"));
        QCOMPARE(QDir(path("backing")).entryList(QDir::Files | QDir::Hidden), QStringList {"joined.bin"});
    }

    // A FUSE file system served by libfuse 2, as many small ones are: it
    // answers a request it does not know (the inode generation that a journal
    // records, the chattr attributes) with as many bytes as the request's
    // declared size, together with its error. A save replaces the file on
    // both roads and leaves nothing else.
    void replaceOnLibfuse2_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("beside") << false;
        QTest::newRow("in place (two links)") << true;
    }

    void replaceOnLibfuse2()
    {
        QFETCH(bool, inPlace);
        if (!RunningAsRoot())
            QSKIP("mounting FUSE here needs root");
        QDir(dir->path()).mkdir("backing");
        QDir(dir->path()).mkdir("fuse");
        const QString backing = path("backing/dump.bin");
        WriteWholeFile(backing, "old content");
        if (inPlace)
            QVERIFY(::link(QFile::encodeName(backing).constData(), QFile::encodeName(path("backing/link.bin")).constData()) == 0);
        const QStringList before = QDir(path("backing")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const ino_t inode = Lstat(backing).st_ino;
        {
            TLibfuse2Fs fuse(path("backing"), path("fuse"));
            if (!fuse.Failure().isEmpty())
                QSKIP(qPrintable(fuse.Failure()));
            QCOMPARE(WriteFailure(path("fuse/dump.bin"), "new ", "content"), QString());
        }
        QCOMPARE(ReadWholeFile(backing), QByteArray("new content"));
        QCOMPARE(Lstat(backing).st_ino == inode, inPlace);
        if (inPlace)
            QCOMPARE(ReadWholeFile(path("backing/link.bin")), QByteArray("new content"));
        QCOMPARE(QDir(path("backing")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    }

    // A user who cannot give the file its owner or write to its folder still
    // replaces a file they may write, in place.
    void userWhoCannotReproduceTheFileWritesInPlace_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::newRow("owned by another user") << true;
        QTest::newRow("folder not writable") << false;
    }

    void userWhoCannotReproduceTheFileWritesInPlace()
    {
        QFETCH(bool, folderWritable);
        if (!RunningAsRoot())
            QSKIP("needs root to set up a file of another user");
        QDir(dir->path()).mkdir("folder");
        const QString file = path("folder/shared.bin");
        WriteWholeFile(file, "shared old content");
        ::chmod(QFile::encodeName(file).constData(), 0666); // root's, writable by all
        ::chmod(QFile::encodeName(path("folder")).constData(), folderWritable ? 0777 : 0755);
        const TIdentity before = IdentityOf(file);
        const ino_t inode = Lstat(file).st_ino;
        const int code = RunInChild([&] { return WriteFailure(file, "new").isEmpty() ? 0 : 1; }, {.asNobody = true});
        QCOMPARE(code, 0);
        QCOMPARE(ReadWholeFile(file), QByteArray("new"));
        QCOMPARE(IdentityOf(file), before);
        QCOMPARE(Lstat(file).st_ino, inode);
        QCOMPARE(QDir(path("folder")).entryList(QDir::Files | QDir::Hidden), QStringList {"shared.bin"});
    }

    void fileNobodyMayWriteIsRefused()
    {
        WriteWholeFile(path("locked"), "keep");
        ::chmod(QFile::encodeName(path("locked")).constData(), 0444);
        QCOMPARE(WriteFailure(path("locked"), "new"), CannotCreate(path("locked"), SysErrorMessage(EACCES)));
        QCOMPARE(ReadWholeFile(path("locked")), QByteArray("keep"));
    }

    // A disk too small for the new content is told before an old byte changes,
    // on both roads, and nothing is left behind.
    void fullDiskLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("secondLink");
        QTest::newRow("beside") << false;
        QTest::newRow("in place") << true;
    }

    void fullDiskLeavesTheOldFile()
    {
        QFETCH(bool, secondLink);
        const QString disk = path("disk");
        QDir(dir->path()).mkdir("disk");
        if (const QString why = MountTmpfs(disk, 256 * 1024); !why.isEmpty())
            QSKIP(qPrintable(why));
        struct Unmounter {
            QString folder;
            ~Unmounter() { Unmount(folder); }
        } unmount {disk};
        const QString file = disk + "/image.bin";
        const QByteArray old = AllByteValues(100 * 1024);
        WriteWholeFile(file, old);
        if (secondLink)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(disk + "/again.bin").constData()) == 0);

        const QByteArray half(150 * 1024, 'n');
        QCOMPARE(WriteFailure(file, half, half), CannotCreate(file, SysErrorMessage(ENOSPC)));
        QCOMPARE(ReadWholeFile(file), old);
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden).size(), secondLink ? 2 : 1);
        // and what fits is written
        QCOMPARE(WriteFailure(file, half.left(40 * 1024), half.left(40 * 1024)), QString());
        QCOMPARE(ReadWholeFile(file).size(), 80 * 1024);
    }

    // Large contents go out with direct I/O, where the ON half and the last
    // block are never aligned: every length lands byte for byte, on both roads.
    // So too on a disk whose blocks are larger than a page (XFS with 64 KiB
    // blocks, as on arm64 kernels of 64 KiB pages), where direct I/O is
    // aligned to the block and a journal's copy cannot be.
    void everyLengthLandsExactly_data()
    {
        QTest::addColumn<qint64>("side");
        QTest::addColumn<bool>("secondLink");
        QTest::addColumn<bool>("largeBlocks");
        const qint64 half = directWriteThreshold / 2;
        for (const qint64 side : {qint64(0), qint64(1), qint64(4095), qint64(4096), qint64(4097), half - 1, half,
                                  half + 1, (qint64(8) << 20) + 1, (qint64(9) << 20) + 4097}) {
            QTest::addRow("%lld per side, beside", static_cast<long long>(side)) << side << false << false;
            QTest::addRow("%lld per side, in place", static_cast<long long>(side)) << side << true << false;
        }
        for (const qint64 side : {half + 1, (qint64(9) << 20) + 4097}) {
            QTest::addRow("%lld per side, beside, 64 KiB blocks", static_cast<long long>(side)) << side << false << true;
            QTest::addRow("%lld per side, in place, 64 KiB blocks", static_cast<long long>(side)) << side << true << true;
        }
    }

    void everyLengthLandsExactly()
    {
        QFETCH(qint64, side);
        QFETCH(bool, secondLink);
        QFETCH(bool, largeBlocks);
        QString folder = dir->path();
        auto unmount = qScopeGuard([&] {
            if (largeBlocks)
                Unmount(folder);
        });
        if (largeBlocks) {
            if (!RunningAsRoot())
                QSKIP("a loop-mounted XFS needs root");
            folder = path("xfs");
            QDir(dir->path()).mkdir("xfs");
            if (const QString why = MountLoop("xfs", folder, path("xfs.img"), qint64(1) << 30, {"-b", "size=65536"});
                !why.isEmpty())
                QSKIP(qPrintable(why));
        }
        // Sides as VORN holds them (page-aligned when large), the ON side of other bytes.
        TMemoryStream off, on;
        const QByteArray offBytes = AllByteValues(int(side)), onBytes = AllByteValues(int(side) + 7).mid(7);
        off.Write(offBytes.constData(), side);
        on.Write(onBytes.constData(), side);
        const QString file = folder + "/joined", link = folder + "/link";
        WriteWholeFile(file, QByteArray(3 * int(side) + 10, 'z')); // longer than the result
        if (secondLink)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()) == 0);
        SaveStreamsToFile(file, {&off, &on});
        QVERIFY(ReadWholeFile(file) == offBytes + onBytes);
        if (secondLink)
            QCOMPARE(Lstat(link).st_ino, Lstat(file).st_ino);
        if (largeBlocks) // nothing else left on the disk: no journal, no temporary file
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     secondLink ? (QStringList {"joined", "link"}) : (QStringList {"joined"}));
    }

    void partInMemoryAtAnyAddress()
    {
        const QByteArray bytes = AllByteValues((6 << 20) + 3);
        const TByteSpan parts[] = {{bytes.constData() + 1, bytes.size() - 1}, {bytes.constData() + 3, 5}};
        WriteFileContent(path("odd"), parts);
        QVERIFY(ReadWholeFile(path("odd")) == bytes.mid(1) + bytes.mid(3, 5));
    }

    // The large write leaves the page cache alone (it went out directly); a
    // small one goes through it.
    void largeContentBypassesThePageCache()
    {
        for (const auto& [side, direct] : {std::pair {qint64(8) << 20, true}, std::pair {qint64(256) << 10, false}}) {
            TMemoryStream off, on;
            const QByteArray bytes = AllByteValues(int(side));
            off.Write(bytes.constData(), side);
            on.Write(bytes.constData(), side);
            SaveStreamsToFile(path("out"), {&off, &on});
            const double cached = CachedFraction(path("out"));
            if (direct)
                QVERIFY2(cached < 0.1, qPrintable(QString::number(cached)));
            else
                QVERIFY2(cached > 0.9, qPrintable(QString::number(cached)));
        }
    }

    // A name whose bytes are not UTF-8 cannot be held as text without change:
    // it is refused, and no other file is read or written in its place.
    void nameThatIsNotUtf8IsRefused()
    {
        const QByteArray raw = QFile::encodeName(dir->path()) + "/a\xff.bin";
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0 && ::write(fd, "raw", 3) == 3);
        ::close(fd);
        const QString decoded = QFile::decodeName(raw);
        QVERIFY(decoded.contains(QChar::ReplacementCharacter));
        const QString reason = SysErrorMessage(EILSEQ);

        QCOMPARE(WriteFailure(decoded, "new"), CannotCreate(decoded, reason));
        TMemoryStream stream;
        try {
            stream.LoadFromFile(decoded);
            QFAIL("loaded a file of another name");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot open file \"%1\". %2").arg(decoded, reason));
        }
        QCOMPARE(ReadWholeFileRaw(raw), QByteArray("raw"));
        QCOMPARE(RawEntryCount(dir->path()), 1);
        // A name that really holds U+FFFD is an ordinary name.
        const QString honest = path(QStringLiteral("b\uFFFD.bin"));
        QCOMPARE(WriteFailure(honest, "fine"), QString());
        stream.LoadFromFile(honest);
        QCOMPARE(stream.Size(), 4);
        ::unlink(raw.constData()); // QTemporaryDir cannot name it
    }
};

QTEST_GUILESS_MAIN(TestFileWriter)
#include "tst_filewriter.moc"
