#pragma once
// A side's checksums, computed on a thread of their own once the side is
// loaded, so that neither the load nor the window ever waits for them. They
// are of the bytes as loaded: a side replaced meanwhile discards them, and a
// side whose bytes could not be kept (TMemoryStream::Changed) has none.
//
// The byte sum and CRC-32, which the joined file's figures need, come first,
// in one pass; the SHA-1 in a second. A join never waits for them: its box
// shows them as they come.
//
// A cloned side is read from the file it was cloned from while that file's
// read lease stands (TMemoryStream::TakeLeasedSource): its pages are likely
// in memory, the clone's not. Once the lease breaks it is let go, and the
// rest is read from the clone. The sums hold the lease no longer than they run.

#include "join/Checksums.h"

#include <functional>
#include <memory>
#include <optional>

class TMemoryStream;

class TSideFacts {
public:
    // Starts summing `side`; `ended` is called on the summing thread once
    // the sum and CRC-32 are known and again once the SHA-1 is (never after
    // Discard has returned).
    static std::shared_ptr<TSideFacts> Start(std::shared_ptr<const TMemoryStream> side, std::function<void()> ended);
    ~TSideFacts();

    // Stops the summing and drops its figures.
    void Discard();
    // All the figures, once summed; nothing before, after Discard, or where
    // the side's bytes are no longer those loaded.
    std::optional<TChecksums> Result() const;
    // The length, sum and CRC-32 (no SHA-1), as soon as they are known.
    std::optional<TChecksums> Sums() const;
    // What is known so far, and whether more is coming.
    TKnownChecksums Known() const;
    bool Ended() const;
    // Bytes of the first pass (sum and CRC-32) done so far, of Length().
    qint64 Summed() const;
    qint64 Length() const;

    // Blocks until the sum and CRC-32 are known, or will never be, calling
    // `advanced` with the bytes summed since its last call, about every 20 ms.
    void Wait(const std::function<void(qint64)>& advanced) const;

    struct TState;

private:
    explicit TSideFacts(std::shared_ptr<TState> state) : state_(std::move(state)) {}
    std::shared_ptr<TState> state_;
};

// While one lives, the sides' SHA-1s wait between pieces, leaving the
// processor to the join that holds it.
class TSha1sHeldBack {
public:
    TSha1sHeldBack();
    ~TSha1sHeldBack();
    TSha1sHeldBack(const TSha1sHeldBack&) = delete;
    TSha1sHeldBack& operator=(const TSha1sHeldBack&) = delete;
};
