#pragma once
// A side's checksums, computed on a thread of their own once the side is
// loaded, so that neither the load nor the window ever waits for them. They
// are of the bytes as loaded: a side replaced meanwhile discards them, and a
// side whose bytes could not be kept (TMemoryStream::Changed) has none.

#include "join/Checksums.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class TMemoryStream;

class TSideFacts {
public:
    // Starts summing `side`; `ended` is called on the summing thread once
    // the figures are known (never after Discard has returned).
    static std::shared_ptr<TSideFacts> Start(std::shared_ptr<const TMemoryStream> side, std::function<void()> ended);
    ~TSideFacts();

    // Stops the summing and drops its figures.
    void Discard();
    // The figures, once summed; nothing before, after Discard, or where the
    // side's bytes are no longer those loaded.
    std::optional<TChecksums> Result() const;
    bool Ended() const;
    // Bytes summed so far, of Length().
    qint64 Summed() const;
    qint64 Length() const;

    // Blocks until the summing has ended, calling `advanced` with the bytes
    // summed since its last call, about every 20 ms.
    void Wait(const std::function<void(qint64)>& advanced) const;

    struct TState;

private:
    explicit TSideFacts(std::shared_ptr<TState> state) : state_(std::move(state)) {}
    std::shared_ptr<TState> state_;
};

// Waits, as a step of the current long work (Progress.h), for the facts that
// are still being summed; nothing stops it.
void WaitForFacts(std::initializer_list<const TSideFacts*> facts);
