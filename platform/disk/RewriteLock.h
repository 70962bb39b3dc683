#pragma once
// A file being rewritten in place says so to every VORN, of every user: the
// save holds a write lock on a byte far past any content (an open file
// description's lock, so that a thread of the same VORN sees it too). A
// second save of the file waits for it; a load waits until the rewrite has
// ended, and so never reads a half-written file. Only a write lock holds
// anything up, and only someone who may write the file can take one (the
// kernel refuses a write lock on a descriptor not open for writing): a read
// lock, which anyone who may read the file can take, makes no VORN wait.

#include <QtGlobal>

class TRewriteLock {
public:
    // Takes the lock on `fd` (open for writing), waiting as a step of the
    // current work while another save holds it; TDiskCancelled when the user
    // stops the wait. Where the file system keeps no locks, or only read
    // locks stand in the way, the save goes on without (only what the lock
    // tells other VORNs is lost; see RewriteLock.cpp).
    explicit TRewriteLock(int fd);
    ~TRewriteLock();
    TRewriteLock(const TRewriteLock&) = delete;
    TRewriteLock& operator=(const TRewriteLock&) = delete;

private:
    int fd_;
    bool held_ = false;
};

// Whether another save holds the lock on the file open in `fd` (any mode).
bool RewriteUnderWay(int fd);

// Waits, as a step of the current work, while a save rewrites the file open
// in `fd`; TDiskCancelled when the user stops the wait.
void WaitForRewrite(int fd);
