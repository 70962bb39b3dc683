#pragma once
// A block of private memory owned by one object: a load's copy of a file, and
// the memory stream's own bytes. Large blocks come straight from the kernel
// (so that their pages are given back whole), small ones from the heap.

#include <QtGlobal>

class TMemoryBlock {
public:
    TMemoryBlock() = default;
    // At least `capacity` bytes, uninitialised; throws std::bad_alloc.
    explicit TMemoryBlock(qint64 capacity);
    ~TMemoryBlock() { Release(); }
    TMemoryBlock(TMemoryBlock&& other) noexcept : data_(other.data_), capacity_(other.capacity_)
    {
        other.data_ = nullptr;
        other.capacity_ = 0;
    }
    TMemoryBlock& operator=(TMemoryBlock&& other) noexcept;
    TMemoryBlock(const TMemoryBlock&) = delete;
    TMemoryBlock& operator=(const TMemoryBlock&) = delete;

    char* Data() const noexcept { return data_; }
    qint64 Capacity() const noexcept { return capacity_; }
    // Grows the block to `capacity` bytes, keeping its first `keep` bytes;
    // throws std::bad_alloc, the block unchanged.
    void Grow(qint64 capacity, qint64 keep);

private:
    void Release() noexcept;

    char* data_ = nullptr;
    qint64 capacity_ = 0;
};
