#include "platform/disk/LeasedMapping.h"

#include "platform/disk/DirectWrite.h"
#include "platform/disk/FileSystemKind.h"
#include "platform/disk/RetryOnInterrupt.h"
#include "platform/disk/UniqueFd.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

// What a private copy of the pages must leave free.
constexpr qint64 memoryMargin = qint64(64) << 20;

// ---- What the signal handlers see --------------------------------------------

// The pages of each mapping, for the SIGBUS guard. Written under the
// breaker's lock, read by the handler without one.
struct TGuardedRange {
    std::atomic<quintptr> begin {0};
    std::atomic<quintptr> end {0};
    std::atomic<std::atomic<bool>*> spoiled {nullptr};
};
constexpr int guardedSlots = 64;
TGuardedRange guarded[guardedSlots];

std::atomic<int> wakeFd {-1};    // the breaker's pipe, write end
std::atomic<quintptr> pageSize {static_cast<quintptr>(PageSize())};
struct sigaction previousBusAction {};

void WakeBreaker() noexcept
{
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd.load(), &byte, 1); // a full pipe has woken it already
    errno = saved;
}

void OnLeaseSignal(int, siginfo_t*, void*)
{
    WakeBreaker();
}

// A page of a mapping that cannot be read (I/O error) reads as zeros and
// spoils its mapping; any other bus error ends VORN as it would have.
void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<quintptr>(info->si_addr);
    for (TGuardedRange& range : guarded) {
        if (address < range.begin.load() || address >= range.end.load())
            continue;
        void* page = reinterpret_cast<void*>(address & ~(pageSize.load() - 1));
        if (::mmap(page, pageSize.load(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            == MAP_FAILED)
            break;
        if (std::atomic<bool>* spoiled = range.spoiled.load())
            spoiled->store(true);
        WakeBreaker();
        return;
    }
    if ((previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_sigaction) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (!(previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_handler != SIG_DFL
        && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL); // the access runs again and ends VORN
}

// ---- Helpers -----------------------------------------------------------------

QByteArray ReadSmallFile(const char* path)
{
    TFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    QByteArray content;
    if (fd.get() < 0)
        return content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n <= 0 || content.size() > (1 << 20))
            return content;
        content.append(buffer, n);
    }
}

// The number after `key` at the start of a line of `text`; -1 where there is none.
qint64 Field(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const qint64 value = line.mid(key.size()).trimmed().split(' ').front().toLongLong(&ok);
        return ok ? value : -1;
    }
    return -1;
}

// Whether the lease on `fd` is still there, breaking or not: while it is, the
// program that wants to write the file waits.
bool StillLeased(int fd)
{
    const QByteArray info = ReadSmallFile(QByteArray("/proc/self/fdinfo/" + QByteArray::number(fd)).constData());
    return info.contains(" LEASE ");
}

// Puts a copy of the pages in private memory at the same address. Writing to
// the pages of a private mapping would copy them too, but such copies are
// still the file's: cutting the file throws them away. False where there is
// no memory for the copy, or a page cannot be read.
bool MakePrivate(char* data, qint64 size, const std::atomic<bool>& spoiled)
{
    void* copy = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return false;
    std::memcpy(copy, data, static_cast<size_t>(size)); // a reader of the pages meanwhile reads the same bytes
    if (::mremap(copy, static_cast<size_t>(size), static_cast<size_t>(size), MREMAP_MAYMOVE | MREMAP_FIXED, data)
        == MAP_FAILED) {
        ::munmap(copy, static_cast<size_t>(size));
        return false;
    }
    return !spoiled.load();
}

} // namespace

// ---- The breaker -------------------------------------------------------------

// Answers broken leases on a thread of its own: the program whose open waits
// on a lease may be VORN itself, rewriting a file it has mapped.
class TLeaseBreaker {
public:
    static TLeaseBreaker& Get()
    {
        static TLeaseBreaker* breaker = new TLeaseBreaker; // lives, with its thread, as long as VORN
        return *breaker;
    }

    std::mutex mutex;
    std::vector<TLeasedMapping*> mappings;
    // The leased sources, under a lock of their own: letting one go is never
    // held up by a mapping's pages being copied.
    std::mutex sourcesMutex;
    std::vector<TLeasedSource*> sources;
    std::function<void()> handler;
    const int signal = SIGRTMIN + 4;
    bool ready = false;

private:
    TLeaseBreaker()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        wakeFd = ends[1];
        const int readEnd = ends[0];

        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        action.sa_sigaction = OnLeaseSignal;
        // SIGIO too: the kernel sends it instead when the queue of the chosen signal is full.
        if (::sigaction(signal, &action, nullptr) != 0 || ::sigaction(SIGIO, &action, nullptr) != 0)
            return;
        action.sa_sigaction = OnBusError;
        if (::sigaction(SIGBUS, &action, &previousBusAction) != 0)
            return;
        std::thread([this, readEnd] { Run(readEnd); }).detach();
        ready = true;
    }

    void Run(int readEnd)
    {
        for (;;) {
            char bytes[64];
            const ssize_t n = RetryOnInterrupt([&] { return ::read(readEnd, bytes, sizeof bytes); });
            if (n <= 0)
                return;
            {
                std::lock_guard lock(sourcesMutex);
                for (TLeasedSource* source : sources)
                    source->AnswerBreak();
            }
            std::lock_guard lock(mutex);
            bool spoiled = false;
            for (TLeasedMapping* mapping : mappings)
                spoiled = mapping->AnswerBreak() || spoiled;
            if (spoiled && handler)
                handler();
        }
    }
};

