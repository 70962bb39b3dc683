#pragma once
// Reading a file whole for a load, keeping its bytes as they are now whatever
// happens to the file afterwards: the roads of a load, beside the saves'
// (FileWriter.h).
//
// The load's road begins at the name (OpenForLoad): the file is opened once,
// without blocking (a FIFO cannot hang it), only a regular file is read, and
// a save of it that died (its rollback journal still beside it) is put right
// first, waiting for a save that is rewriting it now (JournalRecovery.h,
// RewriteLock.h). Then the cheapest road that keeps the bytes, in this order:
//
//  - clone (FileClone.h): where the file system can share blocks, a private
//    clone of the file in an unnamed file beside it. Costs no copy and no
//    memory, and nothing done to the file later reaches it. Where a read
//    lease can be had, it is taken before the clone and the file is kept
//    open beside it (TLeasedSource): while the lease stands unbroken the
//    file's cached pages are the clone's bytes, which the sums read instead
//    of reading the clone from the disk.
//  - lease (LeasedMapping.h): a file of 2 MiB or more where a read lease can
//    be had (a local file system, the file open for writing nowhere) is
//    mapped privately under the lease. Its pages are read only when used, and
//    copied into private memory only when another program is about to
//    change the file.
//  - spool (FileSpool.h): a file that was not mapped and that memory cannot
//    hold (a FUSE or network medium gives no lease), or that no run of the
//    address space can (beyond 2 GiB or so on a 32-bit system, or under
//    ulimit -v), is copied into a private unnamed file in VORN's cache
//    folder, on a local disk, and read from there as it is written.
//  - copy: anything else (small files, FUSE, network shares, a file open for
//    writing elsewhere, files under /proc) is read into memory with read(2).
//
// Spool and copy read to the end of the file, not to the length it reports:
// files under /proc report none, and a file may grow or shrink while read.

#include "platform/disk/LeasedMapping.h"
#include "platform/disk/MemoryBlock.h"
#include "platform/disk/UniqueFd.h"

#include <QString>
#include <QtGlobal>

#include <memory>

#include <sys/stat.h>

// The road a load took, in the order they are tried.
enum class TLoadRoad { Clone, Lease, Spool, Copy };

// A loaded file's bytes, held as the load chose to hold them.
struct TLoadedContent {
    TLoadRoad road = TLoadRoad::Copy;
    qint64 size = 0;                         // the bytes loaded
    TFd file;                                // Clone, Spool: the unnamed file that holds them, from its first byte
    std::unique_ptr<TLeasedSource> source;   // Clone, where it could be leased: the file cloned, under its lease
    std::unique_ptr<TLeasedMapping> mapping; // Lease: the file mapped, its bytes at mapping->Data()
    TMemoryBlock memory;                     // Copy: the bytes, at memory.Data() (the block may be larger)

    // Whether the bytes are VORN's own already: all but a lease's, which are
    // the file's pages until another program is about to change the file.
    bool Private() const noexcept { return road != TLoadRoad::Lease; }
};

// Loads the named file whole. Throws TDiskError: Open (the name as given,
// the system's reason) when it cannot be opened or is no regular file, Open
// with TDiskFailure::SpoolUnavailable when it is larger than memory and the
// cache folder cannot hold it, Read when a read fails; std::bad_alloc when
// memory cannot hold a copy after all; TDiskCancelled when the user stopped
// the load. Nothing is left behind on a failure.
TLoadedContent LoadFileContent(const QString& fileName);

// Opens the named file for reading, `st` its state now. Throws TDiskError
// (Open; the name as given, the system's reason) when it cannot be opened or
// is no regular file.
TFd OpenForLoad(const QString& fileName, struct stat& st);

// Reads the next piece of the file (at most `count` bytes, less within long
// work: see Progress.h) into `into`; 0 at the end of the file. Throws
// TDiskError (Read) when the read fails and TDiskCancelled once the user
// stopped the work.
qint64 ReadPiece(const QString& fileName, int fd, char* into, qint64 count);
