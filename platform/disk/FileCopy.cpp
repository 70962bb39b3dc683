/*
 * Copies bytes between descriptors at explicit offsets with pread, pwrite and copy_file_range, so
 * neither file's position moves. CopyRange first lets the kernel copy when no CRC is wanted and
 * both files sit on one block-sharing file system, then finishes through a buffer from wherever
 * the kernel stopped. CopyToEnd chooses between that and a direct writer that reads straight into
 * its own aligned space, then cuts the target to end right after the copy. Every transfer is sized
 * by WorkPiece and reported to WorkAdvance, and a false from WorkAdvance ends the copy with false.
 */
#include "platform/disk/FileCopy.h"

#include "platform/disk/Crc32.h"
#include "platform/disk/DirectWrite.h"
#include "platform/disk/FileSystemKind.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RetryOnInterrupt.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

bool PwriteAll(int fd, const char* data, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const auto chunk = static_cast<size_t>(WorkPiece(std::min(size - done, largestTransfer)));
        const ssize_t n = RetryOnInterrupt([&] { return ::pwrite(fd, data + done, chunk, offset + done); });
        // pwrite may write fewer bytes than asked, so the loop goes on; a zero return is turned
        // into EIO so that every false leaves errno set.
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

// A null crc means no checksum is kept; callers pass it through unchanged.
void Fold(quint32* crc, const char* bytes, qint64 size)
{
    if (crc)
        *crc = Crc32(*crc, reinterpret_cast<const unsigned char*>(bytes), size);
}

} // namespace

bool CanShareBlocks(int from, int to)
{
    struct stat a {}, b {};
    // copy_file_range shares blocks only within one file system, so a different st_dev ends it
    // before SharesBlocks is asked about the kind.
    if (::fstat(from, &a) != 0 || ::fstat(to, &b) != 0 || a.st_dev != b.st_dev)
        return false;
    return SharesBlocks(to);
}

bool CopyRange(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size, quint32* crc)
{
    loff_t in = fromOffset, out = toOffset;
    const qint64 end = fromOffset + size;
    // With a CRC, the bytes must pass through this process's memory, so the kernel path is
    // skipped.
    const bool share = !crc && CanShareBlocks(from, to);
    while (share && in < end) {
        const ssize_t n = RetryOnInterrupt([&] {
            return ::copy_file_range(from, &in, to, &out, static_cast<size_t>(WorkPiece(std::min(end - in, largestTransfer))), 0);
        });
        if (n > 0) {
            if (!WorkAdvance(n))
                return false;
            continue;
        }
        // These answers mean the kernel cannot copy this pair. The break keeps in and out where it
        // stopped, so after 10 MiB and then EXDEV the buffer loop reads on from fromOffset + 10
        // MiB. A zero return also falls through, and pread's zero then reports EIO.
        if (n == 0 || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            break;
        return false;
    }
    if (in == end)
        return true;
    // The buffer is never larger than what remains: 4 KiB left gives a 4 KiB buffer.
    std::vector<char> buffer(static_cast<size_t>(std::min(transferBufferSize, end - in)));
    while (in < end) {
        const ssize_t n = RetryOnInterrupt([&] {
            return ::pread(from, buffer.data(), static_cast<size_t>(WorkPiece(std::min<qint64>(qint64(buffer.size()), end - in))), in);
        });
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the source is shorter than it was
            return false;
        }
        Fold(crc, buffer.data(), n);
        if (!PwriteAll(to, buffer.data(), n, out))
            return false;
        in += n;
        out += n;
    }
    return true;
}

bool CopyToEnd(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size, quint32* crc)
{
    const TDirectIoAlignment alignment = DirectIoAlignment(to);
    // The shared-block path and an unaligned target offset both take the plain copy; ftruncate
    // then drops anything the target held past the copy.
    if ((!crc && CanShareBlocks(from, to)) || toOffset % alignment.offset != 0)
        return CopyRange(from, fromOffset, to, toOffset, size, crc) && ::ftruncate(to, toOffset + size) == 0;
    bool written = false;
    {
        const TDirectMode direct(to);
        if (!direct.On())
            return CopyRange(from, fromOffset, to, toOffset, size, crc) && ::ftruncate(to, toOffset + size) == 0;
        // Straight to the disk, read into the writer's own buffer: the page
        // cache is not filled with a copy nobody reads, and the flush that
        // follows is short.
        TDirectWriter writer(to, toOffset, size, alignment);
        written = writer.Ready();
        for (qint64 done = 0; written && done < size;) {
            // Each read fills only the writer's free space, and never more than is left to copy.
            const qint64 want = std::min(writer.FreeSize(), size - done);
            const ssize_t n = RetryOnInterrupt([&] {
                return ::pread(from, writer.Free(), static_cast<size_t>(WorkPiece(want)), fromOffset + done);
            });
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                written = false;
                break;
            }
            Fold(crc, writer.Free(), n);
            done += n;
            written = writer.Filled(n);
        }
        // Finish is called only when every piece went in.
        written = written && writer.Finish();
    }
    return written && ::ftruncate(to, toOffset + size) == 0;
}
