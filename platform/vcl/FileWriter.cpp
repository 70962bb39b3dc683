#include "platform/vcl/FileWriter.h"

#include "platform/vcl/FileNames.h"
#include "platform/vcl/SysUtils.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace {

const QString notRegular = QStringLiteral("Not a regular file");

class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor, reporting what close() says (a late write error).
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The file that writing to `path` reaches: symbolic links followed, as open()
// follows them. The result may not exist yet.
QByteArray FollowLinks(QByteArray path, int& error)
{
    error = 0;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), target.size());
        if (n < 0) {
            error = errno;
            return path;
        }
        target.truncate(n);
        path = target.startsWith('/') ? target : FolderOf(path) + '/' + target;
    }
    error = ELOOP;
    return path;
}

qint64 TotalSize(std::span<const TByteSpan> parts)
{
    qint64 total = 0;
    for (const TByteSpan& part : parts)
        total += part.size;
    return total;
}

constexpr qint64 directAlign = 4096;            // offsets, lengths and memory for direct I/O
constexpr qint64 bounceSize = qint64(8) << 20;   // the one buffer unaligned bytes go through

qint64 RoundUp(qint64 n, qint64 to)
{
    return (n + to - 1) / to * to;
}

bool PwriteAll(int fd, const char* data, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const size_t chunk = static_cast<size_t>(std::min<qint64>(size - done, qint64(1) << 30));
        const ssize_t n = ::pwrite(fd, data + done, chunk, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// An anonymous mapping, page-aligned, released with the object.
class TAlignedBuffer {
public:
    explicit TAlignedBuffer(qint64 size) : size_(size)
    {
        void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~TAlignedBuffer()
    {
        if (data_)
            ::munmap(data_, static_cast<size_t>(size_));
    }
    TAlignedBuffer(const TAlignedBuffer&) = delete;
    TAlignedBuffer& operator=(const TAlignedBuffer&) = delete;
    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    qint64 size_;
};

// Streams memory parts to an O_DIRECT descriptor: page-aligned runs at
// block-aligned offsets go straight from where they lie, the rest through
// the bounce buffer. The last block is padded; the caller cuts the file to
// length. False with errno set when a write fails.
bool WriteDirect(int fd, std::span<const TByteSpan> parts)
{
    const qint64 capacity = std::min(bounceSize, RoundUp(TotalSize(parts), directAlign));
    TAlignedBuffer bounce(capacity);
    if (!bounce.data())
        return false;
    qint64 offset = 0;   // where the buffer's first byte goes
    qint64 pending = 0;  // bytes in the buffer
    const auto flush = [&](qint64 length) {
        if (!PwriteAll(fd, bounce.data(), length, offset))
            return false;
        offset += length;
        pending = 0;
        return true;
    };
    for (const TByteSpan& part : parts) {
        const char* data = part.data;
        qint64 left = part.size;
        while (left > 0) {
            const bool aligned = pending == 0 && reinterpret_cast<quintptr>(data) % directAlign == 0;
            if (aligned && left >= directAlign) {
                const qint64 run = left / directAlign * directAlign;
                if (!PwriteAll(fd, data, run, offset))
                    return false;
                offset += run;
                data += run;
                left -= run;
                continue;
            }
            const qint64 n = std::min(left, capacity - pending);
            std::memcpy(bounce.data() + pending, data, static_cast<size_t>(n));
            pending += n;
            data += n;
            left -= n;
            if (pending == capacity && !flush(capacity))
                return false;
        }
    }
    if (pending > 0) {
        const qint64 padded = RoundUp(pending, directAlign);
        std::memset(bounce.data() + pending, 0, static_cast<size_t>(padded - pending));
        return flush(padded);
    }
    return true;
}

// The first `size` bytes of `from` at `offset` in `to`: by the kernel, which
// clones blocks where both files are on one file system that can, and
// through a buffer where it cannot copy between the two.
bool CopyFromFile(int from, qint64 size, int to, qint64 offset)
{
    loff_t in = 0, out = offset;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(std::min<qint64>(size - in, qint64(1) << 30)), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            break;
        return false;
    }
    if (in == size)
        return true;
    std::vector<char> buffer(static_cast<size_t>(std::min<qint64>(bounceSize, size - in)));
    while (in < size) {
        const ssize_t n = ::pread(from, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(size - in)), in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the clone is shorter than it was
            return false;
        }
        if (!PwriteAll(to, buffer.data(), n, out))
            return false;
        in += n;
        out += n;
    }
    return true;
}

bool HasFileParts(std::span<const TByteSpan> parts)
{
    return std::any_of(parts.begin(), parts.end(), [](const TByteSpan& p) { return p.file >= 0; });
}

// Whether direct I/O is worth it and the file takes it; the descriptor is
// switched to O_DIRECT when it is.
bool BeginDirect(int fd, std::span<const TByteSpan> parts)
{
    if (HasFileParts(parts) || TotalSize(parts) < directWriteThreshold)
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0; // tmpfs and others refuse
}

void EndDirect(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
}

// Writes the parts from offset 0 and cuts the file to their length; false
// with errno set when a write fails.
bool WriteParts(int fd, std::span<const TByteSpan> parts)
{
    const qint64 total = TotalSize(parts);
    if (BeginDirect(fd, parts)) {
        const bool written = WriteDirect(fd, parts);
        const int reason = errno;
        EndDirect(fd);
        if (written)
            return ::ftruncate(fd, total) == 0;
        if (reason != EINVAL) {
            errno = reason;
            return false;
        }
        // Took O_DIRECT, then refused its writes: the buffered road does it all again.
    }
    qint64 offset = 0;
    for (const TByteSpan& part : parts) {
        const bool written = part.file >= 0 ? CopyFromFile(part.file, part.size, fd, offset)
                                            : PwriteAll(fd, part.data, part.size, offset);
        if (!written)
            return false;
        offset += part.size;
    }
    return ::ftruncate(fd, total) == 0;
}

// The room content of this length takes: whole blocks when it may go out
// with direct I/O, whose last block is written padded.
qint64 ContentSpace(qint64 total)
{
    return total >= directWriteThreshold ? RoundUp(total, directAlign) : total;
}

// How much to reserve before writing beside: the content's room; nothing when
// it is all clones on the output's file system, which the kernel shares
// instead of copying.
qint64 SpaceNeeded(int fd, std::span<const TByteSpan> parts)
{
    struct stat out {};
    if (HasFileParts(parts) && ::fstat(fd, &out) == 0) {
        const bool allShared = std::all_of(parts.begin(), parts.end(), [&](const TByteSpan& p) {
            struct stat in {};
            return p.size == 0 || (p.file >= 0 && ::fstat(p.file, &in) == 0 && in.st_dev == out.st_dev);
        });
        if (allShared)
            return 0;
    }
    return ContentSpace(TotalSize(parts));
}

int FsyncFolder(const QByteArray& folder)
{
    TFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return -1;
    return ::fsync(dir.get());
}

// Extended attribute names of a file (ACLs are among them); nothing on error.
QList<QByteArray> AttributeNames(const QByteArray& path, int fd)
{
    QByteArray names(4096, '\0');
    for (;;) {
        const ssize_t n = fd >= 0 ? ::flistxattr(fd, names.data(), names.size())
                                  : ::listxattr(path.constData(), names.data(), names.size());
        if (n >= 0) {
            names.truncate(n);
            break;
        }
        if (errno != ERANGE)
            return {};
        names.resize(names.size() * 4);
    }
    QList<QByteArray> list;
    for (const QByteArray& name : names.split('\0')) {
        if (!name.isEmpty())
            list.append(name);
    }
    return list;
}

// Gives the new file exactly the old one's extended attributes; false when
// one of them cannot be given.
bool CopyAttributes(const QByteArray& from, int to)
{
    const QList<QByteArray> wanted = AttributeNames(from, -1);
    for (const QByteArray& name : AttributeNames(QByteArray(), to)) {
        if (!wanted.contains(name) && ::fremovexattr(to, name.constData()) != 0)
            return false; // inherited from the folder (a default ACL) and cannot be dropped
    }
    for (const QByteArray& name : wanted) {
        const ssize_t size = ::getxattr(from.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        QByteArray value(size, '\0');
        const ssize_t got = ::getxattr(from.constData(), name.constData(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name.constData(), value.constData(), got, 0) != 0)
            return false;
    }
    return true;
}

bool SameIdentity(int fd, const struct stat& old)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == old.st_uid && st.st_gid == old.st_gid
        && (st.st_mode & 07777) == (old.st_mode & 07777);
}

// Owner, group, attributes and mode of the old file on the new one; false
// when the system does not let this user give all of them.
bool GiveIdentity(int fd, const QByteArray& oldPath, const struct stat& old)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (!CopyAttributes(oldPath, fd))
        return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0 && SameIdentity(fd, old);
}

