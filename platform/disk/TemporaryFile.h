#pragma once
// The file a save writes before it takes the user's name: unnamed where the
// file system has such files, so that a crash leaves nothing behind.

#include <QByteArray>

#include <sys/types.h>

// A fresh name for a temporary entry in a folder: ".vorn-<random>.tmp".
QByteArray TemporaryName();

// A temporary file in the folder, open for reading and writing: unnamed
// (O_TMPFILE) where the file system allows, else under a fresh name, given in
// `name` (empty for an unnamed one). -1 with errno set when none can be made.
int CreateTemporary(int folder, mode_t mode, QByteArray& name);

// What became of an unnamed file given a name.
enum class TNaming {
    Named,      // named, and flushed with its name
    Refused,    // not named: the name is taken (EEXIST) or cannot be made
    NotFlushed, // named, but the flush failed; the name was taken back
};

// Gives an unnamed file (O_TMPFILE) a name in the folder, only while the name
// is free, and flushes the file with it; errno set where it is not Named.
TNaming NameUnnamed(int fd, int folder, const QByteArray& name);

// Gives the temporary file the name: over the old file when `replace`, else
// only while the name is still free (a file made meanwhile is not replaced).
// File systems without RENAME_NOREPLACE (some FUSE ones) take a hard link
// instead, and those without links a plain rename. False with errno set.
bool MoveIntoPlace(int folder, const QByteArray& from, const QByteArray& to, bool replace);
