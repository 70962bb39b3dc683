/*
 * Keeps a per-thread current work, set by TCurrentWork, which restores the previous one so they
 * nest. Loops call WorkPiece before each piece to start its timing, then WorkAdvance to count
 * bytes, resize the next piece and report cancels. Cancel (any thread) and WorkBeginCommit (the
 * worker) race by compare-exchange on the state, so only one wins.
 */
#include "platform/disk/Progress.h"

#include <algorithm>
#include <cerrno>

namespace {

thread_local TWorkProgress* current = nullptr;

constexpr qint64 smallestPiece = qint64(64) << 10;
constexpr qint64 largestPiece = qint64(64) << 20;
constexpr auto pieceTime = std::chrono::milliseconds(100);

} // namespace

bool TWorkProgress::Cancel() noexcept
{
    int expected = running;
    // Already cancelled also counts as success; false only once committing.
    return state_.compare_exchange_strong(expected, cancelled) || expected == cancelled;
}

TCurrentWork::TCurrentWork(TWorkProgress* work) : previous_(current)
{
    current = work;
}

TCurrentWork::~TCurrentWork()
{
    current = previous_;
}

qint64 WorkPiece(qint64 wanted)
{
    // A small request goes whole and starts no timing, so it never changes the pace.
    if (!current || wanted <= smallestPiece)
        return wanted;
    current->pieceBegun_ = std::chrono::steady_clock::now();
    return std::min(wanted, current->piece_);
}

bool WorkAdvance(qint64 bytes)
{
    if (!current)
        return true;
    current->done_ += bytes;
    if (bytes > 0)
        current->Touch();
    if (current->pieceBegun_ != std::chrono::steady_clock::time_point {} && bytes > 0) {
        // The next piece takes about a tenth of a second at this pace.
        const auto took = std::chrono::steady_clock::now() - current->pieceBegun_;
        // For example, 8 MiB in 0.05 s is 160 MiB/s, giving a 16 MiB next piece, rounded down to
        // 64 KiB and clamped to 64 KiB-64 MiB.
        const double rate = double(bytes) / std::max(std::chrono::duration<double>(took).count(), 1e-6);
        const auto next = static_cast<qint64>(rate * std::chrono::duration<double>(pieceTime).count());
        current->piece_ = std::clamp(next / smallestPiece * smallestPiece, smallestPiece, largestPiece);
        current->pieceBegun_ = {};
    }
    // While old content is put back, a cancel is not reported.
    if (current->Cancelled() && current->Phase() != TWorkPhase::Restoring) {
        errno = ECANCELED;
        return false;
    }
    return true;
}

void WorkPhase(TWorkPhase phase, qint64 total)
{
    if (!current)
        return;
    current->total_ = total;
    current->done_ = 0;
    current->phase_ = phase;
    current->Touch();
}

bool WorkBeginCommit()
{
    if (!current)
        return true;
    int expected = TWorkProgress::running;
    // This fails if a cancel already won, so no commit follows it.
    if (!current->state_.compare_exchange_strong(expected, TWorkProgress::committing)) {
        errno = ECANCELED;
        return false;
    }
    current->phase_ = TWorkPhase::Finishing;
    current->total_ = 0;
    current->done_ = 0;
    current->Touch();
    return true;
}

bool WorkCancelled()
{
    return current && current->Cancelled();
}
