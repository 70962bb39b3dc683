#pragma once
// Long work done off the window's thread: how far it is, and the user's wish
// to stop it.
//
// The thread doing the work makes a TWorkProgress current for itself; the
// loops that move bytes (loads, saves) then go in pieces small enough to
// take about a tenth of a second each at the speed measured so far, count
// what they moved, and stop with ECANCELED after the piece in progress once
// the user has cancelled. Without a current work they go as fast as they can.

#include <QtGlobal>

#include <atomic>
#include <chrono>

class TWorkProgress {
public:
    explicit TWorkProgress(qint64 total = 0) : total_(total) {}

    qint64 Done() const noexcept { return done_.load(); }
    qint64 Total() const noexcept { return total_.load(); }
    void SetTotal(qint64 total) noexcept { total_ = total; }
    void Cancel() noexcept { cancelled_ = true; }
    bool Cancelled() const noexcept { return cancelled_.load(); }

private:
    friend qint64 WorkPiece(qint64 wanted);
    friend bool WorkAdvance(qint64 bytes);
    std::atomic<qint64> done_ {0};
    std::atomic<qint64> total_;
    std::atomic<bool> cancelled_ {false};
    // The pace, for the size of the next piece (the working thread's alone).
    qint64 piece_ = qint64(1) << 20;
    std::chrono::steady_clock::time_point pieceBegun_ {};
};

// Makes `work` the current work of this thread for the life of the object
// (nullptr: none, as where a failed save's old content is put back, which
// nothing may stop).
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
// Counts bytes moved; false, with errno ECANCELED, once the user cancelled.
bool WorkAdvance(qint64 bytes);
// Sets the current work's total, where the work finds it out itself, or adds
// to it, where the work finds more to do.
void WorkTotal(qint64 bytes);
void WorkAddToTotal(qint64 bytes);
// Whether the current work (if any) was cancelled.
bool WorkCancelled();
