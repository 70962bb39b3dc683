/*
 * Helpers that set up real files and disks for tests: whole-file reads and writes, patterned
 * content, tmpfs, loop-image and FUSE mounts, memory cgroups, sysctls, limits set in forked
 * children, and probes that say why a platform feature cannot be tested here. Objects that mount
 * or change something undo it in their destructors. Setup problems come back as text for a skip;
 * only the plain file readers and writers throw std::runtime_error. Outside programs go through
 * RunProgram and StartProgram.
 */
#include "tests/support/TestFiles.h"

#include "tests/support/Programs.h"

#include "platform/disk/FileLoad.h"
#include "platform/disk/FileSystemIdentity.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/RollbackJournal.h"
#include "platform/disk/UniqueFd.h"
#include "platform/vcl/DiskFailures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <stdexcept>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

QString WriteFailure(const QString& path, const QByteArray& first, const QByteArray& second)
{
    // Two spans, so the writer is handed the content in two pieces.
    const TByteSpan parts[] = {{first.constData(), first.size()}, {second.constData(), second.size()}};
    try {
        OnDisk([&] { WriteFileContent(path, parts); }); // as the user reads it
    } catch (const Exception& e) {
        // Only this exception type is turned into text; any other propagates to the test.
        return e.Message();
    }
    return {};
}

QString CannotCreate(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
}

QString CannotCreate(const QString& path, int reason)
{
    return CannotCreate(path, SysErrorMessage(reason));
}

QByteArray ReadWholeFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file throws; an empty one gives an empty array.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

QByteArray ReadAt(const QString& path, qint64 offset, qint64 count)
{
    QByteArray bytes(count, '\0');
    TFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // pread may return fewer bytes at the end of the file, e.g. 2 of 5 asked at offset 8 of a
    // 10-byte file; a failed open or read gives -1, cut to none below.
    const ssize_t n = fd.get() >= 0 ? ::pread(fd.get(), bytes.data(), bytes.size(), offset) : -1;
    return bytes.left(std::max<qint64>(n, 0));
}

void WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Fails on a refused open or on a short write alike.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray Pattern(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 7) % 251);
    return bytes;
}

QByteArray AllByteValues(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i & 0xFF);
    return bytes;
}

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

