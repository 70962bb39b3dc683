#include "platform/disk/ContentWrite.h"

#include "platform/disk/DirectWrite.h"
#include "platform/disk/FileCopy.h"
#include "platform/disk/LeasedMapping.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A mapped file's pages go to the device this many at a time.
constexpr qint64 mappedRun = transferBufferSize;

// Streams memory parts to an O_DIRECT descriptor (TDirectWriter): runs
// aligned in memory and in the file go straight from where they lie, the
// rest through the writer's buffer. The last block is padded; the caller cuts
// the file to length. False with errno set when a write fails.
bool WriteDirect(int fd, std::span<const TByteSpan> parts, qint64& reached)
{
    TDirectWriter writer(fd, 0, TotalSize(parts), DirectIoAlignment(fd));
    const auto written = [&](bool ok) {
        reached = std::max(reached, writer.Reached());
        return ok;
    };
    if (!writer.Ready())
        return false;
    for (const TByteSpan& part : parts) {
        const char* data = part.data;
        qint64 left = part.size;
        while (left > 0) {
            if (qint64 run = writer.StraightRun(data, left); run > 0) {
                // A mapped file's pages are handed to the device a run at a
                // time, each while its lease cannot be let go (LeasedMapping.h).
                run = std::min(run, part.mapping ? mappedRun : left);
                const TLeasedMapping::TUse use(part.mapping);
                if (!writer.WriteStraight(data, run)) {
                    if (errno == EFAULT && part.mapping)
                        part.mapping->PageUnreadable();
                    return written(false);
                }
                data += run;
                left -= run;
                continue;
            }
            const qint64 n = std::min(left, writer.FreeSize());
            std::memcpy(writer.Free(), data, static_cast<size_t>(n));
            data += n;
            left -= n;
            if (!writer.Filled(n))
                return written(false);
        }
    }
    return written(writer.Finish());
}

// Whether direct I/O is worth it: large content all in memory.
bool WorthDirect(std::span<const TByteSpan> parts)
{
    return !HasFileParts(parts) && TotalSize(parts) >= directWriteThreshold;
}

// Whether every part's bytes are still those it was given with.
bool PartsIntact(std::span<const TByteSpan> parts)
{
    return std::all_of(parts.begin(), parts.end(), [](const TByteSpan& p) { return !p.mapping || p.mapping->Intact(); });
}

bool WritePartsOnce(int fd, std::span<const TByteSpan> parts, qint64& reached)
{
    const qint64 total = TotalSize(parts);
    if (WorthDirect(parts)) {
        bool written = false;
        bool tried = false;
        {
            const TDirectMode direct(fd); // tmpfs and others refuse
            if (direct.On()) {
                tried = true;
                written = WriteDirect(fd, parts, reached);
            }
        }
        if (written)
            return ::ftruncate(fd, total) == 0;
        if (tried && errno != EINVAL)
            return false;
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
