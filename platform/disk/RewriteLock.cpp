#include "platform/disk/RewriteLock.h"

#include "platform/disk/DiskError.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RetryOnInterrupt.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace {

// A byte no content reaches (file systems take offsets up to 2^63 - 1).
constexpr off_t lockedByte = off_t(1) << 62;

struct flock LockOf(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockedByte;
    lock.l_len = 1;
    return lock;
}

// One wait of the loop: the step shown, and the user's word heard.
void WaitABit()
{
    WorkPhase(TWorkPhase::Waiting, 0); // also says, each time, that VORN is not stuck
    if (WorkCancelled())
        throw TDiskCancelled();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace

TRewriteLock::TRewriteLock(int fd) : fd_(fd)
{
    for (;;) {
        struct flock lock = LockOf(F_WRLCK);
        if (RetryOnInterrupt([&] { return ::fcntl(fd_, F_OFD_SETLK, &lock); }) == 0) {
            held_ = true;
            return;
        }
        if (errno != EAGAIN && errno != EACCES)
            return; // no locks here (ENOLCK, EINVAL): nothing to wait for
        WaitABit();
    }
}

TRewriteLock::~TRewriteLock()
{
    // Closing the descriptor lets it go as well; this only makes it sooner.
    if (held_) {
        struct flock lock = LockOf(F_UNLCK);
        (void)::fcntl(fd_, F_OFD_SETLK, &lock);
    }
}

bool RewriteUnderWay(int fd)
{
    struct flock lock = LockOf(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

void WaitForRewrite(int fd)
{
    while (RewriteUnderWay(fd))
        WaitABit();
}
