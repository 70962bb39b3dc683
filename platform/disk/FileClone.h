#pragma once
// Snapshots that cost nothing where the file system can share blocks.

// A private clone of an open regular file: an unnamed file (O_TMPFILE) in the
// same folder that shares the file's blocks until either is written, so it
// keeps the bytes as they are now whatever happens to the file later. -1
// where there is no such clone (the file system cannot clone, the folder is
// not writable): the caller copies the bytes instead.
int CloneFile(int source);

// Whether the open file's file system may clone it: false where it is known
// not to, so that nothing is prepared there for a clone.
bool MayClone(int fd);
