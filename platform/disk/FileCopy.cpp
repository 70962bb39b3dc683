#include "platform/disk/FileCopy.h"

#include "platform/disk/Progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr qint64 maxChunk = qint64(1) << 30;
constexpr qint64 bufferSize = qint64(8) << 20;

} // namespace

bool PwriteAll(int fd, const char* data, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const auto chunk = static_cast<size_t>(WorkPiece(std::min(size - done, maxChunk)));
        const ssize_t n = ::pwrite(fd, data + done, chunk, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
        if (!WorkAdvance(n))
            return false;
    }
    return true;
}

namespace {

// Whether the kernel can share blocks between the two files instead of
// copying them (XFS, btrfs, bcachefs, on one device). Elsewhere its in-kernel
// copy is several times slower than a plain read and write.
bool CanShareBlocks(int from, int to)
{
    struct stat a {}, b {};
    struct statfs fs {};
    if (::fstat(from, &a) != 0 || ::fstat(to, &b) != 0 || a.st_dev != b.st_dev || ::fstatfs(to, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case 0xca451a4eUL: // bcachefs
        return true;
    default:
        return false;
    }
}

} // namespace

bool CopyRange(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size)
{
    loff_t in = fromOffset, out = toOffset;
    const qint64 end = fromOffset + size;
    const bool share = CanShareBlocks(from, to);
    while (share && in < end) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(WorkPiece(std::min(end - in, maxChunk))), 0);
        if (n > 0) {
            if (!WorkAdvance(n))
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            break;
        return false;
    }
    if (in == end)
        return true;
    std::vector<char> buffer(static_cast<size_t>(std::min(bufferSize, end - in)));
    while (in < end) {
        const ssize_t n = ::pread(from, buffer.data(), static_cast<size_t>(WorkPiece(std::min<qint64>(qint64(buffer.size()), end - in))), in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the source is shorter than it was
            return false;
        }
        if (!PwriteAll(to, buffer.data(), n, out))
            return false;
        in += n;
        out += n;
    }
    return true;
}

bool CopyToEnd(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size)
{
    constexpr qint64 align = 4096;
    const int flags = ::fcntl(to, F_GETFL);
    if (CanShareBlocks(from, to) || toOffset % align != 0 || flags < 0 || ::fcntl(to, F_SETFL, flags | O_DIRECT) != 0)
        return CopyRange(from, fromOffset, to, toOffset, size) && ::ftruncate(to, toOffset + size) == 0;
    // Straight to the disk, through one aligned buffer: the page cache is not
    // filled with a copy nobody reads, and the flush that follows is short.
    const qint64 capacity = std::min(bufferSize, (size + align - 1) / align * align);
    void* p = capacity > 0 ? ::mmap(nullptr, static_cast<size_t>(capacity), PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                           : nullptr;
    bool ok = capacity == 0 || p != MAP_FAILED;
    char* buffer = static_cast<char*>(p);
    for (qint64 done = 0; ok && done < size;) {
        const qint64 want = std::min(capacity, size - done);
        qint64 got = 0;
        while (got < want) {
            const ssize_t n = ::pread(from, buffer + got, static_cast<size_t>(WorkPiece(want - got)), fromOffset + done + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                ok = false;
                break;
            }
            got += n;
        }
        if (!ok)
            break;
        const qint64 padded = (got + align - 1) / align * align; // the last block whole; cut below
        std::memset(buffer + got, 0, static_cast<size_t>(padded - got));
        ok = PwriteAll(to, buffer, padded, toOffset + done);
        done += got;
    }
    const int reason = errno;
    if (capacity > 0 && p != MAP_FAILED)
        ::munmap(p, static_cast<size_t>(capacity));
    ::fcntl(to, F_SETFL, flags);
    if (!ok) {
        errno = reason;
        return false;
    }
    return ::ftruncate(to, toOffset + size) == 0;
}
