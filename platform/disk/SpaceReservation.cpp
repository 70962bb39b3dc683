#include "platform/disk/SpaceReservation.h"

#include "platform/disk/DirectWrite.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace {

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
    const qint64 block = known && out.st_blksize > 0 ? out.st_blksize : PageSize();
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
        ranges.back().length = RoundUp(ranges.back().offset + ranges.back().length, DirectIoAlignment(fd).offset)
            - ranges.back().offset;
    return ranges;
}

} // namespace

// Where the file system plainly lacks the room, nothing is asked of it: a
// reservation that fails part way may leave traces (an extent block) even
// once given back.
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

// A failed reservation keeps what it took on some file systems.
void ReleaseBeyondEnd(int fd, const struct stat& before, qint64 reservedEnd)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_blocks <= before.st_blocks)
        return;
    if (::ftruncate(fd, now.st_size) == 0 && ::fstat(fd, &now) == 0 && now.st_blocks <= before.st_blocks)
        return; // ext4 frees blocks past the end here
    const qint64 from = RoundUp(now.st_size, DirectIoAlignment(fd).offset);
    if (reservedEnd > from) // XFS and others by punching them
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, reservedEnd - from);
}
