#include "platform/disk/FileSpool.h"

#include "platform/disk/DirectWrite.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FileCopy.h"
#include "platform/disk/FileLoad.h"
#include "platform/disk/FileSystemKind.h"
#include "platform/disk/UniqueFd.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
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
// folder in memory (tmpfs) is no help.
int OpenSpool(qint64 bytes)
{
    const QString folder = CacheFolder();
    if (!QDir().mkpath(folder))
        return -1;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TFd spool(::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    struct statfs fs {};
    if (spool.get() < 0 || ::fstatfs(spool.get(), &fs) != 0 || KeepsFilesInMemory(static_cast<unsigned long>(fs.f_type))
        || qint64(fs.f_bavail) * qint64(fs.f_bsize) < bytes + diskMargin)
        return -1;
    return spool.release();
}

} // namespace

int SpoolFile(const QString& fileName, int fd, qint64 expected, qint64& size)
{
    TFd spool(OpenSpool(expected));
    if (spool.get() < 0)
        throw TDiskError(TDiskOperation::Open, fileName, ENOMEM);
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
            throw TDiskError(TDiskOperation::Open, fileName, errno == ENOSPC ? ENOMEM : errno);
        size += n;
    }
    return spool.release();
}
