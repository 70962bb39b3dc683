#include "platform/disk/FileSystemIdentity.h"

#include "platform/disk/FileTarget.h"
#include "platform/disk/UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The kernel's generic UUID request (Linux 6.5 and later); older kernels and
// some file systems answer ENOTTY.
struct TUuidReply {
    quint8 length;
    quint8 uuid[16];
};
constexpr unsigned long getFsUuid = _IOR(0x15, 0, TUuidReply);

struct TMount {
    dev_t device;
    QByteArray root;        // the folder of the file system shown here
    QByteArray mountPoint;
    QByteArray type;
};

// mountinfo escapes blanks, tabs, newlines and backslashes as octal.
QByteArray Unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

QList<TMount> Mounts()
{
    QList<TMount> mounts;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 6 || separator + 1 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() != 2)
            continue;
        mounts.append({makedev(numbers[0].toUInt(), numbers[1].toUInt()), Unescape(fields[3]), Unescape(fields[4]),
                       Unescape(fields[separator + 1])});
    }
    return mounts;
}

// The UUID udev names a block device by, where udev runs.
QByteArray UuidOfDevice(dev_t device)
{
    const char* folder = "/dev/disk/by-uuid";
    DIR* dir = ::opendir(folder);
    if (!dir)
        return {};
    QByteArray found;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (entry->d_name[0] == '.' || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0)
            continue;
        if (S_ISBLK(st.st_mode) && st.st_rdev == device) {
            found = QByteArray(entry->d_name).replace('-', "").toLower();
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The mount that shows an absolute path: the last mounted of those whose
// mount point is the longest prefix of it.
const TMount* MountOf(const QList<TMount>& mounts, const QByteArray& path)
{
    if (!path.startsWith('/'))
        return nullptr; // no file of a file system (a pipe, a socket)
    const TMount* best = nullptr;
    for (const TMount& mount : mounts) {
        const QByteArray& point = mount.mountPoint;
        const bool holds = point == "/" || path == point || path.startsWith(point + '/');
        if (holds && (!best || point.size() >= best->mountPoint.size()))
            best = &mount;
    }
    return best;
}

QByteArray Join(const QByteArray& folder, const QByteArray& rest)
{
    if (rest.isEmpty())
        return folder;
    return folder.endsWith('/') ? folder + rest.mid(1) : folder + rest;
}

// The identity of the file system holding `fd`, among the mounts given.
TFileSystemIdentity IdentifyAmong(const QList<TMount>& mounts, int fd)
{
    TFileSystemIdentity identity;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return identity;
    const TMount* mount = MountOf(mounts, DescriptorPath(fd));
    if (!mount)
        return identity;
    identity.type = mount->type;
    identity.fsid = QByteArray(reinterpret_cast<const char*>(&fs.f_fsid), sizeof fs.f_fsid).toHex();
    TUuidReply reply {};
    if (::ioctl(fd, getFsUuid, &reply) == 0 && reply.length > 0 && reply.length <= sizeof reply.uuid)
        identity.uuid = QByteArray(reinterpret_cast<const char*>(reply.uuid), reply.length).toHex();
    else
        identity.uuid = UuidOfDevice(mount->device);
    return identity;
}

} // namespace

bool TFileSystemIdentity::Matches(const TFileSystemIdentity& other) const
{
    if (type.isEmpty() || type != other.type)
        return false;
    if (!uuid.isEmpty() && !other.uuid.isEmpty())
        return uuid == other.uuid;
    return fsid == other.fsid;
}

TFileSystemIdentity IdentifyFileSystem(int fd)
{
    return IdentifyAmong(Mounts(), fd);
}

QByteArray PathInFileSystem(int fd)
{
    const QByteArray path = DescriptorPath(fd);
    const QList<TMount> mounts = Mounts();
    const TMount* mount = path.isEmpty() ? nullptr : MountOf(mounts, path);
    if (!mount)
        return {};
    const QByteArray rest = mount->mountPoint == "/" ? path : path.mid(mount->mountPoint.size());
    return Join(mount->root, rest.isEmpty() ? QByteArray("/") : rest);
}

QByteArray FindOnMounts(const TFileSystemIdentity& identity, const QByteArray& pathInFileSystem)
{
    if (identity.type.isEmpty() || !pathInFileSystem.startsWith('/'))
        return {};
    const QList<TMount> mounts = Mounts();
    for (const TMount& mount : mounts) {
        if (mount.type != identity.type)
            continue;
        const QByteArray& root = mount.root;
        const bool shown = root == "/" || pathInFileSystem == root || pathInFileSystem.startsWith(root + '/');
        if (!shown)
            continue;
        const QByteArray path = Join(mount.mountPoint, root == "/" ? pathInFileSystem : pathInFileSystem.mid(root.size()));
        // The folder that would hold it, on a mount of the right kind only,
        // without waiting on it; its identity, not the mount point's: a
        // btrfs subvolume inside the mount has an fsid of its own.
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
        TFd opened(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (opened.get() < 0 && errno == ENOENT) // the folder is gone: the mount itself tells
            opened.reset(::open(mount.mountPoint.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (opened.get() >= 0 && IdentifyAmong(mounts, opened.get()).Matches(identity))
            return path;
    }
    return {};
}

qint64 InodeGeneration(int fd)
{
    // The request is declared with a long, and a FUSE file system may copy
    // back that many bytes (libfuse 2 does, even with an error), where ext4
    // writes an int: a long set to zero holds either, and the generation is
    // its low 32 bits.
    long generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0)
        return -1;
    return static_cast<quint32>(generation);
}
