#include "platform/disk/FileSystemIdentity.h"

#include "platform/disk/FileNames.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/MountTable.h"
#include "platform/disk/UniqueFd.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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
    identity.source = mount->source;
    identity.fsid = QByteArray(reinterpret_cast<const char*>(&fs.f_fsid), sizeof fs.f_fsid).toHex();
    TUuidReply reply {};
    if (::ioctl(fd, getFsUuid, &reply) == 0 && reply.length > 0 && reply.length <= sizeof reply.uuid)
        identity.uuid = QByteArray(reinterpret_cast<const char*>(reply.uuid), reply.length).toHex();
    else
        identity.uuid = UuidOfDevice(mount->device);
    // A FUSE program over a block device (exfat-fuse, ntfs-3g): that device's UUID.
    struct stat source {};
    if (identity.uuid.isEmpty() && mount->source.startsWith("/dev/") && ::stat(mount->source.constData(), &source) == 0
        && S_ISBLK(source.st_mode))
        identity.uuid = UuidOfDevice(source.st_rdev);
    return identity;
}

// An fsid that tells a file system apart: FUSE and network shares give 0.
bool HasFsid(const QByteArray& fsid)
{
    return !fsid.isEmpty() && fsid.count('0') != fsid.size();
}

// Whether an identity can be matched for certain, by UUID or fsid.
bool Provable(const TFileSystemIdentity& identity)
{
    return !identity.uuid.isEmpty() || HasFsid(identity.fsid);
}

// What one look at a candidate mount found.
struct TLook {
    TIdentityMatch match = TIdentityMatch::None;
    bool shown = false; // the path is there
};

