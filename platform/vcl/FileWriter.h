#pragma once
// Writing a file's whole content without ever leaving less than there was.
//
// The name is resolved once, by the kernel (see FileTarget.h): a symbolic link
// is followed only where the system would follow it for this user, and its
// target written. A directory, device, FIFO or socket is never replaced.
//
// A new name gets a new file, written unnamed and named only once complete.
// An existing regular file is replaced and stays the same file: owner, group,
// mode, ACLs, extended attributes, chattr attributes and hard links are kept,
// only the content changes. Two roads, in this order of preference:
//
//  - beside: the bytes go to a temporary file in the same folder (unnamed
//    where the file system allows) that is given the old file's identity,
//    flushed, named and renamed over the name, and the folder flushed.
//  - in place: where the identity cannot be reproduced on a new file (several
//    hard links, a folder the user may not write to, an owner, group,
//    attribute or capability the user cannot give), the old content is set
//    aside in a rollback journal (RollbackJournal.h) before the file is
//    rewritten; a failure puts it back before it is reported.
//
// On both roads the blocks the content needs are reserved before anything is
// written, so that a full disk is told before an old byte changes, and a
// refusal leaves the free space, the file and the folder as they were.
// Whatever happens during a save (a kill, a power cut, a write error), the
// named file holds its old content or its new one, whole.
//
// The bytes go at the speed of the disk: large contents are written with
// direct I/O, from where they lie in memory when they are page-aligned and
// through one small aligned buffer otherwise; parts held in a file (a clone)
// are copied by the kernel, which clones them again where it can.

#include <QString>
#include <QtGlobal>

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

// From this many bytes on, content in memory is written with direct I/O.
inline constexpr qint64 directWriteThreshold = qint64(4) << 20;

// Writes the parts one after the other as the named file's whole content.
// Throws EFCreateError (with the name as given and the system's reason) when
// the file cannot be created or replaced, and EWriteError when writing fails
// after it was begun.
void WriteFileContent(const QString& fileName, std::span<const TByteSpan> parts);
