#include "platform/disk/FileClone.h"

#include <QByteArray>

#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// File systems known not to clone: no unnamed file is made there to find out.
bool CannotClone(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
    case TMPFS_MAGIC:
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

bool MayClone(int fd)
{
    return !CannotClone(fd);
}

int CloneFile(int source)
{
    if (CannotClone(source))
        return -1;
    // Where the open file really is, links followed.
    QByteArray path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(source)).constData(), path.data(),
                                 path.size());
    if (n <= 0 || n >= path.size() || path[0] != '/')
        return -1;
    path.truncate(n);
    const QByteArray folder = path.left(std::max<qsizetype>(path.lastIndexOf('/'), 1));
    const int clone = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (clone < 0)
        return -1;
    if (::ioctl(clone, FICLONE, source) != 0) {
        ::close(clone);
        return -1;
    }
    return clone;
}