namespace {

// A descriptor of its own on the open file `fd`, holding a read lease whose
// break `signal` tells the whole process; -1 where none can be had (the file
// is open for writing somewhere, or the user may not lease it). Called with
// the breaker's lock for its holder held, so a break waits for the holder.
int LeasedDescriptor(int fd, int signal)
{
    TFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (own.get() < 0 || ::fcntl(own.get(), F_SETSIG, signal) != 0 || ::fcntl(own.get(), F_SETLEASE, F_RDLCK) != 0)
        return -1;
    // The lease tells the thread that took it; that thread may end before
    // the file is let go, so the whole process is told instead.
    const struct f_owner_ex process {F_OWNER_PID, ::getpid()};
    if (::fcntl(own.get(), F_SETOWN_EX, &process) != 0) {
        ::fcntl(own.get(), F_SETLEASE, F_UNLCK);
        return -1;
    }
    return own.release();
}

} // namespace

std::unique_ptr<TLeasedMapping> TLeasedMapping::Map(int fd)
{
    if (!LeasesSeeEveryWriter(fd))
        return nullptr;
    TLeaseBreaker& breaker = TLeaseBreaker::Get();
    if (!breaker.ready)
        return nullptr;
    // A break is answered only once the mapping is known: the breaker waits.
    std::lock_guard lock(breaker.mutex);
    TFd own(LeasedDescriptor(fd, breaker.signal));
    if (own.get() < 0)
        return nullptr;
    const auto unlease = [&] { ::fcntl(own.get(), F_SETLEASE, F_UNLCK); };
    // Under the lease the file no longer changes: its length now is the side's.
    struct stat st {};
    if (::fstat(own.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0
        || static_cast<quint64>(st.st_size) > static_cast<quint64>(PTRDIFF_MAX)) {
        unlease();
        return nullptr;
    }
    const auto slot = std::find_if(std::begin(guarded), std::end(guarded), [](const TGuardedRange& r) { return r.end.load() == 0; });
    if (slot == std::end(guarded)) {
        unlease();
        return nullptr;
    }
    void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, own.get(), 0);
    if (data == MAP_FAILED) {
        unlease();
        return nullptr;
    }
    std::unique_ptr<TLeasedMapping> mapping(new TLeasedMapping(own.release(), static_cast<char*>(data), st.st_size));
    mapping->slot_ = static_cast<int>(slot - std::begin(guarded));
    slot->spoiled = &mapping->spoiled_;
    slot->begin = reinterpret_cast<quintptr>(data);
    slot->end = reinterpret_cast<quintptr>(data) + static_cast<quintptr>(st.st_size);
    breaker.mappings.push_back(mapping.get());
    return mapping;
}

TLeasedMapping::~TLeasedMapping()
{
    TLeaseBreaker& breaker = TLeaseBreaker::Get();
    std::lock_guard lock(breaker.mutex);
    std::erase(breaker.mappings, this);
    TGuardedRange& slot = guarded[slot_];
    slot.end = 0;
    slot.begin = 0;
    slot.spoiled = nullptr;
    ::munmap(data_, static_cast<size_t>(size_));
    if (fd_ >= 0) {
        ::fcntl(fd_, F_SETLEASE, F_UNLCK); // the mapping no longer holds the file open
        ::close(fd_);
    }
}

bool TLeasedMapping::AnswerBreak()
{
    if (fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_RDLCK) {
        // Another program waits to write the file: the pages become VORN's
        // own before it may, or the mapping is spoiled.
        bool kept = FitsInMemory(size_) && MakePrivate(data_, size_, spoiled_);
        {
            // Transfers begun before the copy took the pages' place may still read them.
            std::unique_lock lock(transfers_);
            const quint64 begun = begun_;
            transferEnded_.wait(lock, [&] { return ended_ >= begun; });
        }
        kept = kept && StillLeased(fd_); // the writer waited throughout
        // Spoiled before the writer is let go: once it has written, anyone
        // who asks (Spoiled(), without the breaker's lock) is told.
        if (!kept)
            spoiled_ = true;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
        fd_ = -1;
    }
    if (spoiled_ && !told_) {
        told_ = true;
        return true;
    }
    return false;
}

bool TLeasedMapping::Intact()
{
    TLeaseBreaker& breaker = TLeaseBreaker::Get();
    std::lock_guard lock(breaker.mutex);
    if (AnswerBreak() && breaker.handler)
        breaker.handler();
    return !spoiled_;
}

