#include "platform/disk/FileClone.h"

#include "platform/disk/FileNames.h"
#include "platform/disk/FileSystemKind.h"
#include "platform/disk/FileTarget.h"

#include <QByteArray>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

int CloneFile(int source)
{
    // On file systems known not to clone no unnamed file is made to find out.
    if (!MayClone(source))
        return -1;
    // Where the open file really is, links followed.
    const QByteArray path = DescriptorPath(source);
    if (!path.startsWith('/'))
        return -1;
    const QByteArray folder = FolderOfPath(path);
    const int clone = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (clone < 0)
        return -1;
    if (::ioctl(clone, FICLONE, source) != 0) {
        ::close(clone);
        return -1;
    }
    return clone;
}
