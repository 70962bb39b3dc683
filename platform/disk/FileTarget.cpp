#include "platform/disk/FileTarget.h"

#include "platform/disk/FileNames.h"
#include "platform/disk/DiskError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int maxLinkHops = 40; // as the kernel counts them

// Splits a path into its folder and its last part ("a/b" -> "a", "b").
void SplitPath(const QByteArray& path, QByteArray& folder, QByteArray& name)
{
    folder = FolderOfPath(path);
    name = NameOfPath(path);
}

// A folder, pinned: `path` relative to `base`, links on the way followed by the kernel.
int OpenFolder(int base, const QByteArray& path)
{
    return ::openat(base, path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

QByteArray ReadLinkAt(int folder, const QByteArray& name)
{
    QByteArray target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(folder, name.constData(), target.data(), target.size());
    if (n < 0)
        return {};
    target.truncate(n);
    return target;
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

QByteArray DescriptorPath(int fd)
{
    QByteArray path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(DescriptorLink(fd).constData(), path.data(), path.size());
    if (n <= 0 || n >= path.size())
        return {}; // none, or cut short
    path.truncate(n);
    return path;
}

QByteArray TFileTarget::FolderPath() const
{
    return DescriptorPath(folder.get());
}

int FsyncFolder(int folder)
{
    // A pinned folder (O_PATH) cannot be flushed itself; its open twin can.
    TFd open(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (open.get() < 0)
        return errno == EACCES ? 0 : -1; // a folder the user may not read: the kernel's own order holds
    return ::fsync(open.get());
}

int FsyncFolderPath(const QByteArray& folder)
{
    TFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() < 0 ? -1 : ::fsync(fd.get());
}

TFileTarget ResolveFileTarget(const QString& fileName)
{
    const auto refuse = [&](int reason) { return TDiskError(TDiskOperation::Create, fileName, reason); };
    const auto swapped = [&] { return TDiskError(TDiskOperation::Create, TDiskFailure::Swapped, fileName, 0); };
    if (NameLostItsBytes(fileName))
        throw refuse(EILSEQ);
    const QByteArray path = EncodedFileName(fileName);
    if (path.isEmpty())
        throw refuse(ENOENT);

    QByteArray folderPath, name;
    SplitPath(path, folderPath, name);
    if (name.isEmpty() || name == "." || name == "..")
        throw refuse(EISDIR);

    TFileTarget target;
    target.folder.reset(OpenFolder(AT_FDCWD, folderPath));
    if (target.folder.get() < 0)
        throw refuse(errno);
    target.name = name;

    // The name's own entry: the kernel decides first whether a link there may
    // be followed, and where it leads.
    struct stat st {};
    if (::fstatat(target.folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw refuse(errno);
        return target; // a new file
    }
    if (!S_ISLNK(st.st_mode)) {
        target.exists = true;
        target.st = st;
        return target;
    }
    TFd reached(::openat(target.folder.get(), name.constData(), O_PATH | O_CLOEXEC));
    if (reached.get() < 0 && errno != ENOENT)
        throw refuse(errno); // a link the kernel will not follow for this user, or a loop
    struct stat reachedSt {};
    if (reached.get() >= 0 && ::fstat(reached.get(), &reachedSt) != 0)
        throw refuse(errno);

    // The link allowed: walk it step by step to the folder and name it ends
    // in, each step relative to a pinned folder, then check that the walk
    // ended where the kernel did (nothing was swapped on the way).
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        const QByteArray link = ReadLinkAt(target.folder.get(), target.name);
        if (link.isEmpty())
            throw refuse(errno ? errno : EINVAL);
        SplitPath(link, folderPath, name);
        if (name.isEmpty() || name == "." || name == "..")
            throw refuse(EISDIR);
        TFd next(OpenFolder(target.folder.get(), folderPath));
        if (next.get() < 0)
            throw refuse(errno);
        target.folder = std::move(next);
        target.name = name;
        if (::fstatat(target.folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                throw refuse(errno);
            if (reached.get() >= 0)
                throw swapped(); // the kernel found a file there a moment ago
            return target;            // a link to a file still to be made
        }
        if (S_ISLNK(st.st_mode))
            continue;
        if (reached.get() < 0 || !SameEntry(st, reachedSt))
            throw swapped();
        target.exists = true;
        target.st = st;
        return target;
    }
    throw refuse(ELOOP);
}
