#pragma once
// The kernel's table of what is mounted where, as /proc/self/mountinfo
// tells it for this process.

#include <QByteArray>
#include <QList>

#include <sys/types.h>

struct TMount {
    dev_t device;
    QByteArray root;        // the folder of the file system shown here
    QByteArray mountPoint;
    QByteArray type;        // with its subtype: "fuse.sshfs"
    QByteArray source;      // what was mounted: a device, a share, a FUSE server's name
};

// The mounts a mountinfo text lists, its names unescaped; lines that are not
// whole are passed over.
QList<TMount> ParseMountInfo(const QByteArray& text);

// Today's mounts of this process; none when the table cannot be read.
QList<TMount> Mounts();
