#pragma once
// Loads larger than memory: where a file can be neither cloned nor mapped
// (FUSE, network shares) and the memory the process may still take cannot
// hold it, its bytes go to a private unnamed file on a local disk instead,
// in VORN's cache folder (${XDG_CACHE_HOME:-~/.cache}/VORN). The file has no
// name, so nothing is left behind whatever happens, and the system's page
// cache holds as much of it as memory allows.

#include <QString>
#include <QtGlobal>

// Whether a file fits in memory: FitsInMemory (LeasedMapping.h).

// Copies the open file `fd` (read to its end) into a private unnamed file and
// returns that file's descriptor, its length the bytes read into `size`.
// Throws TDiskError (Open, SpoolUnavailable: the name as given, the cache
// folder as the place, the system's reason) when the cache folder cannot be
// made, written or holds no room for `expected` bytes, or its disk fills up
// on the way; (Open, ENOMEM) when there is no memory for the copy's buffer;
// (Read) when a read of the file fails; TDiskCancelled when the user stops
// the load.
int SpoolFile(const QString& fileName, int fd, qint64 expected, qint64& size);
