/*
 * Holds a stream's bytes in one of three places that LoadFromFile fills: a leased mapping of the
 * file, a clone descriptor mapped only when Memory() is first called, or a memory block. Reads go
 * through Memory() whichever place holds the bytes. The first Write calls Detach, which copies a
 * clone or a mapping into a memory block, so writes never reach the file. Saves hand each stream's
 * Content span to the file writer.
 */
#include "platform/vcl/Classes.h"

#include "platform/disk/FileLoad.h"
#include "platform/disk/FileWriter.h"
#include "platform/vcl/DiskFailures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

TMemoryStream::~TMemoryStream()
{
    Clear();
}

void TMemoryStream::Clear() noexcept
{
    // The view was mapped with size_ bytes, so it is unmapped before size_ is reset below.
    if (cloneView_)
        ::munmap(cloneView_, static_cast<size_t>(size_));
    cloneView_ = nullptr;
    {
        // source_ is also set in LoadFromFile and handed over in TakeLeasedSource under this same
        // lock.
        const std::lock_guard lock(sourceLock_);
        source_.reset();
    }
    mapped_.reset();
    if (clone_ >= 0)
        ::close(clone_);
    clone_ = -1;
    memory_ = TMemoryBlock();
    size_ = position_ = 0;
}

void TMemoryStream::SetPosition(qint64 position) noexcept
{
    // Example: -5 becomes 0, and 200 on a 100-byte stream becomes 100, so Read and Write always
    // start inside the content or at its end.
    position_ = std::clamp<qint64>(position, 0, size_);
}

void TMemoryStream::Reserve(qint64 capacity)
{
    try {
        memory_.Grow(capacity, size_);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

const char* TMemoryStream::Memory() const noexcept
{
    if (mapped_)
        return mapped_->Data();
    if (clone_ < 0)
        return memory_.Data();
    // A clone larger than the address space (beyond 2 GiB on a 32-bit
    // system) is not mapped at all rather than mapped in part.
    if (!cloneView_ && size_ > 0 && static_cast<quint64>(size_) <= static_cast<quint64>(PTRDIFF_MAX)) {
        void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, clone_, 0);
        // A failed mmap leaves cloneView_ null, so callers get nullptr and the next call tries
        // again.
        cloneView_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    return cloneView_;
}

std::unique_ptr<TLeasedSource> TMemoryStream::TakeLeasedSource() const
{
    const std::lock_guard lock(sourceLock_);
    // Moving out leaves source_ null, so every later call returns nullptr.
    return std::move(source_);
}

// A clone or a mapped file becomes memory before the stream is written to.
void TMemoryStream::Detach()
{
    if (clone_ < 0 && !mapped_)
        return;
    const char* view = Memory();
    // An empty content has no view either, so only a nonempty clone that cannot be mapped fails
    // here.
    if (!view && size_ > 0)
        throw EOutOfMemory();
    TMemoryBlock copy;
    try {
        copy = TMemoryBlock(size_);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    if (size_ > 0)
        std::memcpy(copy.Data(), view, static_cast<size_t>(size_));
    // Clear zeroes size and position and drops the clone and the mapping, so both values are saved
    // first and restored over the new block.
    const qint64 size = size_, position = position_;
    Clear();
    memory_ = std::move(copy);
    size_ = size;
    position_ = position;
}

qint64 TMemoryStream::Read(void* buffer, qint64 count) noexcept
{
    // Example: size 100, position 90 and count 50 give n = 10; a negative count, or a position at
    // the end, gives 0.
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
    // Checks position_ + count for qint64 overflow before the sum is computed.
    if (count > INT64_MAX - position_)
        throw EOutOfMemory();
    Detach();
    const qint64 end = position_ + count;
    if (end > memory_.Capacity())
        Reserve(std::max(end, memory_.Capacity() + memory_.Capacity() / 2));
    std::memcpy(memory_.Data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    size_ = std::max(size_, end);
    return count;
}

void TMemoryStream::LoadFromFile(const QString& fileName)
{
    // Emptied first, so a load that throws leaves the stream empty.
    Clear();
    TLoadedContent loaded;
    try {
        loaded = OnDisk([&] { return LoadFileContent(fileName); });
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    size_ = loaded.size;
    // From here the stream owns the descriptor, which Clear closes.
    clone_ = loaded.file.release();
    {
        const std::lock_guard lock(sourceLock_);
        source_ = std::move(loaded.source);
    }
    mapped_ = std::move(loaded.mapping);
    memory_ = std::move(loaded.memory);
    position_ = 0;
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
