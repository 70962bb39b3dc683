// A FUSE file system of the tests' own: it passes everything through to a
// backing folder, and on request writes slowly or fails writes on purpose.
//
//   vorn_faultfs [--fail-after BYTES [--until-rewound]] [--rate BYTES_PER_SECOND] [--write-rate BYTES_PER_SECOND]
//                BACKING MOUNTPOINT
//
// --fail-after: once that many bytes have been written through it, further
// writes fail with EIO (a failing disk half way through a save). With
// --until-rewound the fault passes once a write to the same file starts
// before the first that failed, or there with other bytes: the writer has
// seen its error and is putting the old bytes back. (A count of failing
// requests would not do: how many requests one write() call makes, and so
// how many fail before the caller sees EIO, depends on the page size.)
// --rate: writes and reads go at about that speed (a slow USB stick).
// --write-rate: writes go at about that speed instead (a stick that writes
// more slowly than it reads).
// --stall-while FILE: while FILE exists, every read, write, flush, open,
// create, rename, link, unlink, cut or reservation waits (a pulled stick, a
// hung network share); it goes on once FILE is removed.
// --hang-while FILE: while FILE exists, every request waits, looking a name
// up, a file's attributes and the file system's figures included (a mount
// that does not answer at all).
// --fsname NAME: the mount's source, as the mount table shows it
// ("vorn_faultfs" by default): two mounts of it are two disks.
// --fsync-ms MS: every flush of a file's data takes that long more (a slow
// disk's cache going out).
// --log FILE: every write that reaches it (offset, length, bytes) and every
// flush is appended to FILE, in the order they are done, one at a time (a
// loop device backed by a file here shows what a disk's cache was sent).
// --fail-folder-flush: every flush of a folder's entries fails with EIO.
// --plain-rename: renames with flags (RENAME_NOREPLACE) are refused with
// EINVAL, as by FUSE file systems that do not know them.
// It runs in the foreground until unmounted (fusermount3 -u MOUNTPOINT).

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string backing;
long long failAfter = -1;
bool untilRewound = false;
std::atomic<bool> faultPassed {false};
// The first write that failed: its file, where, and its first bytes.
std::mutex firstFailedLock;
ino_t firstFailedFile = 0;
long long firstFailedAt = -1;
std::string firstFailedBytes;
long long rate = 0;
long long writeRate = 0;
std::atomic<long long> written {0};
bool plainRename = false;
std::string stallWhile;
std::string hangWhile;
long long fsyncMs = 0;
int logFd = -1;
bool failFolderFlush = false;

// A log entry: 'W', offset, length (both 8 bytes, host order), the bytes; or 'F'.
void LogWrite(const char* buffer, size_t size, off_t offset)
{
    if (logFd < 0)
        return;
    char head[17] = {'W'};
    const unsigned long long at = static_cast<unsigned long long>(offset), length = size;
    std::memcpy(head + 1, &at, 8);
    std::memcpy(head + 9, &length, 8);
    if (::write(logFd, head, sizeof head) != sizeof head || ::write(logFd, buffer, size) != static_cast<ssize_t>(size))
        std::abort(); // a log with a hole would replay states that never were
}

// 'Z', offset, length: a range that now reads as zeros (a discard, a hole punched).
void LogZeros(off_t offset, off_t length)
{
    if (logFd < 0)
        return;
    char head[17] = {'Z'};
    const unsigned long long at = static_cast<unsigned long long>(offset), count = static_cast<unsigned long long>(length);
    std::memcpy(head + 1, &at, 8);
    std::memcpy(head + 9, &count, 8);
    if (::write(logFd, head, sizeof head) != sizeof head)
        std::abort();
}

void LogFlush()
{
    if (logFd >= 0 && ::write(logFd, "F", 1) != 1)
        std::abort();
}

