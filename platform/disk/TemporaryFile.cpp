#include "platform/disk/TemporaryFile.h"

#include "platform/disk/FileNames.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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

TNaming NameUnnamed(int fd, int folder, const QByteArray& name)
{
    if (::linkat(AT_FDCWD, DescriptorLink(fd).constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) != 0)
        return TNaming::Refused;
    // btrfs logs nothing when a file without a name is flushed: its blocks
    // were written, but no record of them, and a power cut before the next
    // commit could bring the name back on an empty file (Debian 13's kernel
    // does so). Flushed again with its name, it comes back whole.
    if (::fsync(fd) == 0)
        return TNaming::Named;
    const int reason = errno;
    struct stat named {}, file {};
    if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &file) == 0
        && named.st_dev == file.st_dev && named.st_ino == file.st_ino)
        ::unlinkat(folder, name.constData(), 0);
    errno = reason;
    return TNaming::NotFlushed;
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