QString MountTmpfs(const QString& folder, qint64 bytes)
{
    // Checked first, so nothing is run without root.
    if (!RunningAsRoot())
        return QStringLiteral("mounting a small file system needs root");
    const TProgramRun mount = RunProgram(QStringLiteral("mount"),
                                         {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs", folder}, 10000);
    if (!mount.Succeeded())
        return QStringLiteral("mount failed: ") + mount.Why();
    return {};
}

QString MountLoop(const QString& type, const QString& folder, const QString& image, qint64 bytes,
                  const QStringList& mkfsOptions)
{
    if (!RunningAsRoot())
        return QStringLiteral("a loop-mounted file system needs root");
    QFile file(image);
    // Opening WriteOnly empties any old image; resize then makes a sparse file of the full size.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
        return QStringLiteral("cannot make the image file ") + image;
    file.close();
    QStringList options {"-q", "-f"};
    // The default "-q -f" stays for btrfs; ext4's mkfs takes -F where the others take -f.
    if (type == u"xfs")
        options << "-m" << "reflink=1";
    else if (type == u"ext4")
        options = {"-q", "-F"};
    options << mkfsOptions;

    // The image goes last, after the caller's options.
    const TProgramRun mkfs = RunProgram(QStringLiteral("mkfs.") + type, options << image, 60000);
    if (!mkfs.Succeeded())
        return QStringLiteral("mkfs.%1 failed: ").arg(type) + mkfs.Why();
    const TProgramRun mount = RunProgram(QStringLiteral("mount"), {"-o", "loop", image, folder}, 30000);
    if (!mount.Succeeded())
        return QStringLiteral("no loop device: ") + mount.Why();
    return {};
}

TImmutableFolder::TImmutableFolder(const QString& disk, const QString& image) : disk_(disk)
{
    QDir().mkpath(disk);
    // A 64 MiB image (64 << 20 = 67108864 bytes).
    failure_ = MountLoop(QStringLiteral("ext4"), disk, image, qint64(64) << 20);
    mounted_ = failure_.isEmpty();
    // A failure here leaves mounted_ true, so the destructor still unmounts.
    if (mounted_ && !QDir(disk).mkdir(QStringLiteral("fixed")))
        failure_ = QStringLiteral("cannot make ") + Path();
}

TImmutableFolder::~TImmutableFolder()
{
    // The flag is cleared first, while Path() is still reachable through the mount.
    if (sealed_)
        RunCommand(QStringLiteral("chattr"), {QStringLiteral("-i"), Path()});
    if (mounted_)
        Unmount(disk_);
}

bool TImmutableFolder::Seal()
{
    // chattr is tried only while nothing has failed; RunCommand gives nothing when it is missing
    // or exits non-zero.
    sealed_ = failure_.isEmpty() && RunCommand(QStringLiteral("chattr"), {QStringLiteral("+i"), Path()}).has_value();
    // An earlier failure message is kept rather than replaced.
    if (!sealed_ && failure_.isEmpty())
        failure_ = QStringLiteral("chattr +i is not there");
    return sealed_;
}

QString MountXfs(const QString& folder, const QString& image, qint64 bytes)
{
    return MountLoop(QStringLiteral("xfs"), folder, image, bytes);
}

void Unmount(const QString& folder)
{
    // Quiet: a folder no longer mounted is fine. A disk still busy (a side's
    // summing thread ending with a clone open there) is given 10 s, then
    // detached, so that no test leaves a mount behind.
    const auto umount = [&](const QStringList& options) {
        return RunProgram(QStringLiteral("umount"), options + QStringList {folder}).Succeeded();
    };
    const auto mounted = [&] {
        return RunProgram(QStringLiteral("findmnt"), {QStringLiteral("--mountpoint"), folder}).Succeeded();
    };
    for (int tries = 0; tries < 50; ++tries) {
        // A mount point findmnt no longer lists ends the loop as well as a successful umount; 50
        // tries of 200 ms, plus each run's own time.
        if (umount({}) || !mounted())
            return;
        QThread::msleep(200);
    }
    // The result of the lazy detach is not checked.
    umount({QStringLiteral("--lazy")});
}

TFuseMount::TFuseMount(const QString& program, const QStringList& arguments, const QString& mountpoint,
                       const QString& unavailable)
    : mountpoint_(mountpoint), failure_(unavailable)
{
    // pid_ stays -1, so the destructor has nothing to undo.
    if (!failure_.isEmpty())
        return;
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
        failure_ = QStringLiteral("no /dev/fuse here");
        return;
    }
    // Its output goes nowhere: a server left mounted by a test that died must
    // not hold the test's output open, or CTest would wait for it.
    QString failure;
    // The mount point is appended last, after the caller's arguments.
    pid_ = StartProgram(program, QStringList(arguments) << mountpoint, failure);
    if (pid_ < 0) {
        failure_ = failure;
        return;
    }
    // Polls up to 100 × 50 ms = 5 s for statfs to report the FUSE type; kill with signal 0 only
    // probes, and the wait ends early once it finds no such process.
    for (int i = 0; i < 100; ++i) {
        struct statfs fs {};
        if (::statfs(QFile::encodeName(mountpoint).constData(), &fs) == 0 && fs.f_type == 0x65735546) // FUSE
            return;
        if (::kill(static_cast<pid_t>(pid_), 0) != 0)
            break;
        QThread::msleep(50);
    }
    // pid_ is still set here, so the destructor unmounts and waits for the server anyway.
    failure_ = QStringLiteral("FUSE cannot mount here");
}

TFuseMount::~TFuseMount()
{
    if (pid_ <= 0)
        return;
    // -z detaches even when busy; then up to 100 × 20 ms the server is reaped with WNOHANG until
    // kill finds it gone.
    RunProgram(QStringLiteral("fusermount3"), {"-u", "-z", mountpoint_});
    for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid_), 0) == 0; ++i) {
        ::waitpid(static_cast<pid_t>(pid_), nullptr, WNOHANG);
        QThread::msleep(20);
    }
}

