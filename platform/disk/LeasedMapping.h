#pragma once
// Files mapped into memory that stay as they were when mapped, and files
// read in place only while a read lease keeps them unchanged (TLeasedSource).
//
// A mapped file costs nothing until its bytes are read, but it is still the
// file: a program that rewrites, cuts or extends it afterwards would change
// what VORN holds. So a file is mapped only under a read lease. Before any
// other open for writing, or a truncation, the kernel tells VORN (a signal)
// and holds the other program back for up to /proc/sys/fs/lease-break-time
// seconds. VORN then copies the pages into private memory that takes their
// place at the same address (so a join that is reading them goes on) and
// lets the lease go.
//
// A mapping is spoiled, its bytes no longer to be trusted, where its pages
// could not be made private in time (too little memory for them, the kernel's
// deadline passed) and where a page could not be read (a failing disk, a
// medium pulled out): such a page reads as zeros instead of stopping VORN
// with SIGBUS.

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TLeasedMapping {
public:
    // Maps the open regular file `fd` (opened read-only) whole, privately and
    // under a read lease. nullptr where no lease can be had: a file system
    // whose content may change behind the kernel's back (network, FUSE), a
    // file open for writing elsewhere, a user who neither owns the file nor
    // has CAP_LEASE, leases switched off, an empty file.
    static std::unique_ptr<TLeasedMapping> Map(int fd);

    ~TLeasedMapping();
    TLeasedMapping(const TLeasedMapping&) = delete;
    TLeasedMapping& operator=(const TLeasedMapping&) = delete;

    const char* Data() const noexcept { return data_; }
    qint64 Size() const noexcept { return size_; }
    bool Spoiled() const noexcept { return spoiled_.load(); }
    // Whether the bytes read so far were the bytes mapped: false once
    // spoiled. A break not yet answered is answered first, so that a
    // program let go by the kernel's deadline is never missed.
    bool Intact();
    // A transfer could not read a page (the kernel reports it, no signal).
    void PageUnreadable() noexcept { spoiled_ = true; }

    // Held around each transfer that hands the pages to a device (direct
    // I/O): the lease is not let go while a device may still read a page
    // that another program is about to change.
    class TUse {
    public:
        explicit TUse(const TLeasedMapping* mapping) : mapping_(mapping)
        {
            if (mapping_) {
                std::lock_guard lock(mapping_->transfers_);
                ++mapping_->begun_;
            }
        }
        ~TUse()
        {
            if (mapping_) {
                std::lock_guard lock(mapping_->transfers_);
                ++mapping_->ended_;
                mapping_->transferEnded_.notify_all();
            }
        }
        TUse(const TUse&) = delete;
        TUse& operator=(const TUse&) = delete;

    private:
        const TLeasedMapping* mapping_;
    };

private:
    friend class TLeaseBreaker;
    TLeasedMapping(int fd, char* data, qint64 size) : fd_(fd), data_(data), size_(size) {}
    // Answers a lease being broken; true when that spoiled the mapping.
    bool AnswerBreak();

    int fd_;           // holds the lease; closed once it is let go
    int slot_ = -1;    // where the SIGBUS guard knows the pages
    char* data_;
    qint64 size_;
    std::atomic<bool> spoiled_ {false};
    bool told_ = false; // the spoiling has been reported
    // Transfers begun and ended (see TUse).
    mutable std::mutex transfers_;
    mutable std::condition_variable transferEnded_;
    mutable quint64 begun_ = 0, ended_ = 0;
};

// The file a clone was taken from (FileClone.h), held open under a read lease
// so that its pages, which are in the page cache where the clone's are not,
// can be read instead of the clone's for as long as they are the same bytes.
// The lease is taken before the clone: while it stands, nobody can open the
// file for writing or cut it. Another program that tries is held back only
// until VORN lets go, which it does at once (on the breaker's thread), the
// file staying open; from then on the clone's bytes are read.
class TLeasedSource {
public:
    // A read lease on the open regular file `fd` (opened read-only).
    // nullptr where none can be had (see TLeasedMapping::Map).
    static std::unique_ptr<TLeasedSource> Take(int fd);

    ~TLeasedSource(); // lets the lease go, and the file
    TLeasedSource(const TLeasedSource&) = delete;
    TLeasedSource& operator=(const TLeasedSource&) = delete;

    int File() const noexcept { return fd_; }
    // Whether the lease still stands unbroken, asked of the kernel: bytes
    // read from File() before this returned true are the bytes the file had
    // when the lease was taken (the kernel holds a writer back from the
    // moment the break begins, and from that moment this is false; a reader
    // that stalled past the kernel's deadline finds the lease gone). A break
    // seen here is answered here too.
    bool Unbroken() noexcept;

private:
    friend class TLeaseBreaker;
    explicit TLeasedSource(int fd) : fd_(fd) {}
    // Lets the lease go once it is being broken.
    void AnswerBreak() noexcept;

    int fd_;
    std::atomic<bool> broken_ {false};
};

// Called, on a thread of its own, each time mappings have been spoiled.
void SetMappingSpoiledHandler(std::function<void()> handler);

// The memory the process can still take for private pages: what the system
// has available, within the memory cgroup's limit.
qint64 AvailableMemory();

// The longest block of addresses the process can still map: what its
// address-space limit leaves, and on a 32-bit system the longest run of
// addresses still free. A file larger than that is read from a private copy
// on disk as it is written (FileSpool.h), not held in memory.
qint64 AddressSpaceRoom();

// Whether `size` bytes of private pages fit in that memory and in one run of
// the address space, with room to spare for VORN itself.
bool FitsInMemory(qint64 size);
