#pragma once
// Moving bytes between descriptors, whole or not at all: a save's writes
// (its road begins at WriteFileContent, FileWriter.h), a journal's copy of
// old content and its playback, a load's spool.

#include <QtGlobal>

// Writes all `size` bytes at `offset`; false with errno set when it cannot.
bool PwriteAll(int fd, const char* data, qint64 size, qint64 offset);

// Whether the kernel can share blocks between the two files instead of
// copying them: one file system of a kind that can (FileSystemKind.h).
bool CanShareBlocks(int from, int to);

// Copies `size` bytes from `from` at `fromOffset` to `to` at `toOffset`: by the
// kernel where both files are on one file system that can share blocks (it
// clones them), else through a buffer. With `crc`, always through a buffer,
// the CRC-32 of the bytes copied folded into it. False with errno set when a
// read or write fails (EIO when `from` is shorter).
bool CopyRange(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size, quint32* crc = nullptr);

// The same, where the copy is the last thing in `to` (cut to end there): on
// a file system that cannot share blocks it goes to the disk directly, not
// through the page cache, when `toOffset` is block-aligned.
bool CopyToEnd(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size, quint32* crc = nullptr);