TFaultFs::TFaultFs(const QString& backing, const QString& mountpoint, const QStringList& arguments)
    : TFuseMount(QStringLiteral(VORN_FAULTFS), QStringList(arguments) << backing, mountpoint)
{
}

namespace {

// Debian's own Python, which has Debian's modules whatever else is first on PATH.
const QString debianPython = QStringLiteral("/usr/bin/python3");

QString WhyNoFusepy()
{
    // A 30 s limit; any failure, including no interpreter, counts as not installed.
    if (RunProgram(debianPython, {"-c", "import fusepy"}, 30000).Succeeded())
        return {};
    return QStringLiteral("python3-fusepy is not installed");
}

} // namespace

TLibfuse2Fs::TLibfuse2Fs(const QString& backing, const QString& mountpoint)
    : TFuseMount(debianPython, {QStringLiteral(VORN_LIBFUSE2FS), backing}, mountpoint, WhyNoFusepy())
{
}

std::optional<QByteArray> RunCommand(const QString& program, const QStringList& arguments)
{
    // A 10 s limit; output is returned only for exit code 0.
    const TProgramRun run = RunProgram(program, arguments, 10000);
    if (!run.Succeeded())
        return std::nullopt;
    return run.out;
}

qint64 AddressSpaceInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The first field of statm is the total size in pages, e.g. 25000 × 4096 = 102400000 bytes; 0
    // when statm cannot be read.
    return statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

QString WhyNoAddressSpaceLimit()
{
    // In a child, so that the limit set goes with it; the limit read back
    // is the one the kernel applies.
    const qint64 cap = AddressSpaceInUse() + (qint64(1) << 30);
    const int code = RunInChild([cap] {
        rlimit limit {static_cast<rlim_t>(cap), static_cast<rlim_t>(cap)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return 1;
        rlimit now {};
        return ::getrlimit(RLIMIT_AS, &now) == 0 && now.rlim_cur == static_cast<rlim_t>(cap) ? 0 : 2;
    });
    // Codes 2, -1 (the child died) and the child's own failure codes all reach default.
    switch (code) {
    case 0:
        return {};
    case 1:
        return QStringLiteral("the address space cannot be limited here (setrlimit RLIMIT_AS failed)");
    default:
        return QStringLiteral("a limit on the address space (RLIMIT_AS) is taken but not applied here "
                              "(as under QEMU's user-mode emulation)");
    }
}

namespace {
// A global, because the captureless signal handler can reach no local; the child sets it before
// installing the handler.
std::uintptr_t expectedBusAddress = 0;
}

QString WhyNoBusErrorAddress()
{
    // In a child: a file mapped, cut to its first page, and its second read.
    const int code = RunInChild([] {
        const long page = ::sysconf(_SC_PAGESIZE);
        char name[] = "/tmp/vorn-bus-XXXXXX";
        // Unlinked at once, so the file goes when the child ends.
        const int fd = ::mkstemp(name);
        if (fd < 0)
            return 2;
        ::unlink(name);
        if (::ftruncate(fd, 2 * page) != 0)
            return 2;
        void* mapped = ::mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ, MAP_SHARED, fd, 0);
        // Two pages are mapped, then the file is cut to one, so the second page lies past the end
        // and reading it raises SIGBUS.
        if (mapped == MAP_FAILED || ::ftruncate(fd, page) != 0)
            return 2;
        const char* second = static_cast<const char*>(mapped) + page;
        expectedBusAddress = reinterpret_cast<std::uintptr_t>(second);
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        // The handler ends the child itself: 0 when the reported address is the page read, else 1.
        action.sa_sigaction = [](int, siginfo_t* info, void*) {
            ::_exit(reinterpret_cast<std::uintptr_t>(info->si_addr) == expectedBusAddress ? 0 : 1);
        };
        ::sigaction(SIGBUS, &action, nullptr);
        // volatile forces the read; getting past it means no signal came, code 3.
        [[maybe_unused]] volatile char byte = *second;
        return 3;
    });
    switch (code) {
    case 0:
        return {};
    case 1:
        return QStringLiteral("a bus error is told at another address than the one read "
                              "(as under QEMU's user-mode emulation of a 32-bit system)");
    case 3:
        return QStringLiteral("a page past the end of a cut file reads without a bus error here");
    default:
        return QStringLiteral("no file could be mapped and cut in /tmp");
    }
}

