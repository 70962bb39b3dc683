#include "platform/vcl/FileWriter.h"

#include "platform/vcl/FileCopy.h"
#include "platform/vcl/FileTarget.h"
#include "platform/vcl/LeasedMapping.h"
#include "platform/vcl/Progress.h"
#include "platform/vcl/RollbackJournal.h"
#include "platform/vcl/SysUtils.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace {

const QString notRegular = QStringLiteral("Not a regular file");

qint64 TotalSize(std::span<const TByteSpan> parts)
{
    qint64 total = 0;
    for (const TByteSpan& part : parts)
        total += part.size;
    return total;
}

constexpr qint64 directAlign = 4096;            // offsets, lengths and memory for direct I/O
constexpr qint64 bounceSize = qint64(8) << 20;   // the one buffer unaligned bytes go through
constexpr qint64 mappedRun = qint64(8) << 20;    // a mapped file's pages go to the device this many at a time

qint64 RoundUp(qint64 n, qint64 to)
{
    return (n + to - 1) / to * to;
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
                // A mapped file's pages are handed to the device a run at a
                // time, each while its lease cannot be let go (LeasedMapping.h).
                const qint64 run = std::min(left / directAlign * directAlign, part.mapping ? mappedRun : left);
                const TLeasedMapping::TUse use(part.mapping);
                if (!PwriteAll(fd, data, run, offset)) {
                    if (errno == EFAULT && part.mapping)
                        part.mapping->PageUnreadable();
                    return false;
                }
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

bool PartsSpoiled(std::span<const TByteSpan> parts)
{
    return std::any_of(parts.begin(), parts.end(), [](const TByteSpan& p) { return p.mapping && p.mapping->Spoiled(); });
}

// Whether every part's bytes are still those it was given with.
bool PartsIntact(std::span<const TByteSpan> parts)
{
    return std::all_of(parts.begin(), parts.end(), [](const TByteSpan& p) { return !p.mapping || p.mapping->Intact(); });
}

// What a failed write is: the reading of a part, or the writing.
[[noreturn]] void ThrowWriteFailure(std::span<const TByteSpan> parts)
{
    if (PartsSpoiled(parts))
        throw EReadError();
    throw EWriteError();
}

bool WritePartsOnce(int fd, std::span<const TByteSpan> parts);

// Writes the parts from offset 0 and cuts the file to their length; false
// with errno set when a write fails, or when a part's bytes were spoiled
// meanwhile (see ThrowWriteFailure).
bool WriteParts(int fd, std::span<const TByteSpan> parts)
{
    return WritePartsOnce(fd, parts) && PartsIntact(parts);
}

bool WritePartsOnce(int fd, std::span<const TByteSpan> parts)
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
        const bool written = part.file >= 0 ? CopyRange(part.file, 0, fd, offset, part.size)
                                            : PwriteAll(fd, part.data, part.size, offset);
        if (!written)
            return false;
        offset += part.size;
    }
    return ::ftruncate(fd, total) == 0;
}

// ---- Space -----------------------------------------------------------------

struct TRange {
    qint64 offset;
    qint64 length;
};

// Where the content will take new blocks in the file: everything written from
// memory or copied from another file system, and of a clone on this one only
// what the kernel must copy rather than share (a part at an offset that is not
// block-aligned, and the partial block at a part's end). Content that goes out
// with direct I/O takes its last block whole.
std::vector<TRange> RangesToReserve(int fd, std::span<const TByteSpan> parts)
{
    struct stat out {};
    const bool known = ::fstat(fd, &out) == 0;
    const qint64 block = known && out.st_blksize > 0 ? out.st_blksize : directAlign;
    std::vector<TRange> ranges;
    const auto add = [&](qint64 offset, qint64 length) {
        if (length <= 0)
            return;
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset)
            ranges.back().length += length;
        else
            ranges.push_back({offset, length});
    };
    qint64 offset = 0;
    for (const TByteSpan& part : parts) {
        struct stat in {};
        const bool shared = part.file >= 0 && known && ::fstat(part.file, &in) == 0 && in.st_dev == out.st_dev
            && offset % block == 0;
        if (shared) {
            const qint64 whole = part.size / block * block;
            add(offset + whole, part.size - whole);
        } else {
            add(offset, part.size);
        }
        offset += part.size;
    }
    if (!ranges.empty() && offset >= directWriteThreshold && !HasFileParts(parts))
        ranges.back().length = RoundUp(ranges.back().offset + ranges.back().length, directAlign) - ranges.back().offset;
    return ranges;
}

