#include "join/SideFacts.h"

#include "platform/disk/RetryOnInterrupt.h"
#include "platform/vcl/Classes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Pieces small enough to stay in the processor's cache for the three sums,
// and for a discard to be noticed at once.
constexpr qint64 pieceBytes = qint64(256) << 10;

// How many joins hold the SHA-1s back.
std::mutex heldLock;
std::condition_variable heldChanged;
int heldBack = 0;

} // namespace

TSha1sHeldBack::TSha1sHeldBack()
{
    const std::lock_guard guard(heldLock);
    ++heldBack;
}

TSha1sHeldBack::~TSha1sHeldBack()
{
    {
        const std::lock_guard guard(heldLock);
        --heldBack;
    }
    heldChanged.notify_all();
}

struct TSideFacts::TState {
    std::shared_ptr<const TMemoryStream> side;
    // Beside a clone, the file cloned under its read lease, read instead of
    // the clone while the lease stands (TMemoryStream::TakeLeasedSource).
    std::unique_ptr<TLeasedSource> source;
    qint64 length = 0;
    std::atomic<qint64> summed {0};
    std::atomic<bool> discarded {false};

    mutable std::mutex lock;
    std::condition_variable changed;
    bool sumsEnded = false;
    bool ended = false;
    std::optional<TChecksums> sums;   // after the first pass
    std::optional<TChecksums> result; // after the second

    std::mutex calling; // held while `ended` runs, so that Discard can wait it out
    std::function<void()> onEnded;
};

namespace {

// Waits while a join holds the SHA-1s back; a discard is seen within 50 ms.
void WaitWhileHeldBack(const TSideFacts::TState& state)
{
    std::unique_lock guard(heldLock);
    while (heldBack > 0 && !state.discarded)
        heldChanged.wait_for(guard, std::chrono::milliseconds(50));
}

// Reads `n` bytes at `at` of the open file `fd`; false where they cannot all be read.
bool ReadAt(int fd, char* into, qint64 n, qint64 at)
{
    qint64 got = 0;
    while (got < n) {
        const ssize_t r = RetryOnInterrupt([&] { return ::pread(fd, into + got, static_cast<size_t>(n - got), at + got); });
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

// One pass over the side's bytes; false where it was discarded or a byte
// could not be read. The first pass (`counted`, its bytes told by Summed)
// gives the figures the joined file's need; the second gives way to joins.
bool Pass(TSideFacts::TState& state, TChecksummer& sums, bool counted)
{
    const TByteSpan content = state.side->Content();
    std::vector<char> buffer;
    for (qint64 at = 0; at < content.size && !state.discarded; at += pieceBytes) {
        if (!counted)
            WaitWhileHeldBack(state);
        const qint64 n = std::min(pieceBytes, content.size - at);
        if (content.file >= 0) { // a clone or a spooled copy: read as a file
            buffer.resize(static_cast<size_t>(pieceBytes));
            // From the file cloned, whose pages are likely in memory where
            // the clone's are not, as long as its lease is seen unbroken
            // after the piece is read: until then nobody could change it.
            bool read = false;
            if (state.source) {
                read = ReadAt(state.source->File(), buffer.data(), n, at) && state.source->Unbroken();
                if (!read)
                    state.source.reset(); // let go at once: this piece and the rest from the clone
            }
            if (!read && !ReadAt(content.file, buffer.data(), n, at))
                return false; // unreadable: no figures
            sums.Add(buffer.data(), n);
        } else {
            sums.Add(content.data + at, n);
        }
        if (counted)
            state.summed += n;
    }
    return !state.discarded && !state.side->Changed();
}

void Sum(TSideFacts::TState& state)
{
    // Behind the window and the join: nothing waits for the figures, which
    // the tooltips and the join's box show as they come.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    TChecksummer first(TChecksummer::SumAndCrc);
    const bool summed = Pass(state, first, true);
    {
        const std::lock_guard guard(state.lock);
        if (summed)
            state.sums = first.Result();
        state.sumsEnded = true;
    }
    state.changed.notify_all();
    if (!summed)
        return;
    {
        const std::lock_guard calling(state.calling);
        if (state.onEnded && !state.discarded)
            state.onEnded();
    }
    TChecksummer second(TChecksummer::Sha1);
    if (!Pass(state, second, false))
        return;
    TChecksums result = *state.sums;
    result.sha1 = second.Result().sha1;
    const std::lock_guard guard(state.lock);
    state.result = result;
}

} // namespace

std::shared_ptr<TSideFacts> TSideFacts::Start(std::shared_ptr<const TMemoryStream> side, std::function<void()> ended)
{
    auto state = std::make_shared<TState>();
    state->length = side ? side->Size() : 0;
    state->side = std::move(side);
    state->onEnded = std::move(ended);
    std::thread([state] {
        try {
            if (state->side) {
                state->source = state->side->TakeLeasedSource();
                Sum(*state);
            }
        } catch (...) {
            // No memory for the summing: the side simply has no figures.
        }
        state->source.reset(); // the lease goes with the sums: nobody is held up by a side kept long
        state->side.reset();   // let go of the bytes here, on this thread
        {
            const std::lock_guard guard(state->lock);
            state->sumsEnded = state->ended = true;
        }
        state->changed.notify_all();
        const std::lock_guard calling(state->calling);
        if (state->onEnded && !state->discarded)
            state->onEnded();
        state->onEnded = nullptr;
    }).detach();
    return std::shared_ptr<TSideFacts>(new TSideFacts(std::move(state)));
}

TSideFacts::~TSideFacts()
{
    Discard();
}

void TSideFacts::Discard()
{
    state_->discarded = true;
    const std::lock_guard calling(state_->calling);
    state_->onEnded = nullptr;
}

std::optional<TChecksums> TSideFacts::Result() const
{
    if (state_->discarded)
        return std::nullopt;
    const std::lock_guard guard(state_->lock);
    return state_->result;
}

std::optional<TChecksums> TSideFacts::Sums() const
{
    if (state_->discarded)
        return std::nullopt;
    const std::lock_guard guard(state_->lock);
    return state_->sums;
}

bool TSideFacts::Ended() const
{
    const std::lock_guard guard(state_->lock);
    return state_->ended;
}

TKnownChecksums TSideFacts::Known() const
{
    TKnownChecksums known;
    known.length = state_->length;
    if (state_->discarded)
        return known;
    const std::lock_guard guard(state_->lock);
    known.sums = state_->result ? state_->result : state_->sums;
    known.summing = !state_->ended;
    return known;
}

qint64 TSideFacts::Summed() const
{
    return state_->summed.load();
}

qint64 TSideFacts::Length() const
{
    return state_->length;
}

void TSideFacts::Wait(const std::function<void(qint64)>& advanced) const
{
    qint64 told = state_->summed.load();
    std::unique_lock guard(state_->lock);
    for (;;) {
        const bool ended = state_->changed.wait_for(guard, std::chrono::milliseconds(20), [&] { return state_->sumsEnded; });
        const qint64 now = state_->summed.load();
        if (advanced && now > told) {
            guard.unlock();
            advanced(now - told);
            guard.lock();
        }
        told = now;
        if (ended)
            return;
    }
}
