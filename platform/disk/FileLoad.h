#pragma once
// Reading a file whole for a load: only regular files, never blocking on a
// FIFO, read to the end rather than to the length the file reports.

#include "platform/disk/UniqueFd.h"

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

// Opens the named file for reading, `st` its state now. Throws TDiskError
// (Open; the name as given, the system's reason) when it cannot be opened or
// is no regular file.
TFd OpenForLoad(const QString& fileName, struct stat& st);

// Reads the next piece of the file (at most `count` bytes, less within long
// work: see Progress.h) into `into`; 0 at the end of the file. Throws
// TDiskError (Read) when the read fails and TDiskCancelled once the user
// stopped the work.
qint64 ReadPiece(const QString& fileName, int fd, char* into, qint64 count);
