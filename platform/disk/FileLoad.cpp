#include "platform/disk/FileLoad.h"

#include "platform/disk/DirectWrite.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RetryOnInterrupt.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TFd OpenForLoad(const QString& fileName, struct stat& st)
{
    const auto refuse = [&](int reason) { return TDiskError(TDiskOperation::Open, fileName, reason); };
    if (NameLostItsBytes(fileName))
        throw refuse(EILSEQ); // it could stand for another file
    // Non-blocking, so that opening a FIFO cannot hang; only regular files are read.
    TFd file(::open(EncodedFileName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throw refuse(errno);
    if (::fstat(file.get(), &st) != 0)
        throw refuse(errno);
    if (S_ISREG(st.st_mode)) {
        // A save of this file that died is put right before it is read.
        RecoverBeforeLoad(file.get());
        if (::fstat(file.get(), &st) != 0)
            throw refuse(errno);
    }
    if (S_ISDIR(st.st_mode))
        throw refuse(EISDIR);
    if (!S_ISREG(st.st_mode))
        throw TDiskError(TDiskOperation::Open, fileName, NotRegularFile());
    return file;
}

qint64 ReadPiece(const QString& fileName, int fd, char* into, qint64 count)
{
    const ssize_t n = RetryOnInterrupt(
        [&] { return ::read(fd, into, static_cast<size_t>(WorkPiece(std::min(count, largestTransfer)))); });
    if (n < 0)
        throw TDiskError(TDiskOperation::Read, fileName, errno);
    if (!WorkAdvance(n))
        throw TDiskCancelled();
    return static_cast<qint64>(n);
}