// A fresh temporary file in the folder; -1 with errno set when none can be made.
int CreateTemporary(const QByteArray& folder, mode_t mode, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/.vorn-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

enum class TOutcome { Written, NeedsInPlace };

// The road beside: a temporary file that takes the name once complete. With
// `old` (the file being replaced) it first takes on the old file's identity
// and gives up, writing nothing, where it cannot.
TOutcome WriteBeside(const QString& fileName, const QByteArray& target, const struct stat* old,
                     std::span<const TByteSpan> parts)
{
    const QByteArray folder = FolderOf(target);
    QByteArray tempName;
    TFd fd(CreateTemporary(folder, old ? 0600 : 0666, tempName));
    if (fd.get() < 0) {
        if (old)
            return TOutcome::NeedsInPlace; // a folder the user may not write to
        throw EFCreateError(fileName, SysErrorMessage(errno));
    }
    struct TRemoveUnlessKept {
        QByteArray name;
        bool kept = false;
        ~TRemoveUnlessKept()
        {
            if (!kept)
                ::unlink(name.constData());
        }
    } temp {tempName};

    if (old && !GiveIdentity(fd.get(), target, *old))
        return TOutcome::NeedsInPlace;

    // Space first: a full disk is told before anything is written.
    const qint64 space = SpaceNeeded(fd.get(), parts);
    if (space > 0 && ::fallocate(fd.get(), 0, 0, space) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        throw EFCreateError(fileName, SysErrorMessage(errno));
    if (!WriteParts(fd.get(), parts))
        throw EWriteError();
    // Writing may have cleared the set-user and set-group bits.
    if (old && (::fchmod(fd.get(), old->st_mode & 07777) != 0 || !SameIdentity(fd.get(), *old)))
        return TOutcome::NeedsInPlace;
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        throw EWriteError();
    if (::rename(tempName.constData(), target.constData()) != 0)
        throw EFCreateError(fileName, SysErrorMessage(errno));
    temp.kept = true;
    if (FsyncFolder(folder) != 0)
        throw EWriteError();
    return TOutcome::Written;
}

// The road in place: the file itself is rewritten, its full new length
// reserved before a byte of it changes.
void WriteInPlace(const QString& fileName, const QByteArray& target, const struct stat& old,
                  std::span<const TByteSpan> parts)
{
    TFd fd(::open(target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        throw EFCreateError(fileName, SysErrorMessage(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw EFCreateError(fileName, SysErrorMessage(errno));
    if (st.st_dev != old.st_dev || st.st_ino != old.st_ino || !S_ISREG(st.st_mode))
        throw EFCreateError(fileName, notRegular); // swapped under us: touch nothing

    const qint64 total = TotalSize(parts);
    const qint64 space = ContentSpace(total);
    if (space > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, space) != 0) {
        const int reason = errno;
        // Without reservation only a rewrite of blocks the file already has is safe.
        const bool unsupported = reason == EOPNOTSUPP || reason == ENOSYS;
        const bool fitsInPlace = total <= st.st_size && st.st_blocks * 512 >= st.st_size;
        if (!unsupported || !fitsInPlace)
            throw EFCreateError(fileName, SysErrorMessage(reason));
    }
    if (!WriteParts(fd.get(), parts) || ::fsync(fd.get()) != 0 || fd.close() != 0)
        throw EWriteError();
}

} // namespace

void WriteFileContent(const QString& fileName, std::span<const TByteSpan> parts)
{
    int linkError = 0;
    const QByteArray target = FollowLinks(EncodedFileName(fileName), linkError);
    if (linkError)
        throw EFCreateError(fileName, SysErrorMessage(linkError));

    struct stat st {};
    if (::stat(target.constData(), &st) != 0) {
        const int reason = errno;
        if (reason == ENOENT && NameLostItsBytes(fileName))
            throw EFCreateError(fileName, SysErrorMessage(EILSEQ));
        if (reason != ENOENT)
            throw EFCreateError(fileName, SysErrorMessage(reason));
        WriteBeside(fileName, target, nullptr, parts);
        return;
    }
    if (S_ISDIR(st.st_mode))
        throw EFCreateError(fileName, SysErrorMessage(EISDIR));
    if (!S_ISREG(st.st_mode))
        throw EFCreateError(fileName, notRegular);
    // A file without write permission is read-only for everybody, root included.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.constData(), W_OK) != 0)
        throw EFCreateError(fileName, SysErrorMessage(EACCES));

    if (st.st_nlink == 1 && WriteBeside(fileName, target, &st, parts) == TOutcome::Written)
        return;
    WriteInPlace(fileName, target, st, parts);
}