// Reserves the blocks the content will take, so that a full disk is told
// before a byte is written; false with errno set when there is no room. A
// file system that cannot reserve is written without. Where the file system
// plainly lacks the room, nothing is asked of it: a reservation that fails
// part way may leave traces (an extent block) even once given back.
bool ReserveSpace(int fd, std::span<const TByteSpan> parts, int mode)
{
    const std::vector<TRange> ranges = RangesToReserve(fd, parts);
    qint64 needed = 0;
    for (const TRange& range : ranges)
        needed += range.length;
    struct stat st {};
    struct statvfs fs {};
    if ((mode & FALLOC_FL_KEEP_SIZE) && ::fstat(fd, &st) == 0)
        needed -= std::min<qint64>(needed, qint64(st.st_blocks) * 512); // blocks the file has are rewritten
    if (::fstatvfs(fd, &fs) == 0 && fs.f_frsize > 0 && needed > qint64(fs.f_bfree) * qint64(fs.f_frsize)) {
        errno = ENOSPC;
        return false;
    }
    for (const TRange& range : ranges) {
        if (::fallocate(fd, mode, range.offset, range.length) == 0)
            continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return true;
        return false;
    }
    return true;
}

// Gives back blocks reserved past the end of a file that was not rewritten
// after all (a failed reservation keeps what it took on some file systems).
void ReleaseBeyondEnd(int fd, const struct stat& before, qint64 reservedEnd)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_blocks <= before.st_blocks)
        return;
    if (::ftruncate(fd, now.st_size) == 0 && ::fstat(fd, &now) == 0 && now.st_blocks <= before.st_blocks)
        return; // ext4 frees blocks past the end here
    const qint64 from = RoundUp(now.st_size, directAlign);
    if (reservedEnd > from) // XFS and others by punching them
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, reservedEnd - from);
}

// ---- Identity ----------------------------------------------------------------

// What makes a file the user's beyond its content: owner, group, mode,
// extended attributes (ACLs and file capabilities among them) and the
// attributes chattr shows.
struct TIdentity {
    struct stat st;
    QByteArray attributePath;  // where the old file's extended attributes are read
    int flags = 0;             // its chattr attributes that a new file can be given
};

// The chattr attributes a new file can be given. Immutable and append-only
// files are never written (the system refuses before), so neither is given.
constexpr int givableFlags = FS_FL_USER_MODIFIABLE & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

int FileFlags(int fd)
{
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

// Extended attribute names of a file; nothing on error.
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

bool SameOwnerAndMode(int fd, const struct stat& old)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == old.st_uid && st.st_gid == old.st_gid
        && (st.st_mode & 07777) == (old.st_mode & 07777);
}

// Owner, group, attributes, chattr attributes and mode of the old file on the
// new one; false when the system does not let this user give all of them.
bool GiveIdentity(int fd, const TIdentity& old)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if ((st.st_uid != old.st.st_uid || st.st_gid != old.st.st_gid) && ::fchown(fd, old.st.st_uid, old.st.st_gid) != 0)
        return false;
    if (!CopyAttributes(old.attributePath, fd))
        return false;
    if (old.flags != 0) {
        int flags = (FileFlags(fd) & ~givableFlags) | old.flags;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            return false;
    }
    return ::fchmod(fd, old.st.st_mode & 07777) == 0 && SameOwnerAndMode(fd, old.st);
}

// After writing: the system clears the set-id bits and file capabilities on a
// write, so both are given again, and the whole identity checked once more.
bool KeptIdentity(int fd, const TIdentity& old)
{
    return ::fchmod(fd, old.st.st_mode & 07777) == 0 && CopyAttributes(old.attributePath, fd)
        && (FileFlags(fd) & givableFlags) == old.flags && SameOwnerAndMode(fd, old.st);
}

