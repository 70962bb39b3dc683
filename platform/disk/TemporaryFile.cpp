#include "platform/disk/TemporaryFile.h"

#include "platform/disk/FileNames.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

bool NoUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

} // namespace

QByteArray TemporaryName()
{
    return ".vorn-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
}

int CreateTemporary(int folder, mode_t mode, QByteArray& name)
{
    name.clear();
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || !NoUnnamedFiles(errno))
        return fd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName();
        const int named = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (named >= 0 || errno != EEXIST)
            return named;
    }
    errno = EEXIST;
    return -1;
}

bool NameUnnamed(int fd, int folder, const QByteArray& name)
{
    return ::linkat(AT_FDCWD, DescriptorLink(fd).constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

bool MoveIntoPlace(int folder, const QByteArray& from, const QByteArray& to, bool replace)
{
    if (replace)
        return ::renameat(folder, from.constData(), folder, to.constData()) == 0;
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0); // the file has its name; the temporary one goes
        return true;
    }
    if (errno == EEXIST)
        return false;
    return ::renameat(folder, from.constData(), folder, to.constData()) == 0;
}
