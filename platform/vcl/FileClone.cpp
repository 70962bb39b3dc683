/*
 * Gives an open file a twin that shares its blocks: an unnamed file made in the same folder,
 * filled by FICLONE. The new descriptor comes back, or -1 when any step fails.
 */
#include "platform/vcl/FileClone.h"

#include <QByteArray>

#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

int CloneFile(int source)
{
    // Where the open file really is, links followed.
    QByteArray path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(source)).constData(), path.data(),
                                 path.size());
    if (n <= 0 || n >= path.size() || path[0] != '/')
        return -1;
    path.truncate(n);
    // The folder: "/home/a" gives "/home", and "/a" gives "/".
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
