#include "platform/disk/MemoryBlock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace {

// Large blocks come straight from the kernel. They are not advised for huge
// pages: on the virtual machines measured, a load into memory so advised took
// 5 to 8 times as long (the kernel compacts memory to find each huge page).
constexpr qint64 mapThreshold = qint64(1) << 21;

} // namespace

TMemoryBlock::TMemoryBlock(qint64 capacity)
{
    if (capacity <= 0)
        return;
    if (static_cast<quint64>(capacity) > static_cast<quint64>(PTRDIFF_MAX))
        throw std::bad_alloc();
    if (capacity >= mapThreshold) {
        void* p = ::mmap(nullptr, static_cast<size_t>(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
    } else {
        data_ = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
        if (!data_)
            throw std::bad_alloc();
    }
    capacity_ = capacity;
}

TMemoryBlock& TMemoryBlock::operator=(TMemoryBlock&& other) noexcept
{
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void TMemoryBlock::Grow(qint64 capacity, qint64 keep)
{
    if (capacity <= capacity_)
        return;
    TMemoryBlock fresh(capacity);
    if (keep > 0)
        std::memcpy(fresh.data_, data_, static_cast<size_t>(keep));
    *this = std::move(fresh);
}

void TMemoryBlock::Release() noexcept
{
    if (!data_)
        return;
    if (capacity_ >= mapThreshold)
        ::munmap(data_, static_cast<size_t>(capacity_));
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}
