#pragma once
// Which file system a file lives on, and where it is within it, in terms that
// survive a remount: a disk plugged into another port, renumbered by the
// kernel, or mounted under another folder keeps its identity and its paths.

#include <QByteArray>
#include <QList>

struct TFileSystemIdentity {
    QByteArray type;  // the kernel's name for it, as in mountinfo ("ext4", "xfs", ...)
    QByteArray uuid;  // its own UUID in hex, where the kernel or udev tells it
    QByteArray fsid;  // what statfs derives, in hex (from the UUID on ext4 and btrfs)

    // Two identities name one file system: by UUID where both have one, else by fsid.
    bool Matches(const TFileSystemIdentity& other) const;
};

// The identity of the file system holding the open descriptor; empty type
// when it cannot be told.
TFileSystemIdentity IdentifyFileSystem(int fd);

// The path of an open descriptor within its file system, from the file
// system's root (not the mount point's): "/photos/a.bin" for a stick mounted
// on /media/user/STICK. Empty when it cannot be told.
QByteArray PathInFileSystem(int fd);

// Where a path within a file system is reachable now: the first of today's
// mounts of that file system that shows the path. Empty when the file
// system is not mounted (a disk not plugged in).
QByteArray FindOnMounts(const TFileSystemIdentity& identity, const QByteArray& pathInFileSystem);

// The inode's generation (changes when an inode number is used again), or
// -1 where the file system does not tell it.
qint64 InodeGeneration(int fd);
