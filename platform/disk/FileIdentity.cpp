#include "platform/disk/FileIdentity.h"

#include "platform/disk/FileNames.h"
#include "platform/disk/FileTarget.h"

#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The chattr attributes a new file can be given. Immutable and append-only
// files are never written (the system refuses before), so neither is given.
constexpr int givableFlags = FS_FL_USER_MODIFIABLE & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

// FS_IOC_GETFLAGS and SETFLAGS are declared with a long although file systems
// read and write an int: the flags travel in a long set to zero, so a file
// system that copies a whole long writes nothing beyond it, and the int is its
// low half (every machine VORN is built for is little-endian).
int FileFlags(int fd)
{
    long flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? static_cast<int>(flags) : 0;
}

// Extended attribute names of a file; nothing on error.
QList<QByteArray> AttributeNames(const QByteArray& path, int fd)
{
    QByteArray names(4096, '\0');
    for (;;) {
        const ssize_t n = fd >= 0 ? ::flistxattr(fd, names.data(), names.size())
                                  : ::listxattr(path.constData(), names.data(), names.size());
        if (n >= 0) {
            names.truncate(n);
            break;
        }
        if (errno != ERANGE)
            return {};
        names.resize(names.size() * 4);
    }
    QList<QByteArray> list;
    for (const QByteArray& name : names.split('\0')) {
        if (!name.isEmpty())
            list.append(name);
    }
    return list;
}

// Gives the new file exactly the old one's extended attributes; false when
// one of them cannot be given.
bool CopyAttributes(const QByteArray& from, int to)
{
    const QList<QByteArray> wanted = AttributeNames(from, -1);
    for (const QByteArray& name : AttributeNames(QByteArray(), to)) {
        if (!wanted.contains(name) && ::fremovexattr(to, name.constData()) != 0)
            return false; // inherited from the folder (a default ACL) and cannot be dropped
    }
    for (const QByteArray& name : wanted) {
        const ssize_t size = ::getxattr(from.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        QByteArray value(size, '\0');
        const ssize_t got = ::getxattr(from.constData(), name.constData(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name.constData(), value.constData(), got, 0) != 0)
            return false;
    }
    return true;
}

bool SameOwnerAndMode(int fd, const struct stat& old)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == old.st_uid && st.st_gid == old.st_gid
        && (st.st_mode & 07777) == (old.st_mode & 07777);
}

} // namespace

std::optional<TIdentity> ReadIdentity(const TFileTarget& target, TFd& pinned)
{
    pinned.reset(::openat(target.folder.get(), target.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const int flags = [&] {
        TFd readable(::openat(target.folder.get(), target.name.constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        return readable.get() >= 0 ? FileFlags(readable.get()) & givableFlags : 0;
    }();
    struct stat pinnedSt {};
    if (pinned.get() < 0 || ::fstat(pinned.get(), &pinnedSt) != 0 || pinnedSt.st_ino != target.st.st_ino
        || pinnedSt.st_dev != target.st.st_dev)
        return std::nullopt;
    return TIdentity {target.st, DescriptorLink(pinned.get()), flags};
}

bool GiveIdentity(int fd, const TIdentity& old)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if ((st.st_uid != old.st.st_uid || st.st_gid != old.st.st_gid) && ::fchown(fd, old.st.st_uid, old.st.st_gid) != 0)
        return false;
    if (!CopyAttributes(old.attributePath, fd))
        return false;
    if (old.flags != 0) {
        long flags = (FileFlags(fd) & ~givableFlags) | old.flags;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            return false;
    }
    return ::fchmod(fd, old.st.st_mode & 07777) == 0 && SameOwnerAndMode(fd, old.st);
}

bool KeptIdentity(int fd, const TIdentity& old)
{
    return ::fchmod(fd, old.st.st_mode & 07777) == 0 && CopyAttributes(old.attributePath, fd)
        && (FileFlags(fd) & givableFlags) == old.flags && SameOwnerAndMode(fd, old.st);
}
