#pragma once
// Long work done off the window's thread: what it is doing, how far it is,
// and the user's wish to stop it.
//
// The thread doing the work makes a TWorkProgress current for itself; the
// loops that move bytes (loads, saves) then go in pieces small enough to
// take about a tenth of a second each at the speed measured so far, count
// what they moved, and stop with ECANCELED after the piece in progress once
// the user has cancelled. Without a current work they go as fast as they can.
//
// A work goes through steps (TWorkPhase), each with its own total. A save
// asks, just before the moment its new content takes the file's place, whether
// it may still go on (WorkBeginCommit): from then on a cancel is no longer
// taken, and a window can say so. Putting old content back is never stopped.

#include <QtGlobal>

#include <atomic>
#include <chrono>

enum class TWorkPhase {
    Waiting,      // another save of the file is under way: its end is awaited
    Reading,      // a file read for a load
    SettingAside, // a file's current content copied into its rollback journal
    Writing,      // the new content written
    Flushing,     // the new content flushed to the medium
    Finishing,    // the new content takes the file's place: no longer stopped
    Restoring,    // the old content put back after a failure or a cancel
    Summing,      // after a save: the checksums of what was saved, no longer stopped
};

class TWorkProgress {
public:
    explicit TWorkProgress(qint64 total = 0, TWorkPhase phase = TWorkPhase::Reading) : total_(total), phase_(phase)
    {
        Touch();
    }

    qint64 Done() const noexcept { return done_.load(); }
    qint64 Total() const noexcept { return total_.load(); }
    TWorkPhase Phase() const noexcept { return phase_.load(); }

    // The user's wish to stop; false when the work has already begun its last
    // step (WorkBeginCommit), where a cancel is no longer taken.
    bool Cancel() noexcept;
    bool Cancelled() const noexcept { return state_.load() == cancelled; }
    bool Committing() const noexcept { return state_.load() == committing; }

    // When bytes last moved, or a step began: a medium that has stopped
    // answering shows as a time long past.
    std::chrono::steady_clock::time_point LastMoved() const noexcept
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastMoved_.load()));
    }

private:
    friend qint64 WorkPiece(qint64 wanted);
    friend bool WorkAdvance(qint64 bytes);
    friend void WorkPhase(TWorkPhase phase, qint64 total);
    friend bool WorkBeginCommit();
    void Touch() noexcept { lastMoved_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

    static constexpr int running = 0, cancelled = 1, committing = 2;
    std::atomic<qint64> done_ {0};
    std::atomic<qint64> total_;
    std::atomic<int> state_ {running};
    std::atomic<TWorkPhase> phase_;
    std::atomic<std::chrono::steady_clock::rep> lastMoved_ {0};
    // The pace, for the size of the next piece (the working thread's alone).
    qint64 piece_ = qint64(1) << 20;
    std::chrono::steady_clock::time_point pieceBegun_ {};
};

// Makes `work` the current work of this thread for the life of the object
// (nullptr: none).
class TCurrentWork {
public:
    explicit TCurrentWork(TWorkProgress* work);
    ~TCurrentWork();
    TCurrentWork(const TCurrentWork&) = delete;
    TCurrentWork& operator=(const TCurrentWork&) = delete;

private:
    TWorkProgress* previous_;
};

// How many of `wanted` bytes to move next (a multiple of 64 KiB, when less).
qint64 WorkPiece(qint64 wanted);
// Counts bytes moved; false, with errno ECANCELED, once the user cancelled
// (never while old content is put back).
bool WorkAdvance(qint64 bytes);
// Begins a step of the current work, with its own total (0: none known).
void WorkPhase(TWorkPhase phase, qint64 total);
// The step in which new content takes the file's place: false, with errno
// ECANCELED, when the user cancelled first; once true, cancels are refused.
bool WorkBeginCommit();
// Whether the current work (if any) was cancelled.
bool WorkCancelled();
