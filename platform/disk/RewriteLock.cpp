#include "platform/disk/RewriteLock.h"

#include "platform/disk/DiskError.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RetryOnInterrupt.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A byte no content reaches (file systems take offsets up to 2^63 - 1).
constexpr off_t lockedByte = off_t(1) << 62;

// The files this thread rewrites now, by device and inode.
thread_local std::vector<std::pair<dev_t, ino_t>> rewrittenHere;

struct flock LockOf(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockedByte;
    lock.l_len = 1;
    return lock;
}

enum class TAttempt {
    Held,    // the lock is this rewrite's
    Busy,    // another rewrite holds it
    Without, // the rewrite goes on without it
};

TAttempt Attempt(int fd)
{
    for (bool refusedOnce = false;; refusedOnce = true) {
        struct flock lock = LockOf(F_WRLCK);
        if (RetryOnInterrupt([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) == 0)
            return TAttempt::Held;
        if (errno != EAGAIN && errno != EACCES)
            return TAttempt::Without; // no locks here (ENOLCK, EINVAL): nothing to wait for
        if (RewriteUnderWay(fd))
            return TAttempt::Busy;
        // Refused, and no write lock stands (once more first: the rewrite
        // that held it may just have let it go): only read locks are in the
        // way, on this byte or over the whole file, which anyone who may
        // read the file can take. Waiting for them would let a user who may
        // not write the file hold its saves up for as long as he likes. So
        // the rewrite goes on without the lock, and loses what the lock
        // tells other VORNs while that read lock stands: another user's VORN
        // neither waits to load the file nor to rewrite it (a VORN of this
        // user's still finds a save's journal held once it has its name: its
        // load waits, its save does not write the file). That is acceptable:
        // the file itself ends old or new by its journal whatever happens to
        // this rewrite, as on a file system without locks; the lock was only
        // ever a word between VORNs, which programs that are not VORN never
        // heeded; and it is heard again as soon as the read lock goes.
        if (refusedOnce)
            return TAttempt::Without;
    }
}

} // namespace

TRewriteLock::TRewriteLock(int fd) : fd_(fd)
{
    Take(true);
}

TRewriteLock::TRewriteLock(int fd, TNoWait) : fd_(fd)
{
    Take(false);
}

void TRewriteLock::Take(bool wait)
{
    struct stat st {};
    const bool known = ::fstat(fd_, &st) == 0;
    const std::pair<dev_t, ino_t> file {st.st_dev, st.st_ino};
    if (known && std::find(rewrittenHere.begin(), rewrittenHere.end(), file) != rewrittenHere.end()) {
        taken_ = true; // under this thread's own rewrite of the file
        return;
    }
    TAttempt attempt = Attempt(fd_);
    while (wait && attempt == TAttempt::Busy) {
        WaitAMoment();
        attempt = Attempt(fd_);
    }
    taken_ = attempt != TAttempt::Busy;
    held_ = attempt == TAttempt::Held;
    if (taken_ && known) {
        rewrittenHere.push_back(file);
        noted_ = true;
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

TRewriteLock::~TRewriteLock()
{
    if (noted_) {
        const auto it = std::find(rewrittenHere.begin(), rewrittenHere.end(), std::pair(device_, inode_));
        if (it != rewrittenHere.end())
            rewrittenHere.erase(it);
    }
    // Closing the descriptor lets it go as well; this only makes it sooner.
    if (held_) {
        struct flock lock = LockOf(F_UNLCK);
        (void)::fcntl(fd_, F_OFD_SETLK, &lock);
    }
}

bool RewriteUnderWay(int fd)
{
    // A read lock is refused by write locks alone: a reader's lock is never
    // taken for a rewrite.
    struct flock lock = LockOf(F_RDLCK);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

void WaitForRewrite(int fd)
{
    while (RewriteUnderWay(fd))
        WaitAMoment();
}

void WaitAMoment()
{
    WorkPhase(TWorkPhase::Waiting, 0); // also says, each time, that VORN is not stuck
    if (WorkCancelled())
        throw TDiskCancelled();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
