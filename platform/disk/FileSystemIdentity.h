#pragma once
// Which file system a file lives on, and where it is within it, in terms that
// survive a remount: a disk plugged into another port, renumbered by the
// kernel, or mounted under another folder keeps its identity and its paths.
//
// Some disks cannot be told apart for certain: FUSE file systems and network
// shares have no UUID, and statfs gives them all the same fsid (0). They are
// told by what the mount table says of them (their source, and their type,
// which names a FUSE program: "fuse.sshfs"), and a FUSE disk whose source is
// a block device by that device's UUID. A match on the source alone is a
// likelihood, never a proof.
//
// Looking at today's mounts never waits on one that does not answer (a hung
// network share, a FUSE program that stopped): each is looked at on a thread
// of its own, and one that has not answered within a few seconds is left to
// its thread and counted as not answering, by this look and by every later
// one until its thread returns.

#include <QByteArray>
#include <QList>

enum class TIdentityMatch {
    None,     // another file system
    Probable, // nothing tells them apart, and nothing proves them one (FUSE, network shares)
    Certain,  // the same UUID, or the same fsid where statfs derives one
};

struct TFileSystemIdentity {
    QByteArray type;   // the kernel's name for it, as in mountinfo ("ext4", "xfs", "fuse.sshfs", ...)
    QByteArray uuid;   // its own UUID in hex, where the kernel or udev tells it
    QByteArray fsid;   // what statfs derives, in hex (from the UUID on ext4 and btrfs; 0 on FUSE)
    QByteArray source; // what was mounted, as in mountinfo ("/dev/sdb1", "host:/photos", "sshfs"); empty in old records

    TIdentityMatch Compare(const TFileSystemIdentity& other) const;
    // Two identities may name one file system (Compare() is not None).
    bool Matches(const TFileSystemIdentity& other) const;
};

// The identity of the file system holding the open descriptor; empty type
// when it cannot be told.
TFileSystemIdentity IdentifyFileSystem(int fd);

// The path of an open descriptor within its file system, from the file
// system's root (not the mount point's): "/photos/a.bin" for a stick mounted
// on /media/user/STICK. Empty when it cannot be told.
QByteArray PathInFileSystem(int fd);

// Where a path within a file system is reachable now, among today's mounts.
struct TMountSearch {
    // Empty when the file system is not mounted (a disk not plugged in), does
    // not answer, or is found only probably and does not show the path.
    QByteArray path;
    // The mount is that file system for certain; else only probably, and
    // then the path was there when it was looked at.
    bool certain = false;
    // A mount that might have been it did not answer.
    bool unanswered = false;
};
TMountSearch SearchMounts(const TFileSystemIdentity& identity, const QByteArray& pathInFileSystem);

// SearchMounts(...).path.
QByteArray FindOnMounts(const TFileSystemIdentity& identity, const QByteArray& pathInFileSystem);

// Whether a look at a mount that did not answer still waits in the kernel.
bool MountLooksStuck();

// The inode's generation (changes when an inode number is used again), or
// -1 where the file system does not tell it.
qint64 InodeGeneration(int fd);
