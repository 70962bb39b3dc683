/*
 * Works out the alignment that direct I/O on a file needs, and provides the three pieces a direct
 * write uses: an aligned buffer, a guard that switches a descriptor to O_DIRECT and restores its
 * flags, and a writer that streams into the file. A TDirectWriter is used in this order: construct
 * it, check Ready(), pass bytes either through Free()/Filled() or through
 * StraightRun()/WriteStraight(), then call Finish(). Every disk write goes through Write(), which
 * keeps offset_ a multiple of the alignment and moves reached_ forward.
 */
#include "platform/disk/DirectWrite.h"

#include "platform/disk/Content.h"
#include "platform/disk/FileCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

qint64 PageSize()
{
    static const qint64 size = ::sysconf(_SC_PAGESIZE);
    return size;
}

TDirectIoAlignment DirectIoAlignment(int fd)
{
    struct statx st {};
    qint64 offset = 0, memory = 0, block = 0;
    // With an empty path and AT_EMPTY_PATH, statx describes the open descriptor itself. A kernel
    // that does not report STATX_DIOALIGN leaves offset at 0, so the block size or the page size
    // is used instead.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &st) == 0) {
        block = st.stx_blksize;
        if ((st.stx_mask & STATX_DIOALIGN) && st.stx_dio_offset_align > 0) {
            offset = st.stx_dio_offset_align;
            memory = st.stx_dio_mem_align;
        }
    }
    // Writes of whole file-system blocks: a part of one would make the file
    // system read or zero the rest of it.
    if (block > 0 && (offset == 0 || (block > offset && block % offset == 0)))
        offset = block;
    // For example, a block of 4096 with a reported offset alignment of 512 gives 4096, while a
    // reported 8192 stays 8192.
    if (offset <= 0)
        offset = PageSize();
    if (memory <= 0)
        memory = PageSize();
    return {offset, memory};
}

TAlignedBuffer::TAlignedBuffer(qint64 size) : size_(size)
{
    // Anonymous mappings are page-aligned and zero-filled. A size of 0 maps nothing, and Ready()
    // accepts the null buffer because capacity_ is then 0.
    void* p = size > 0 ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : MAP_FAILED;
    data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

TAlignedBuffer::~TAlignedBuffer()
{
    if (data_)
        ::munmap(data_, static_cast<size_t>(size_));
}

TDirectMode::TDirectMode(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL))
{
    on_ = flags_ >= 0 && ::fcntl(fd_, F_SETFL, flags_ | O_DIRECT) == 0;
}

TDirectMode::~TDirectMode()
{
    if (!on_)
        return;
    // Restoring the flags can overwrite errno. The failed write's errno must survive, because
    // WritePartsOnce tests it for EINVAL after this guard is gone.
    const int reason = errno;
    ::fcntl(fd_, F_SETFL, flags_);
    errno = reason;
}

// The buffer is no larger than the content needs: 5000 bytes at an alignment of 4096 get 8192
// bytes, not 8 MiB.
TDirectWriter::TDirectWriter(int fd, qint64 offset, qint64 size, TDirectIoAlignment alignment)
    : fd_(fd)
    , offset_(offset)
    , alignment_(alignment)
    , capacity_(std::min(RoundUp(transferBufferSize, alignment.offset), RoundUp(size, alignment.offset)))
    , buffer_(capacity_)
    , reached_(offset)
{
}

bool TDirectWriter::Ready() const
{
    if (capacity_ > 0 && !buffer_.data()) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool TDirectWriter::Write(const char* data, qint64 length)
{
    // reached_ moves before the write, so a write that fails partway still counts as having
    // touched the file up to there.
    reached_ = std::max(reached_, offset_ + length);
    if (!PwriteAll(fd_, data, length, offset_))
        return false;
    offset_ += length;
    return true;
}

bool TDirectWriter::Filled(qint64 n)
{
    pending_ += n;
    // A partly filled buffer stays where it is until it fills or Finish() pads it.
    if (pending_ < capacity_)
        return true;
    pending_ = 0;
    return Write(buffer_.data(), capacity_);
}

qint64 TDirectWriter::StraightRun(const char* data, qint64 size) const
{
    // Buffered bytes have to reach the file first to keep the order, so nothing goes straight
    // while the buffer holds any.
    if (pending_ != 0 || reinterpret_cast<quintptr>(data) % quintptr(alignment_.memory) != 0)
        return 0;
    // For example, 10000 bytes at an alignment of 4096 give a run of 8192, and fewer than 4096
    // bytes give 0.
    return size / alignment_.offset * alignment_.offset;
}

bool TDirectWriter::WriteStraight(const char* data, qint64 run)
{
    return Write(data, run);
}

bool TDirectWriter::Finish()
{
    if (pending_ == 0)
        return true;
    // For example, 5000 pending bytes at 4096 are padded to 8192 with 3192 zero bytes.
    const qint64 padded = RoundUp(pending_, alignment_.offset);
    std::memset(buffer_.data() + pending_, 0, static_cast<size_t>(padded - pending_));
    pending_ = 0;
    return Write(buffer_.data(), padded);
}