QString WhyNoXfsUuid(const QString& folder)
{
    TFd probe(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An empty UUID is what makes the test skip.
    if (IdentifyFileSystem(probe.get()).uuid.isEmpty())
        return QStringLiteral("no UUID of the XFS disk can be read here");
    return {};
}

bool MakeSparseFile(const QString& path, qint64 size, char first, char last)
{
    QFile file(path);
    // resize leaves a hole; only the ends are written. Size 1 leaves just `last`; size 0 fails at
    // seek(-1).
    return file.open(QIODevice::WriteOnly) && file.resize(size) && file.seek(0) && file.putChar(first)
        && file.seek(size - 1) && file.putChar(last);
}

int RunInChild(const std::function<int()>& body, ChildOptions options)
{
    const pid_t pid = ::fork();
    // A failed fork gives -1, the same as a child that died.
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (options.asNobody && ::getuid() == 0) {
            // Groups and gid are dropped before uid, since setuid removes the right to change
            // them; codes 90, 91 and 92 tell which setup step failed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0)
                ::_exit(90);
        }
        if (options.fileSizeLimit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(91);
        }
        if (options.addressSpaceHeadroom >= 0) {
            // The headroom is added to the child's own use, measured after the fork.
            const rlim_t total = static_cast<rlim_t>(AddressSpaceInUse() + options.addressSpaceHeadroom);
            rlimit limit {total, total};
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                ::_exit(92);
        }
        int code = 99;
        try {
            code = body();
        } catch (...) {
            // An exception from body becomes code 98.
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    // A child ended by a signal, or a failed waitpid, gives -1; exit codes come back as 0 to 255.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool MappedNow(const QString& path)
{
    // Canonical, so a path through a symlink matches the name the maps file shows at the end of
    // each line.
    const QByteArray canonical = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    for (const QByteArray& line : ReadWholeFile(QStringLiteral("/proc/self/maps")).split('\n')) {
        if (line.endsWith(" " + canonical))
            return true;
    }
    return false;
}

namespace {

bool WriteText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // flush hands the buffered text to the kernel, so a value the file refuses shows as false
    // here.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

} // namespace

TMemoryCgroup::TMemoryCgroup(qint64 bytes)
{
    // Version 1, as mounted on this kind of machine, else version 2.
    const QString v1 = QStringLiteral("/sys/fs/cgroup/memory");
    const bool version1 = QFileInfo::exists(v1 + "/memory.limit_in_bytes");
    // Whether cgroup version 1 is in use is looked up before the root check, which needs none.
    if (!RunningAsRoot()) {
        failure_ = QStringLiteral("memory cgroups need root");
        return;
    }
    if (!version1 && !QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/cgroup.controllers"))) {
        failure_ = QStringLiteral("no memory cgroup controller here");
        return;
    }
    for (const QByteArray& line : ReadWholeFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // Lines are "hierarchy:controllers:path": version 1 takes the line listing memory, version
        // 2 hierarchy 0; the path is rejoined in case it holds ':', so "0::/a/b" gives
        // "/sys/fs/cgroup/a/b".
        if (fields.size() >= 3 && (version1 ? fields[1].split(',').contains("memory") : fields[0] == "0"))
            previous_ = (version1 ? v1 : QStringLiteral("/sys/fs/cgroup")) + QString::fromUtf8(fields.mid(2).join(':'));
    }
    // Named by process id, so test processes running at once get separate groups.
    folder_ = (version1 ? v1 : QStringLiteral("/sys/fs/cgroup")) + QStringLiteral("/vorn-test-%1").arg(::getpid());
    if (previous_.isEmpty() || !QDir().mkdir(folder_)) {
        failure_ = QStringLiteral("cannot make a memory cgroup here");
        folder_.clear();
        return;
    }
    const QByteArray limit = QByteArray::number(bytes);
    const bool limited = version1 ? WriteText(folder_ + "/memory.limit_in_bytes", limit)
                                  : WriteText(folder_ + "/memory.max", limit);
    // Writing the process id to cgroup.procs moves the whole process into the group; on failure
    // the group is removed and folder_ cleared, so the destructor skips.
    if (!limited || !WriteText(folder_ + "/cgroup.procs", QByteArray::number(::getpid()))) {
        failure_ = QStringLiteral("cannot limit a memory cgroup here");
        QDir().rmdir(folder_);
        folder_.clear();
    }
}

TMemoryCgroup::~TMemoryCgroup()
{
    if (folder_.isEmpty())
        return;
    // The process moves back first, since a group with members cannot be removed; rmdir is then
    // retried 50 × 20 ms.
    WriteText(previous_ + "/cgroup.procs", QByteArray::number(::getpid()));
    for (int i = 0; i < 50 && !QDir().rmdir(folder_); ++i)
        QThread::msleep(20);
}

QString WhyNoLease(const QString& folder)
{
    // ReadWholeFile throws where this file does not exist.
    if (ReadWholeFile(QStringLiteral("/proc/sys/fs/leases-enable")).trimmed() == "0")
        return QStringLiteral("leases are switched off here (/proc/sys/fs/leases-enable)");
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return QStringLiteral("cannot tell the file system of %1").arg(folder);
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
        return {};
    default:
        // Any other type is named in hexadecimal.
        return QStringLiteral("%1 is on a file system where VORN takes no lease (type %2)")
            .arg(folder)
            .arg(static_cast<unsigned long>(fs.f_type), 0, 16);
    }
}

bool InterruptSaveInPlace(const QString& file, qint64 newLength, const QByteArray& written)
{
    // A journal neither played back nor forgotten is what a crash leaves.
    try {
        // A throw from here or from the journal is caught below and gives false.
        const TFileTarget target = ResolveFileTarget(file);
        TFd fd(::openat(target.folder.get(), target.name.constData(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0)
            return false;
        TRollbackJournal journal(file, target, fd.get(), newLength);
        // An empty `written` puts 4096 'N' bytes at the start.
        const QByteArray first = written.isEmpty() ? QByteArray(4096, 'N') : written;
        // The cut happens only when `written` is exactly newLength bytes, e.g. 100 of 100, not the
        // default 4096 over a new length of 100; fsync makes the state last.
        return ::pwrite(fd.get(), first.constData(), first.size(), 0) == first.size()
            && (first.size() != newLength || ::ftruncate(fd.get(), newLength) == 0) && ::fsync(fd.get()) == 0;
    } catch (...) {
        return false;
    }
}

TSysctl::TSysctl(const char* file, const QByteArray& value) : file_(file)
{
    QFile f(file_);
    if (f.open(QIODevice::ReadOnly))
        old_ = f.readAll().trimmed();
    QFile w(file_);
    // An unreadable or empty old value writes nothing and leaves ok_ false, so the destructor
    // restores nothing.
    ok_ = !old_.isEmpty() && w.open(QIODevice::WriteOnly) && w.write(value + '\n') > 0;
}

TSysctl::~TSysctl()
{
    QFile w(file_);
    if (ok_ && w.open(QIODevice::WriteOnly))
        w.write(old_ + '\n');
}

QByteArray HeldBytes(const TLoadedContent& loaded)
{
    switch (loaded.road) {
    // Copy and Lease hold the bytes in memory; Clone and Spool are read back from the file below.
    case TLoadRoad::Copy:
        return QByteArray(loaded.memory.Data(), loaded.size);
    case TLoadRoad::Lease:
        return QByteArray(loaded.mapping->Data(), loaded.size);
    case TLoadRoad::Clone:
    case TLoadRoad::Spool:
        break;
    }
    QByteArray bytes(loaded.size, '\0');
    // A short or failed read gives an empty array.
    return ::pread(loaded.file.get(), bytes.data(), bytes.size(), 0) == loaded.size ? bytes : QByteArray();
}