std::unique_ptr<TLeasedSource> TLeasedSource::Take(int fd)
{
    if (!LeasesSeeEveryWriter(fd))
        return nullptr;
    TLeaseBreaker& breaker = TLeaseBreaker::Get();
    if (!breaker.ready)
        return nullptr;
    // A break is answered only once the source is known: the breaker waits.
    std::lock_guard lock(breaker.sourcesMutex);
    breaker.sources.reserve(breaker.sources.size() + 1);
    TFd own(LeasedDescriptor(fd, breaker.signal));
    if (own.get() < 0)
        return nullptr;
    std::unique_ptr<TLeasedSource> source(new TLeasedSource(own.release()));
    breaker.sources.push_back(source.get());
    return source;
}

TLeasedSource::~TLeasedSource()
{
    TLeaseBreaker& breaker = TLeaseBreaker::Get();
    {
        std::lock_guard lock(breaker.sourcesMutex);
        std::erase(breaker.sources, this);
    }
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
}

void TLeasedSource::AnswerBreak() noexcept
{
    if (broken_.load() || ::fcntl(fd_, F_GETLEASE) == F_RDLCK)
        return;
    broken_ = true;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK); // the other program goes on now; the file stays open, unread
}

bool TLeasedSource::Unbroken() noexcept
{
    if (broken_.load())
        return false;
    if (::fcntl(fd_, F_GETLEASE) == F_RDLCK)
        return true;
    AnswerBreak();
    return false;
}

void SetMappingSpoiledHandler(std::function<void()> handler)
{
    TLeaseBreaker& breaker = TLeaseBreaker::Get();
    std::lock_guard lock(breaker.mutex);
    breaker.handler = std::move(handler);
}

bool FitsInMemory(qint64 size)
{
    return size <= std::min(AvailableMemory(), AddressSpaceRoom()) - memoryMargin;
}

qint64 AddressSpaceRoom()
{
    qint64 room = LLONG_MAX;
    // What the address-space limit (ulimit -v) leaves beside what is mapped.
    rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const qint64 used = Field(ReadSmallFile("/proc/self/status"), "VmSize:");
        if (used >= 0)
            room = static_cast<qint64>(limit.rlim_cur) - used * 1024;
    }
    // A 32-bit process has 4 GiB of addresses at most (3 GiB under many
    // kernels) and a block takes one run of them: the longest run still
    // free between its mappings, and above the last one.
    if constexpr (sizeof(void*) < 8) {
        quint64 end = 0, longest = 0;
        for (const QByteArray& line : ReadSmallFile("/proc/self/maps").split('\n')) {
            const qsizetype dash = line.indexOf('-'), space = line.indexOf(' ');
            if (dash <= 0 || space <= dash)
                continue;
            bool ok = false, ok2 = false;
            const quint64 start = line.left(dash).toULongLong(&ok, 16);
            const quint64 stop = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (!ok || !ok2 || stop < start)
                continue;
            if (start > end)
                longest = std::max(longest, start - end);
            end = std::max(end, stop);
        }
        longest = std::max(longest, (quint64(1) << 32) - std::min(end, quint64(1) << 32));
        room = std::min(room, static_cast<qint64>(longest));
    }
    // No block may be larger than a pointer difference can measure (2 GiB
    // on a 32-bit system): malloc refuses it whatever room there is.
    if constexpr (PTRDIFF_MAX < LLONG_MAX) {
        room = std::min<qint64>(room, PTRDIFF_MAX);
    }
    return room;
}

qint64 AvailableMemory()
{
    qint64 room = Field(ReadSmallFile("/proc/meminfo"), "MemAvailable:");
    room = room < 0 ? LLONG_MAX : room * 1024;
    // Within the memory cgroup: what its limit leaves beside the private
    // memory already in it (the page cache gives way).
    for (const QByteArray& line : ReadSmallFile("/proc/self/cgroup").split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QByteArray path = fields.mid(2).join(':');
        if (fields[1].split(',').contains("memory")) { // version 1
            const QByteArray stat = ReadSmallFile(QByteArray("/sys/fs/cgroup/memory" + path + "/memory.stat").constData());
            const qint64 limit = Field(stat, "hierarchical_memory_limit ");
            const qint64 used = Field(stat, "total_rss ");
            if (limit > 0 && used >= 0)
                room = std::min(room, limit - used);
        } else if (fields[0] == "0" && fields[1].isEmpty()) { // version 2: every level up to the root
            for (QByteArray level = path; !level.isEmpty(); level.truncate(std::max<qsizetype>(level.lastIndexOf('/'), 0))) {
                const QByteArray dir = "/sys/fs/cgroup" + level;
                bool limited = false;
                const qint64 limit = ReadSmallFile(QByteArray(dir + "/memory.max").constData()).trimmed().toLongLong(&limited);
                const qint64 used = Field(ReadSmallFile(QByteArray(dir + "/memory.stat").constData()), "anon ");
                if (limited && used >= 0)
                    room = std::min(room, limit - used);
                if (level == "/")
                    break;
            }
        }
    }
    return room;
}