// ---- The two roads ---------------------------------------------------------

enum class TOutcome { Written, NeedsInPlace };

bool NoUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// A temporary file in the folder: unnamed where the file system has such
// files (a crash then leaves nothing), else with a fresh name. -1 with errno
// set when none can be made.
int CreateTemporary(int folder, mode_t mode, QByteArray& name)
{
    name.clear();
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || !NoUnnamedFiles(errno))
        return fd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".vorn-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int named = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (named >= 0 || errno != EEXIST)
            return named;
    }
    errno = EEXIST;
    return -1;
}

// Gives the temporary file the name: over the old file when `replace`, else
// only while the name is still free (a file made meanwhile is not replaced).
// File systems without RENAME_NOREPLACE (some FUSE ones) take a hard link
// instead, and those without links a plain rename. False with errno set.
bool MoveIntoPlace(int folder, const QByteArray& from, const QByteArray& to, bool replace)
{
    if (replace)
        return ::renameat(folder, from.constData(), folder, to.constData()) == 0;
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0); // the file has its name; the temporary one goes
        return true;
    }
    if (errno == EEXIST)
        return false;
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0;
}

// The road beside: a temporary file that takes the name once complete. With
// `old` (the file being replaced) it first takes on the old file's identity
// and gives up, writing nothing, where it cannot.
TOutcome WriteBeside(const QString& fileName, const TFileTarget& target, const TIdentity* old,
                     std::span<const TByteSpan> parts)
{
    const int folder = target.folder.get();
    QByteArray tempName;
    TFd fd(CreateTemporary(folder, old ? 0600 : 0666, tempName));
    if (fd.get() < 0) {
        if (old)
            return TOutcome::NeedsInPlace; // a folder the user may not write to
        throw EFCreateError(fileName, SysErrorMessage(errno));
    }
    struct TRemoveUnlessKept {
        int folder;
        QByteArray name;
        ~TRemoveUnlessKept()
        {
            if (!name.isEmpty())
                ::unlinkat(folder, name.constData(), 0);
        }
    } temp {folder, tempName};

    if (old && !GiveIdentity(fd.get(), *old))
        return TOutcome::NeedsInPlace;
    if (!ReserveSpace(fd.get(), parts, 0))
        throw EFCreateError(fileName, SysErrorMessage(errno));
    if (!WriteParts(fd.get(), parts))
        ThrowWriteFailure(parts);
    if (old && !KeptIdentity(fd.get(), *old))
        return TOutcome::NeedsInPlace;
    if (::fsync(fd.get()) != 0)
        throw EWriteError();

    if (tempName.isEmpty()) {
        // Complete and flushed: only now does it get a name.
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd.get());
        const QByteArray linkName = old ? ".vorn-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp"
                                        : target.name;
        if (::linkat(AT_FDCWD, proc.constData(), folder, linkName.constData(), AT_SYMLINK_FOLLOW) != 0)
            throw EFCreateError(fileName, SysErrorMessage(errno)); // a new name taken meanwhile: EEXIST
        if (!old) {
            if (FsyncFolder(folder) != 0)
                throw EWriteError();
            return TOutcome::Written;
        }
        temp.name = linkName;
    }
    if (old) {
        // The old file must still be the one whose identity was given.
        struct stat now {};
        if (::fstatat(folder, target.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != old->st.st_dev
            || now.st_ino != old->st.st_ino)
            throw EFCreateError(fileName, SysErrorMessage(EAGAIN));
    }
    // Flushed and named: closed before the names move, so that no file
    // system keeps a replaced or renamed file alive for an open descriptor.
    if (fd.close() != 0)
        throw EWriteError();
    if (!MoveIntoPlace(folder, temp.name, target.name, old != nullptr))
        throw EFCreateError(fileName, SysErrorMessage(errno));
    temp.name.clear();
    if (FsyncFolder(folder) != 0)
        throw EWriteError();
    return TOutcome::Written;
}

