#include "platform/disk/FileLoad.h"

#include "platform/disk/DirectWrite.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FileClone.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/FileSpool.h"
#include "platform/disk/FileSystemKind.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RetryOnInterrupt.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Small files are copied: it costs no more than mapping them, and holds no lease.
constexpr qint64 smallFile = qint64(1) << 21;

// The bytes read into memory, to the end of the file.
void CopyIntoMemory(const QString& fileName, int fd, qint64 expected, TLoadedContent& loaded)
{
    loaded.memory = TMemoryBlock(expected);
    qint64& size = loaded.size;
    for (;;) {
        TMemoryBlock& memory = loaded.memory;
        if (size == memory.Capacity()) {
            char probe; // full: one more byte tells whether the file goes on
            if (ReadPiece(fileName, fd, &probe, 1) == 0)
                return;
            memory.Grow(std::max<qint64>(memory.Capacity() * 2, 64 * 1024), size);
            memory.Data()[size++] = probe;
            continue;
        }
        const qint64 n = ReadPiece(fileName, fd, memory.Data() + size, memory.Capacity() - size);
        if (n == 0)
            return;
        size += n;
    }
}

} // namespace

TLoadedContent LoadFileContent(const QString& fileName)
{
    struct stat st {};
    const TFd file = OpenForLoad(fileName, st);
    WorkPhase(TWorkPhase::Reading, st.st_size);
    TLoadedContent loaded;

    // The lease first: while it stands, the file's bytes stay those cloned.
    std::unique_ptr<TLeasedSource> source = MayClone(file.get()) ? TLeasedSource::Take(file.get()) : nullptr;
    if (TFd clone(CloneFile(file.get())); clone.get() >= 0) {
        struct stat cloned {};
        if (::fstat(clone.get(), &cloned) == 0) {
            loaded.road = TLoadRoad::Clone;
            loaded.size = cloned.st_size;
            loaded.file = std::move(clone);
            loaded.source = std::move(source);
            return loaded;
        }
    }
    source.reset(); // no clone: the lease goes before any other road
    if (st.st_size >= smallFile) {
        if (std::unique_ptr<TLeasedMapping> mapped = TLeasedMapping::Map(file.get())) {
            loaded.road = TLoadRoad::Lease;
            loaded.size = mapped->Size();
            loaded.mapping = std::move(mapped);
            return loaded;
        }
    }
    if (!FitsInMemory(st.st_size)) {
        loaded.road = TLoadRoad::Spool;
        loaded.file.reset(SpoolFile(fileName, file.get(), st.st_size, loaded.size));
        return loaded;
    }
    loaded.road = TLoadRoad::Copy;
    CopyIntoMemory(fileName, file.get(), st.st_size, loaded);
    return loaded;
}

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
