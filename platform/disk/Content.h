#pragma once
// A content to be written as a file's whole: its parts one after the other,
// each in memory, in a mapped file, or in another open file. What a save
// (WriteFileContent, FileWriter.h) is given.

#include <QtGlobal>

#include <algorithm>
#include <span>

class TLeasedMapping;

// A part of the content: `size` bytes at `data` in memory, or, with `file`
// open, the first `size` bytes of that file. With `mapping`, the bytes at
// `data` are that mapped file's: a write fails rather than take them once
// they are no longer the bytes mapped.
struct TByteSpan {
    const char* data;
    qint64 size;
    int file = -1;
    TLeasedMapping* mapping = nullptr;
};

// From this many bytes on, content in memory is written with direct I/O
// (DirectWrite.h), its last block padded to the file's alignment.
inline constexpr qint64 directWriteThreshold = qint64(4) << 20;

inline qint64 RoundUp(qint64 n, qint64 to)
{
    return (n + to - 1) / to * to;
}

inline qint64 TotalSize(std::span<const TByteSpan> parts)
{
    qint64 total = 0;
    for (const TByteSpan& part : parts)
        total += part.size;
    return total;
}

// Whether a part is held in a file (copied by the kernel, never by direct I/O).
inline bool HasFileParts(std::span<const TByteSpan> parts)
{
    return std::any_of(parts.begin(), parts.end(), [](const TByteSpan& p) { return p.file >= 0; });
}
