#pragma once
// Putting a content's bytes into an open file, at the speed of the disk: a
// step of a save, whose road begins at WriteFileContent (FileWriter.h).
// Large contents in memory go with direct I/O (DirectWrite.h), from where
// they lie when they are aligned as the file wants and through one aligned
// buffer otherwise; parts held in a file (a clone) are copied by the kernel,
// which clones them again where it can; the rest goes through the page cache.

#include "platform/disk/Content.h"

#include <span>

// Writes the parts from offset 0 and cuts the file to their length; false
// with errno set when a write fails, or when a part's bytes were spoiled
// meanwhile (PartsSpoiled then tells). `reached`, where given, gets how far
// into the file a write was begun: nothing beyond it was touched.
bool WriteParts(int fd, std::span<const TByteSpan> parts, qint64* reached = nullptr);

// Whether a mapped part's bytes may no longer be the file's as loaded: a
// failure to write is then a failure to read.
bool PartsSpoiled(std::span<const TByteSpan> parts);