// The road in place: the file itself is rewritten, its old content set aside
// in a rollback journal first, so that it ends old or new whatever happens.
void WriteInPlace(const QString& fileName, const TFileTarget& target, const struct stat& old,
                  std::span<const TByteSpan> parts)
{
    const auto refuse = [&](int reason) { return EFCreateError(fileName, SysErrorMessage(reason)); };
    // Pinned first and checked, then opened for writing through the pin: the
    // open may wait for a program (VORN itself among them) that holds a lease
    // on the file to let it go, and only a regular file may be waited for.
    TFd pinned(::openat(target.folder.get(), target.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (pinned.get() < 0)
        throw refuse(errno);
    struct stat st {};
    if (::fstat(pinned.get(), &st) != 0)
        throw refuse(errno);
    if (st.st_dev != old.st_dev || st.st_ino != old.st_ino || !S_ISREG(st.st_mode))
        throw refuse(EAGAIN); // swapped under us: touch nothing
    TFd fd(::open(DescriptorPath(pinned.get()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        throw refuse(errno);

    const qint64 reservedEnd = RoundUp(TotalSize(parts), directAlign);
    if (!ReserveSpace(fd.get(), parts, FALLOC_FL_KEEP_SIZE)) {
        const int reason = errno;
        ReleaseBeyondEnd(fd.get(), st, reservedEnd);
        throw refuse(reason);
    }
    std::optional<TRollbackJournal> journal;
    WorkAddToTotal(st.st_size); // the old content goes to the journal first
    try {
        journal.emplace(fileName, target, fd.get(), TotalSize(parts));
    } catch (...) {
        ReleaseBeyondEnd(fd.get(), st, reservedEnd);
        throw;
    }
    if (!WriteParts(fd.get(), parts) || ::fsync(fd.get()) != 0) {
        {
            const TCurrentWork nothingStopsThis(nullptr);
            journal->Restore(); // when even that fails, the next start plays it back
        }
        ReleaseBeyondEnd(fd.get(), st, reservedEnd);
        ThrowWriteFailure(parts);
    }
    journal->Forget();
}

void WriteContent(const QString& fileName, std::span<const TByteSpan> parts)
{
    const TFileTarget target = ResolveFileTarget(fileName);
    if (!target.exists) {
        WriteBeside(fileName, target, nullptr, parts);
        return;
    }
    const struct stat& st = target.st;
    if (S_ISDIR(st.st_mode))
        throw EFCreateError(fileName, SysErrorMessage(EISDIR));
    if (!S_ISREG(st.st_mode))
        throw EFCreateError(fileName, notRegular);
    // The system's own reason first (read-only mount, immutable file), then:
    // a file without write permission is read-only for everybody, root included.
    if (::faccessat(target.folder.get(), target.name.constData(), W_OK, 0) != 0)
        throw EFCreateError(fileName, SysErrorMessage(errno));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        throw EFCreateError(fileName, SysErrorMessage(EACCES));

    if (st.st_nlink == 1) {
        // The old file, held by descriptors: its attributes are read from it,
        // not looked up by name again.
        TFd pinned(::openat(target.folder.get(), target.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        const int flags = [&] {
            TFd readable(::openat(target.folder.get(), target.name.constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            return readable.get() >= 0 ? FileFlags(readable.get()) & givableFlags : 0;
        }();
        struct stat pinnedSt {};
        if (pinned.get() < 0 || ::fstat(pinned.get(), &pinnedSt) != 0 || pinnedSt.st_ino != st.st_ino
            || pinnedSt.st_dev != st.st_dev)
            throw EFCreateError(fileName, SysErrorMessage(EAGAIN));
        const TIdentity identity {st, "/proc/self/fd/" + QByteArray::number(pinned.get()), flags};
        if (WriteBeside(fileName, target, &identity, parts) == TOutcome::Written)
            return;
    }
    WriteInPlace(fileName, target, st, parts);
}

} // namespace

void WriteFileContent(const QString& fileName, std::span<const TByteSpan> parts)
{
    try {
        WriteContent(fileName, parts);
    } catch (const EStreamError&) {
        if (WorkCancelled())
            throw EAbort(); // stopped by the user: what was there is there, and that is all
        throw;
    }
}