// The mount shows the file system `identity` names, and the path there?
// Run on a thread of its own: any of this may wait on a mount that does not answer.
TLook LookAt(const QList<TMount>& mounts, const QByteArray& mountPoint, const QByteArray& path,
             const TFileSystemIdentity& identity)
{
    TLook look;
    // The folder that would hold it, without waiting on it; its identity, not
    // the mount point's: a btrfs subvolume inside the mount has an fsid of its own.
    const QByteArray folder = FolderOfPath(path);
    TFd opened(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    const bool inFolder = opened.get() >= 0;
    if (!inFolder && errno == ENOENT) // the folder is gone: the mount itself tells
        opened.reset(::open(mountPoint.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (opened.get() < 0)
        return look;
    look.match = identity.Compare(IdentifyAmong(mounts, opened.get()));
    struct stat st {};
    look.shown = inFolder && ::fstatat(opened.get(), NameOfPath(path).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return look;
}

// Mounts whose look has outlived its wait, with how many such looks are
// still out. Never destroyed: a look may return after VORN has begun to end.
struct TStuckMounts {
    std::mutex lock;
    QHash<QByteArray, int> looks;
};

TStuckMounts& Stuck()
{
    static auto* stuck = new TStuckMounts;
    return *stuck;
}

bool IsStuck(const QByteArray& mountPoint)
{
    std::lock_guard<std::mutex> lock(Stuck().lock);
    return Stuck().looks.contains(mountPoint);
}

// The looks of one search, shared with their threads.
struct TLooks {
    std::mutex lock;
    std::condition_variable answered;
    QList<std::optional<TLook>> results;
    QList<bool> leftAlone;
};

// How long a mount has to answer: a disk spinning up does; one that has not by
// then is looked at again at a later start.
constexpr auto answerWithin = std::chrono::seconds(3);

} // namespace

TIdentityMatch TFileSystemIdentity::Compare(const TFileSystemIdentity& other) const
{
    if (type.isEmpty() || type != other.type)
        return TIdentityMatch::None;
    if (!uuid.isEmpty() && !other.uuid.isEmpty())
        return uuid == other.uuid ? TIdentityMatch::Certain : TIdentityMatch::None;
    if (HasFsid(fsid) && HasFsid(other.fsid))
        return fsid == other.fsid ? TIdentityMatch::Certain : TIdentityMatch::None;
    // Nothing proves it: a disk mounted from another source is another disk.
    if (!source.isEmpty() && !other.source.isEmpty() && source != other.source)
        return TIdentityMatch::None;
    return TIdentityMatch::Probable;
}

bool TFileSystemIdentity::Matches(const TFileSystemIdentity& other) const
{
    return Compare(other) != TIdentityMatch::None;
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
    return JoinPath(mount->root, rest.isEmpty() ? QByteArray("/") : rest);
}

TMountSearch SearchMounts(const TFileSystemIdentity& identity, const QByteArray& pathInFileSystem)
{
    TMountSearch found;
    if (identity.type.isEmpty() || !pathInFileSystem.startsWith('/'))
        return found;
    const QList<TMount> mounts = Mounts();
    struct TCandidate {
        QByteArray mountPoint, path;
    };
    QList<TCandidate> candidates;
    for (const TMount& mount : mounts) {
        if (mount.type != identity.type)
            continue;
        // A disk known only by its source is on no mount of another source:
        // the mount table tells that without a look at the disk.
        if (!Provable(identity) && !identity.source.isEmpty() && mount.source != identity.source)
            continue;
        const QByteArray& root = mount.root;
        const bool shown = root == "/" || pathInFileSystem == root || pathInFileSystem.startsWith(root + '/');
        if (!shown)
            continue;
        if (IsStuck(mount.mountPoint)) {
            found.unanswered = true;
            continue;
        }
        candidates.append({mount.mountPoint,
                           JoinPath(mount.mountPoint, root == "/" ? pathInFileSystem : pathInFileSystem.mid(root.size()))});
    }
    if (candidates.isEmpty())
        return found;

    // Every candidate looked at at once, each on a thread of its own.
    const auto looks = std::make_shared<TLooks>();
    looks->results.resize(candidates.size());
    looks->leftAlone.resize(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        try {
            std::thread([looks, i, mounts, candidate = candidates[i], identity] {
                const TLook look = LookAt(mounts, candidate.mountPoint, candidate.path, identity);
                std::lock_guard<std::mutex> lock(looks->lock);
                looks->results[i] = look;
                if (looks->leftAlone[i]) {
                    std::lock_guard<std::mutex> stuckLock(Stuck().lock);
                    if (--Stuck().looks[candidate.mountPoint] <= 0)
                        Stuck().looks.remove(candidate.mountPoint);
                }
                looks->answered.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(looks->lock);
            looks->results[i] = TLook {}; // no thread to look with: not looked at, as if it did not answer
            found.unanswered = true;
        }
    }

    // Where one answer settles it, the others are not waited for: a certain
    // match, or a likely one showing the path where no candidate can do better.
    const auto settled = [&] {
        bool all = true;
        for (const std::optional<TLook>& look : looks->results) {
            if (!look) {
                all = false;
                continue;
            }
            if (look->match == TIdentityMatch::Certain
                || (!Provable(identity) && look->match == TIdentityMatch::Probable && look->shown))
                return true;
        }
        return all;
    };
    std::unique_lock<std::mutex> lock(looks->lock);
    const bool inTime = looks->answered.wait_until(lock, std::chrono::steady_clock::now() + answerWithin, settled);
    qsizetype probable = -1;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const std::optional<TLook>& look = looks->results[i];
        if (!look)
            continue;
        if (look->match == TIdentityMatch::Certain) {
            found.path = candidates[i].path;
            found.certain = true;
            break;
        }
        if (probable < 0 && look->match == TIdentityMatch::Probable && look->shown)
            probable = i;
    }
    if (!found.certain && probable >= 0)
        found.path = candidates[probable].path;
    // Those that have not answered in time are left to their threads, and
    // not looked at again until they return. (Where one answer settled it
    // first, the others were merely not waited for.)
    for (qsizetype i = 0; i < candidates.size() && !inTime; ++i) {
        if (looks->results[i])
            continue;
        looks->leftAlone[i] = true;
        found.unanswered = true;
        std::lock_guard<std::mutex> stuckLock(Stuck().lock);
        ++Stuck().looks[candidates[i].mountPoint];
    }
    return found;
}

QByteArray FindOnMounts(const TFileSystemIdentity& identity, const QByteArray& pathInFileSystem)
{
    return SearchMounts(identity, pathInFileSystem).path;
}

bool MountLooksStuck()
{
    std::lock_guard<std::mutex> lock(Stuck().lock);
    return !Stuck().looks.isEmpty();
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
