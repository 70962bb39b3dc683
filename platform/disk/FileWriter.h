#pragma once
// Writing a file's whole content without ever leaving less than there was:
// the two roads of a save, and the order of their steps.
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
//  - beside (WriteBeside): the bytes go to a temporary file in the same
//    folder (unnamed where the file system allows) that is given the old
//    file's identity, flushed, named and renamed over the name, and the
//    folder flushed.
//  - in place (WriteInPlace): where the identity cannot be reproduced on a
//    new file (several hard links, a folder the user may not write to, an
//    owner, group, attribute or capability the user cannot give), the old
//    content is set aside in a rollback journal (RollbackJournal.h) before
//    the file is rewritten; a failure puts it back before it is reported.
//
// On both roads the blocks the content needs are reserved before anything is
// written (SpaceReservation.h), so that a full disk is told before an old
// byte changes, and a refusal leaves the free space, the file and the folder
// as they were.
// Whatever happens during a save (a kill, a power cut, a write error), the
// named file holds its old content or its new one, whole.
//
// The bytes go at the speed of the disk (ContentWrite.h); identity is
// FileIdentity.h, the temporary file TemporaryFile.h. A load's roads are
// FileLoad.h's.

#include "platform/disk/Content.h"

#include <QString>

#include <span>

// Writes the parts one after the other as the named file's whole content.
// Throws TDiskError: Create (the name as given and the system's reason) when
// the file cannot be created or replaced, Write when writing fails after it
// was begun, Read when a mapped part could no longer be read; TDiskCancelled
// when the user stopped the work (what was there is there).
void WriteFileContent(const QString& fileName, std::span<const TByteSpan> parts);
