#include "platform/vcl/Classes.h"

#include "platform/disk/FileClone.h"
#include "platform/disk/FileLoad.h"
#include "platform/disk/FileSpool.h"
#include "platform/disk/LeasedMapping.h"
#include "platform/disk/FileWriter.h"
#include "platform/disk/Progress.h"
#include "platform/disk/UniqueFd.h"
#include "platform/vcl/DiskFailures.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Large buffers come straight from the kernel. They are not advised for huge
// pages: on the virtual machines measured, a load into memory so advised took
// 5 to 8 times as long (the kernel compacts memory to find each huge page).
constexpr qint64 mapThreshold = qint64(1) << 21;

char* Allocate(qint64 bytes)
{
    if (bytes <= 0)
        return nullptr;
    if (static_cast<quint64>(bytes) > static_cast<quint64>(PTRDIFF_MAX))
        throw EOutOfMemory();
    if (bytes >= mapThreshold) {
        void* p = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw EOutOfMemory();
        return static_cast<char*>(p);
    }
    void* p = std::malloc(static_cast<size_t>(bytes));
    if (!p)
        throw EOutOfMemory();
    return static_cast<char*>(p);
}

void Release(char* data, qint64 bytes) noexcept
{
    if (!data)
        return;
    if (bytes >= mapThreshold)
        ::munmap(data, static_cast<size_t>(bytes));
    else
        std::free(data);
}

} // namespace

TMemoryStream::~TMemoryStream()
{
    Clear();
}

void TMemoryStream::Clear() noexcept
{
    if (cloneView_)
        ::munmap(cloneView_, static_cast<size_t>(size_));
    cloneView_ = nullptr;
    mapped_.reset();
    if (clone_ >= 0)
        ::close(clone_);
    clone_ = -1;
    Release(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = position_ = 0;
}

void TMemoryStream::SetPosition(qint64 position) noexcept
{
    position_ = std::clamp<qint64>(position, 0, size_);
}

void TMemoryStream::Reserve(qint64 capacity)
{
    if (capacity <= capacity_)
        return;
    char* fresh = Allocate(capacity);
    if (size_ > 0)
        std::memcpy(fresh, data_, static_cast<size_t>(size_));
    Release(data_, capacity_);
    data_ = fresh;
    capacity_ = capacity;
}

const char* TMemoryStream::Memory() const noexcept
{
    if (mapped_)
        return mapped_->Data();
    if (clone_ < 0)
        return data_;
    // A clone larger than the address space (beyond 2 GiB on a 32-bit
    // system) is not mapped at all rather than mapped in part.
    if (!cloneView_ && size_ > 0 && static_cast<quint64>(size_) <= static_cast<quint64>(PTRDIFF_MAX)) {
        void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, clone_, 0);
        cloneView_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    return cloneView_;
}

// A clone or a mapped file becomes memory before the stream is written to.
void TMemoryStream::Detach()
{
    if (clone_ < 0 && !mapped_)
        return;
    const char* view = Memory();
    if (!view && size_ > 0)
        throw EOutOfMemory();
    char* copy = Allocate(size_);
    if (size_ > 0)
        std::memcpy(copy, view, static_cast<size_t>(size_));
    const qint64 size = size_, position = position_;
    Clear();
    data_ = copy;
    size_ = capacity_ = size;
    position_ = position;
}

qint64 TMemoryStream::Read(void* buffer, qint64 count) noexcept
{
    const qint64 n = std::clamp<qint64>(size_ - position_, 0, std::max<qint64>(count, 0));
    const char* data = n > 0 ? Memory() : nullptr;
    if (!data)
        return 0;
    if (n > 0)
        std::memcpy(buffer, data + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

qint64 TMemoryStream::Write(const void* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    if (count > INT64_MAX - position_)
        throw EOutOfMemory();
    Detach();
    const qint64 end = position_ + count;
    if (end > capacity_)
        Reserve(std::max(end, capacity_ + capacity_ / 2));
    std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    size_ = std::max(size_, end);
    return count;
}

void TMemoryStream::LoadFromFile(const QString& fileName)
{
    Clear();
    OnDisk([&] { Load(fileName); });
    position_ = 0;
}

void TMemoryStream::Load(const QString& fileName)
{
    struct stat st {};
    const TFd file = OpenForLoad(fileName, st);
    WorkPhase(TWorkPhase::Reading, st.st_size);

    if (const int clone = CloneFile(file.get()); clone >= 0) {
        struct stat cloned {};
        if (::fstat(clone, &cloned) == 0) {
            clone_ = clone;
            size_ = cloned.st_size;
            return;
        }
        ::close(clone);
    }
    // Small files are copied: it costs no more than mapping them, and holds no lease.
    if (st.st_size >= mapThreshold) {
        if (std::unique_ptr<TLeasedMapping> mapped = TLeasedMapping::Map(file.get())) {
            size_ = mapped->Size();
            mapped_ = std::move(mapped);
            return;
        }
    }

    // More than memory can hold: the bytes go to a private file on a local
    // disk, held like a clone.
    if (!FitsInMemory(st.st_size)) {
        qint64 spooled = 0;
        clone_ = SpoolFile(fileName, file.get(), st.st_size, spooled);
        size_ = spooled;
        return;
    }

    // The file is read to its end, not to the length it reports: files under
    // /proc report none, and a file may grow or shrink while it is read.
    try {
        Reserve(st.st_size);
        for (;;) {
            if (size_ == capacity_) {
                char probe; // full: one more byte tells whether the file goes on
                if (ReadPiece(fileName, file.get(), &probe, 1) == 0)
                    break;
                Reserve(std::max<qint64>(capacity_ * 2, 64 * 1024));
                data_[size_++] = probe;
                continue;
            }
            const qint64 n = ReadPiece(fileName, file.get(), data_ + size_, capacity_ - size_);
            if (n == 0)
                break;
            size_ += n;
        }
    } catch (...) {
        Clear();
        throw;
    }
}

void SetStreamChangedHandler(std::function<void()> handler)
{
    SetMappingSpoiledHandler(std::move(handler));
}

void TMemoryStream::SaveToFile(const QString& fileName) const
{
    SaveStreamsToFile(fileName, {this});
}

void SaveStreamsToFile(const QString& fileName, std::initializer_list<const TMemoryStream*> streams)
{
    std::vector<TByteSpan> parts;
    for (const TMemoryStream* stream : streams)
        parts.push_back(stream->Content());
    OnDisk([&] { WriteFileContent(fileName, parts); });
}
