#pragma once
// Writing a file's whole content without ever leaving less than there was.
//
// A new name gets a new file; an existing regular file is replaced and stays
// the same file: owner, group, mode, ACLs, extended attributes and hard links
// are kept, only the content changes. Two roads, in this order of preference:
//
//  - beside: the bytes go to a temporary file in the same folder that is given
//    the old file's identity, flushed, renamed over the name, and the folder
//    flushed. A failure leaves the old file as it was.
//  - in place: where the identity cannot be reproduced on a new file (several
//    hard links, a folder the user may not write to, an owner, group, ACL or
//    attribute the user cannot give), the full new length is reserved in the
//    file first, so that a full disk is refused before an old byte changes,
//    then the bytes are written, the file cut to length and flushed.
//
// A symbolic link is followed and its target written. A directory, device,
// FIFO or socket is never replaced.
//
// The bytes go at the speed of the disk: large contents are written with
// direct I/O, from where they lie in memory when they are page-aligned and
// through one small aligned buffer otherwise; parts held in a file (a clone)
// are copied by the kernel, which clones them again where it can.

#include <QString>
#include <QtGlobal>

#include <span>

// A part of the content: `size` bytes at `data` in memory, or, with `file`
// open, the first `size` bytes of that file.
struct TByteSpan {
    const char* data;
    qint64 size;
    int file = -1;
};

// From this many bytes on, content in memory is written with direct I/O.
inline constexpr qint64 directWriteThreshold = qint64(4) << 20;

// Writes the parts one after the other as the named file's whole content.
// Throws EFCreateError (with the name as given and the system's reason) when
// the file cannot be created or replaced, and EWriteError when writing fails
// after it was begun.
void WriteFileContent(const QString& fileName, std::span<const TByteSpan> parts);
