#pragma once
// What makes a file the user's beyond its content: owner, group, mode,
// extended attributes (ACLs and file capabilities among them) and the
// attributes chattr shows. A file that replaces another must carry all of it.

#include "platform/disk/UniqueFd.h"

#include <QByteArray>

#include <optional>
#include <sys/stat.h>

struct TFileTarget;

struct TIdentity {
    struct stat st;
    QByteArray attributePath;  // where the old file's extended attributes are read
    int flags = 0;             // its chattr attributes that a new file can be given
};

// The identity of the target's existing file, read through a descriptor that
// pins it (kept in `pinned`), so nothing is looked up by name again; nothing
// when the entry is no longer the file the target found.
std::optional<TIdentity> ReadIdentity(const TFileTarget& target, TFd& pinned);

// Gives the open new file the old one's owner, group, attributes, chattr
// attributes and mode; false when the system does not let this user give all
// of them.
bool GiveIdentity(int fd, const TIdentity& old);

// After writing: the system clears the set-id bits and file capabilities on a
// write, so both are given again, and the whole identity checked once more.
bool KeptIdentity(int fd, const TIdentity& old);
