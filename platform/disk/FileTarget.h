#pragma once
// Where a save lands: the name the user gave, resolved once, by the kernel,
// first thing on the save's road from WriteFileContent (FileWriter.h).
//
// The folder that holds the file is pinned by a descriptor, and everything
// after (checks, temporary files, renames, opens) is done relative to it, so
// nothing is looked up by name twice. A symbolic link at the end of the name
// is followed only where the kernel itself would follow it for this user
// (fs.protected_symlinks in sticky folders): the save then lands on the link's
// target, in the target's folder, and the link stays.

#include "platform/disk/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

struct TFileTarget {
    TFd folder;         // the folder holding the file (O_PATH)
    QByteArray name;    // the file's name in that folder
    bool exists = false;
    struct stat st {};  // the entry as it is now, when it exists (never a link)

    // The folder's path as the kernel sees it now, for messages and records.
    QByteArray FolderPath() const;
};

// Resolves the user's name for a save. Throws TDiskError (Create; the name as given,
// the system's reason) when the folder cannot be reached, a link may not be
// followed, or the name cannot stand for one entry.
TFileTarget ResolveFileTarget(const QString& fileName);

// The path of an open descriptor as the kernel sees it now.
QByteArray DescriptorPath(int fd);

// Flushes a folder's entries, the folder given by any descriptor of it.
int FsyncFolder(int folder);
// The same, the folder given by its path; -1 with errno set when it cannot.
int FsyncFolderPath(const QByteArray& folder);
