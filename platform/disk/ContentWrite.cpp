#include "platform/disk/ContentWrite.h"

#include "platform/disk/FileCopy.h"
#include "platform/disk/LeasedMapping.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr qint64 bounceSize = qint64(8) << 20;   // the one buffer unaligned bytes go through
constexpr qint64 mappedRun = qint64(8) << 20;    // a mapped file's pages go to the device this many at a time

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
bool WriteDirect(int fd, std::span<const TByteSpan> parts, qint64& reached)
{
    const qint64 capacity = std::min(bounceSize, RoundUp(TotalSize(parts), directAlign));
    TAlignedBuffer bounce(capacity);
    if (!bounce.data())
        return false;
    qint64 offset = 0;   // where the buffer's first byte goes
    qint64 pending = 0;  // bytes in the buffer
    const auto flush = [&](qint64 length) {
        reached = std::max(reached, offset + length);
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
                reached = std::max(reached, offset + run);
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

// Whether every part's bytes are still those it was given with.
bool PartsIntact(std::span<const TByteSpan> parts)
{
    return std::all_of(parts.begin(), parts.end(), [](const TByteSpan& p) { return !p.mapping || p.mapping->Intact(); });
}

bool WritePartsOnce(int fd, std::span<const TByteSpan> parts, qint64& reached)
{
    const qint64 total = TotalSize(parts);
    if (BeginDirect(fd, parts)) {
        const bool written = WriteDirect(fd, parts, reached);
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
        reached = std::max(reached, offset + part.size);
        const bool written = part.file >= 0 ? CopyRange(part.file, 0, fd, offset, part.size)
                                            : PwriteAll(fd, part.data, part.size, offset);
        if (!written)
            return false;
        offset += part.size;
    }
    return ::ftruncate(fd, total) == 0;
}

} // namespace

bool WriteParts(int fd, std::span<const TByteSpan> parts, qint64* reached)
{
    qint64 furthest = 0;
    const bool written = WritePartsOnce(fd, parts, furthest) && PartsIntact(parts);
    if (reached)
        *reached = furthest;
    return written;
}

bool PartsSpoiled(std::span<const TByteSpan> parts)
{
    return std::any_of(parts.begin(), parts.end(), [](const TByteSpan& p) { return p.mapping && p.mapping->Spoiled(); });
}
