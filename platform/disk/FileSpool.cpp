#include "platform/disk/FileSpool.h"

#include "platform/disk/DirectWrite.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FileCopy.h"
#include "platform/disk/FileLoad.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/FileSystemKind.h"
#include "platform/disk/UniqueFd.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr qint64 diskMargin = qint64(256) << 20;  // left on the cache folder's disk

QString CacheFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!base.startsWith(u'/'))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/VORN");
}

// An unnamed file in the cache folder, on a disk with room for `bytes`; a
// folder in memory (tmpfs) is no help. -1 with `reason` the errno value (0:
// the folder is in memory) when there is none.
int OpenSpool(const QString& folder, qint64 bytes, int& reason)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!MakeFolders(path, 0777)) {
        reason = errno;
        return -1;
    }
    (void)::chmod(path.constData(), 0700);
    TFd spool(::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    struct statfs fs {};
    if (spool.get() < 0 || ::fstatfs(spool.get(), &fs) != 0) {
        reason = errno;
        return -1;
    }
    if (KeepsFilesInMemory(static_cast<unsigned long>(fs.f_type))) {
        reason = 0;
        return -1;
    }
    if (qint64(fs.f_bavail) * qint64(fs.f_bsize) < bytes + diskMargin) {
        reason = ENOSPC;
        return -1;
    }
    return spool.release();
}

} // namespace

int SpoolFile(const QString& fileName, int fd, qint64 expected, qint64& size)
{
    const QString folder = CacheFolder();
    const auto unavailable = [&](int reason) {
        return TDiskError(TDiskOperation::Open, TDiskFailure::SpoolUnavailable, fileName, reason, folder);
    };
    int reason = 0;
    TFd spool(OpenSpool(folder, expected, reason));
    if (spool.get() < 0)
        throw unavailable(reason);
    const TAlignedBuffer aligned(transferBufferSize);
    if (!aligned.data())
        throw TDiskError(TDiskOperation::Open, fileName, ENOMEM);
    char* buffer = aligned.data();
    size = 0;
    for (;;) {
        const qint64 n = ReadPiece(fileName, fd, buffer, transferBufferSize);
        if (n == 0)
            break;
        if (!PwriteAll(spool.get(), buffer, n, size))
            throw unavailable(errno); // the cache folder's disk, not the user's file
        size += n;
    }
    return spool.release();
}
