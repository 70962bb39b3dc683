/*
 * Copies bytes between descriptors at given offsets, leaving file positions alone. PwriteAll
 * repeats pwrite until every byte lands. CopyRange first lets the kernel copy with
 * copy_file_range, and finishes any rest with pread and PwriteAll.
 */
#include "platform/vcl/FileCopy.h"

#include <algorithm>
#include <cerrno>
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
        const auto chunk = static_cast<size_t>(std::min(size - done, maxChunk));
        const ssize_t n = ::pwrite(fd, data + done, chunk, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing would loop forever, so it fails as EIO instead.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool CopyRange(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size)
{
    loff_t in = fromOffset, out = toOffset;
    const qint64 end = fromOffset + size;
    while (in < end) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(std::min(end - in, maxChunk)), 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        // Kernel copying is refused here, or the source ended. Either way, in and out still mark
        // the bytes already copied, so the buffered loop resumes from there.
        if (n == 0 || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            break;
        return false;
    }
    if (in == end)
        return true;
    // At most 8 MiB, and less when fewer bytes remain.
    std::vector<char> buffer(static_cast<size_t>(std::min(bufferSize, end - in)));
    while (in < end) {
        const ssize_t n = ::pread(from, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(end - in)), in);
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
