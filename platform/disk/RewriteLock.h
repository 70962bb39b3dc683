#pragma once
// A file being rewritten in place says so to every VORN, of every user: a
// save, and the playback of a journal into the file, holds a write lock on a
// byte far past any content (an open file description's lock, so that a
// thread of the same VORN sees it too). A second rewrite of the file waits
// for it; a load waits until the rewrite has ended, and so never reads a
// half-written or half-restored file. Only a write lock holds anything up,
// and only someone who may write the file can take one (the kernel refuses a
// write lock on a descriptor not open for writing): a read lock, which anyone
// who may read the file can take, makes no VORN wait.

#include <QtGlobal>

#include <sys/types.h>

class TRewriteLock {
public:
    // Takes the lock on `fd` (open for writing), waiting as a step of the
    // current work while another rewrite holds it; TDiskCancelled when the
    // user stops the wait. Where the file system keeps no locks, or only
    // read locks stand in the way, the rewrite goes on without (only what the
    // lock tells other VORNs is lost; see RewriteLock.cpp).
    explicit TRewriteLock(int fd);
    // The same without waiting: Taken() is false while another rewrite holds
    // the lock.
    enum TNoWait { noWait };
    TRewriteLock(int fd, TNoWait);
    ~TRewriteLock();
    TRewriteLock(const TRewriteLock&) = delete;
    TRewriteLock& operator=(const TRewriteLock&) = delete;

    // Whether the rewrite may go on. A thread that already rewrites the file
    // (a save playing back a journal of it before its own rewrite) may always.
    bool Taken() const { return taken_; }

private:
    void Take(bool wait);

    int fd_;
    bool taken_ = false;
    bool held_ = false;     // the lock itself, to be let go
    bool noted_ = false;    // the file noted as rewritten by this thread
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Whether another rewrite holds the lock on the file open in `fd` (any mode).
bool RewriteUnderWay(int fd);

// Waits, as a step of the current work, while another rewrite holds the lock
// on the file open in `fd`; TDiskCancelled when the user stops the wait.
void WaitForRewrite(int fd);

// One pause of a wait for another's rewrite of a file, as a step of the
// current work (about 50 ms); TDiskCancelled when the user stops the wait.
void WaitAMoment();
