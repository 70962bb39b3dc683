#pragma once
// The room a content takes, reserved before a byte is written, so that a full
// disk is told before anything changes and a refusal leaves the free space as
// it was: the first step of both roads of a save, which begins at
// WriteFileContent (FileWriter.h).

#include "platform/disk/Content.h"

#include <span>
#include <sys/stat.h>

// Reserves the blocks the content will take in the open file (`mode` as for
// fallocate: FALLOC_FL_KEEP_SIZE where the file's old content must stay
// readable meanwhile); false with errno set when there is no room. A file
// system that cannot reserve is written without.
bool ReserveSpace(int fd, std::span<const TByteSpan> parts, int mode);

// Gives back blocks reserved up to `reservedEnd` past the end of a file that
// was not rewritten after all; `before` is the file as it was.
void ReleaseBeyondEnd(int fd, const struct stat& before, qint64 reservedEnd);
