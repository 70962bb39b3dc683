#pragma once
// A file being rewritten in place says so to every VORN, of every user: the
// save holds a write lock on a byte far past any content (an open file
// description's lock, so that a thread of the same VORN sees it too). A
// second save of the file waits for it; a load waits until the rewrite has
// ended, and so never reads a half-written file. Only someone who may write
// the file can take the lock, so nobody else can hold up its loads or saves.

#include <QtGlobal>

class TRewriteLock {
public:
    // Takes the lock on `fd` (open for writing), waiting as a step of the
    // current work while another save holds it; TDiskCancelled when the user
    // stops the wait. Where the file system keeps no locks, the save goes on
    // without (only the waiting is lost).
    explicit TRewriteLock(int fd);
    ~TRewriteLock();
    TRewriteLock(const TRewriteLock&) = delete;
    TRewriteLock& operator=(const TRewriteLock&) = delete;

private:
    int fd_;
    bool held_ = false;
};

// Whether a save holds the lock on the file open in `fd` (any mode).
bool RewriteUnderWay(int fd);

// Waits, as a step of the current work, while a save rewrites the file open
// in `fd`; TDiskCancelled when the user stops the wait.
void WaitForRewrite(int fd);