// Waits while the mount is made to answer nothing at all.
void Hang()
{
    while (!hangWhile.empty() && ::access(hangWhile.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Waits while the medium is made to stop answering.
void Stall()
{
    Hang();
    while (!stallWhile.empty() && ::access(stallWhile.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string Real(const char* path)
{
    return backing + path;
}

int Result(int r)
{
    return r < 0 ? -errno : r;
}

void Throttle(size_t bytes, bool writing)
{
    const long long speed = writing && writeRate > 0 ? writeRate : rate;
    if (speed > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(bytes) * 1000000 / speed));
}

int Getattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    Hang();
    return Result(fi ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(Real(path).c_str(), st));
}

int Readlink(const char* path, char* buffer, size_t size)
{
    const ssize_t n = ::readlink(Real(path).c_str(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    Hang();
    DIR* dir = ::opendir(Real(path).c_str());
    if (!dir)
        return -errno;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int Mkdir(const char* path, mode_t mode) { return Result(::mkdir(Real(path).c_str(), mode)); }
int Unlink(const char* path)
{
    Stall();
    return Result(::unlink(Real(path).c_str()));
}
int Rmdir(const char* path) { return Result(::rmdir(Real(path).c_str())); }
int Symlink(const char* to, const char* path) { return Result(::symlink(to, Real(path).c_str())); }
int Link(const char* from, const char* to)
{
    Stall();
    return Result(::link(Real(from).c_str(), Real(to).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags)
{
    Stall();
    if (plainRename && flags != 0)
        return -EINVAL;
    return Result(::renameat2(AT_FDCWD, Real(from).c_str(), AT_FDCWD, Real(to).c_str(), flags));
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    return Result(fi ? ::fchmod(static_cast<int>(fi->fh), mode) : ::chmod(Real(path).c_str(), mode));
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    return Result(fi ? ::fchown(static_cast<int>(fi->fh), uid, gid) : ::lchown(Real(path).c_str(), uid, gid));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi)
{
    Stall();
    return Result(fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(Real(path).c_str(), size));
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* fi)
{
    return Result(fi ? ::futimens(static_cast<int>(fi->fh), times)
                     : ::utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* fi)
{
    Stall();
    const int fd = ::open(Real(path).c_str(), fi->flags & ~(O_DIRECT | O_NONBLOCK));
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = 1; // every write reaches us, whatever the page cache holds
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi)
{
    Stall();
    const int fd = ::open(Real(path).c_str(), (fi->flags & ~(O_DIRECT | O_NONBLOCK)) | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = 1;
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    Stall();
    Throttle(size, false);
    return Result(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    Stall();
    if (failAfter >= 0 && written.load() + static_cast<long long>(size) > failAfter && !faultPassed.load()) {
        const std::string bytes(buffer, std::min<size_t>(size, 64));
        struct stat st {};
        ::fstat(static_cast<int>(fi->fh), &st);
        const std::lock_guard lock(firstFailedLock);
        if (firstFailedAt < 0) {
            firstFailedFile = st.st_ino;
            firstFailedAt = offset;
            firstFailedBytes = bytes;
            return -EIO;
        }
        if (!untilRewound || st.st_ino != firstFailedFile || offset > firstFailedAt
            || (offset == firstFailedAt && bytes == firstFailedBytes))
            return -EIO;
        faultPassed = true;
    }
    Throttle(size, true);
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    if (n < 0)
        return -errno;
    written += n;
    LogWrite(buffer, static_cast<size_t>(n), offset);
    return static_cast<int>(n);
}

int Statfs(const char* path, struct statvfs* st)
{
    Hang();
    return Result(::statvfs(Real(path).c_str(), st));
}

int Release(const char*, fuse_file_info* fi)
{
    Stall();
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi)
{
    Stall();
    std::this_thread::sleep_for(std::chrono::milliseconds(fsyncMs));
    const int r = Result(dataOnly ? ::fdatasync(static_cast<int>(fi->fh)) : ::fsync(static_cast<int>(fi->fh)));
    if (r == 0)
        LogFlush();
    return r;
}

int Fsyncdir(const char* path, int, fuse_file_info*)
{
    Stall();
    if (failFolderFlush)
        return -EIO;
    const int fd = ::open(Real(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    const int r = Result(::fsync(fd));
    ::close(fd);
    return r;
}

int Fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi)
{
    Stall();
    const int r = Result(::fallocate(static_cast<int>(fi->fh), mode, offset, length));
    if (r == 0 && (mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)))
        LogZeros(offset, length);
    return r;
}

int Setxattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    return Result(::lsetxattr(Real(path).c_str(), name, value, size, flags));
}

int Getxattr(const char* path, const char* name, char* value, size_t size)
{
    return Result(static_cast<int>(::lgetxattr(Real(path).c_str(), name, value, size)));
}

int Listxattr(const char* path, char* list, size_t size)
{
    return Result(static_cast<int>(::llistxattr(Real(path).c_str(), list, size)));
}

int Removexattr(const char* path, const char* name) { return Result(::lremovexattr(Real(path).c_str(), name)); }

int Access(const char* path, int mask)
{
    Hang();
    return Result(::access(Real(path).c_str(), mask));
}

void* Init(fuse_conn_info*, fuse_config* config)
{
    config->use_ino = 1;
    config->hard_remove = 1; // a file removed while open goes at once, not to .fuse_hidden*
    config->entry_timeout = config->attr_timeout = config->negative_timeout = 0;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> fuseArgs {argv[0]};
    std::vector<std::string> positional;
    std::string fsname = "vorn_faultfs";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fail-after" && i + 1 < argc)
            failAfter = std::atoll(argv[++i]);
        else if (arg == "--fsync-ms" && i + 1 < argc)
            fsyncMs = std::atoll(argv[++i]);
        else if (arg == "--stall-while" && i + 1 < argc)
            stallWhile = argv[++i];
        else if (arg == "--hang-while" && i + 1 < argc)
            hangWhile = argv[++i];
        else if (arg == "--fsname" && i + 1 < argc)
            fsname = argv[++i];
        else if (arg == "--log" && i + 1 < argc)
            logFd = ::open(argv[++i], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        else if (arg == "--fail-folder-flush")
            failFolderFlush = true;
        else if (arg == "--plain-rename")
            plainRename = true;
        else if (arg == "--until-rewound")
            untilRewound = true;
        else if (arg == "--rate" && i + 1 < argc)
            rate = std::atoll(argv[++i]);
        else if (arg == "--write-rate" && i + 1 < argc)
            writeRate = std::atoll(argv[++i]);
        else
            positional.push_back(arg);
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: %s [--fail-after BYTES [--until-rewound]] [--rate BYTES_PER_SECOND] [--write-rate BYTES_PER_SECOND] BACKING MOUNTPOINT\n", argv[0]);
        return 2;
    }
    char resolved[PATH_MAX];
    if (!::realpath(positional[0].c_str(), resolved)) {
        std::perror(positional[0].c_str());
        return 2;
    }
    backing = resolved;
    static std::string mountpoint = positional[1];
    static char foreground[] = "-f";
    static std::string options = "-oallow_other,default_permissions,fsname=" + fsname;
    fuseArgs.push_back(foreground);
    static char singleThreaded[] = "-s";
    if (logFd >= 0)
        fuseArgs.push_back(singleThreaded); // one request at a time: the log's order is the disk's
    fuseArgs.push_back(options.data());
    fuseArgs.push_back(mountpoint.data());

    fuse_operations ops {};
    ops.getattr = Getattr;
    ops.readlink = Readlink;
    ops.mkdir = Mkdir;
    ops.unlink = Unlink;
    ops.rmdir = Rmdir;
    ops.symlink = Symlink;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.truncate = Truncate;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = Statfs;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.setxattr = Setxattr;
    ops.getxattr = Getxattr;
    ops.listxattr = Listxattr;
    ops.removexattr = Removexattr;
    ops.readdir = Readdir;
    ops.access = Access;
    ops.create = Create;
    ops.utimens = Utimens;
    ops.fallocate = Fallocate;
    ops.fsyncdir = Fsyncdir;
    ops.init = Init;
    ::umask(0);
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
}
