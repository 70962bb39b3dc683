#pragma once
// Writing straight to the disk (O_DIRECT), past the page cache: the one
// writer that a save's large content (ContentWrite.h) and a journal's copy
// of old content (FileCopy.h's CopyToEnd) go through, on the save's road
// from WriteFileContent (FileWriter.h); the aligned buffer it and the load's
// spool use, and the sizes VORN's copies move bytes in.
//
// Direct I/O wants file offsets, lengths and memory aligned as the file's
// file system and device say: the kernel tells (statx, STATX_DIOALIGN), and
// where it does not, the file system's block size and the page size stand
// in. They vary: 512 bytes, 4 KiB, and 16 or 64 KiB on kernels with larger
// pages (arm64); nothing here assumes one of them.

#include <QtGlobal>

// The buffer a copy, a spool or a direct write goes through.
inline constexpr qint64 transferBufferSize = qint64(8) << 20;
// The most one read or write asks of the system at once.
inline constexpr qint64 largestTransfer = qint64(1) << 30;

struct TDirectIoAlignment {
    qint64 offset; // file offsets and lengths are multiples of it (at least the file system's block)
    qint64 memory; // addresses are multiples of it
};

// The alignment direct I/O on the open file wants.
TDirectIoAlignment DirectIoAlignment(int fd);

// The system's page size.
qint64 PageSize();

// An anonymous mapping (page-aligned, so good for direct I/O), released
// with the object; data() is null where there was no memory for it.
class TAlignedBuffer {
public:
    explicit TAlignedBuffer(qint64 size);
    ~TAlignedBuffer();
    TAlignedBuffer(const TAlignedBuffer&) = delete;
    TAlignedBuffer& operator=(const TAlignedBuffer&) = delete;
    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    qint64 size_;
};

// The descriptor switched to O_DIRECT for the object's life, its flags put
// back after. On() is false where the file does not take it (tmpfs and
// others refuse).
class TDirectMode {
public:
    explicit TDirectMode(int fd);
    ~TDirectMode();
    TDirectMode(const TDirectMode&) = delete;
    TDirectMode& operator=(const TDirectMode&) = delete;
    bool On() const { return on_; }

private:
    int fd_;
    int flags_;
    bool on_ = false;
};

// Streams bytes to an O_DIRECT descriptor from an aligned `offset` on:
// through one aligned buffer, filled by copying or in place (a read straight
// into it), or, for runs that are aligned in memory and in the file, straight
// from where they lie. The last block goes padded with zeros; the caller cuts
// the file to length. Every false has errno set.
class TDirectWriter {
public:
    // `size`: how many bytes are to come, at most (the buffer is no larger
    // than they need).
    TDirectWriter(int fd, qint64 offset, qint64 size, TDirectIoAlignment alignment);
    // The buffer could be had (false: ENOMEM).
    bool Ready() const;

    // The free part of the buffer, to be filled in place; Filled() then.
    char* Free() const { return buffer_.data() + pending_; }
    qint64 FreeSize() const { return capacity_ - pending_; }
    // `n` bytes were put at Free(): a full buffer goes to the disk.
    bool Filled(qint64 n);

    // How many of the `size` bytes at `data` can go straight, nothing being
    // buffered: a whole number of blocks from aligned memory; 0 when none.
    qint64 StraightRun(const char* data, qint64 size) const;
    bool WriteStraight(const char* data, qint64 run);

    // What is left in the buffer, its last block padded.
    bool Finish();
    // How far into the file a write was begun: nothing beyond it was touched.
    qint64 Reached() const { return reached_; }

private:
    bool Write(const char* data, qint64 length);

    int fd_;
    qint64 offset_;    // where the next byte goes
    TDirectIoAlignment alignment_;
    qint64 capacity_;
    TAlignedBuffer buffer_;
    qint64 pending_ = 0; // bytes in the buffer
    qint64 reached_;
};
