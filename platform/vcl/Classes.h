#pragma once
// The growable in-memory byte stream, and whole-file loads and saves.

#include "platform/disk/FileWriter.h"
#include "platform/disk/LeasedMapping.h"
#include "platform/disk/MemoryBlock.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

class TMemoryStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream();
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    // Replaces the content with the whole named file, read to its end, and
    // moves the read position to the first byte. The content is the file's
    // bytes as they are now, kept whatever happens to the file afterwards,
    // held as the disk's load chose (LoadFileContent, FileLoad.h): a private
    // clone, the file mapped under a lease, a copy in a private unnamed file,
    // or a copy in memory. Only regular files are read. On failure the
    // stream is left empty and EFOpenError, EReadError, EOutOfMemory or (a
    // file larger than memory that the cache folder cannot hold either)
    // EStreamError is thrown.
    void LoadFromFile(const QString& fileName);

    // Whether the content may no longer be the bytes loaded: the file was
    // changed while its pages could not be kept, or a page could not be read.
    bool Changed() const noexcept { return mapped_ && mapped_->Spoiled(); }

    // Writes the whole content to the named file (see SaveStreamsToFile).
    void SaveToFile(const QString& fileName) const;

    qint64 Size() const noexcept { return size_; }
    qint64 Position() const noexcept { return position_; }
    void SetPosition(qint64 position) noexcept;
    // The content in memory (a clone is mapped on first use; nullptr if it cannot be).
    const char* Memory() const noexcept;
    // The content as the file writer takes it: in memory, mapped, or in the clone.
    TByteSpan Content() const noexcept
    {
        return {clone_ >= 0 ? nullptr : Memory(), size_, clone_, mapped_.get()};
    }

    // The file a clone was taken from, under its read lease (TLeasedSource):
    // where the clone's pages are not in memory, the file's may be, and they
    // are the same bytes while the lease stands. Handed over once, to the
    // one reader that reads the whole content (the sums) and lets it go when
    // done, so that a stream held long holds no lease; nullptr where there
    // is none, or once handed over. The content itself is unchanged.
    std::unique_ptr<TLeasedSource> TakeLeasedSource() const;

    // Copies up to count bytes from the read position; returns how many were copied.
    qint64 Read(void* buffer, qint64 count) noexcept;
    // Writes count bytes at the position, growing the stream; throws EOutOfMemory.
    qint64 Write(const void* buffer, qint64 count);
    void Clear() noexcept;

private:
    void Reserve(qint64 capacity);
    void Detach();

    TMemoryBlock memory_;             // the content in memory, when it is there
    qint64 size_ = 0;
    qint64 position_ = 0;
    int clone_ = -1;                  // the content's private clone, when it has one
    mutable char* cloneView_ = nullptr;
    std::unique_ptr<TLeasedMapping> mapped_; // the file itself, when it is mapped
    mutable std::mutex sourceLock_;
    mutable std::unique_ptr<TLeasedSource> source_; // beside a clone, until taken
};

// Called, on a thread of VORN's own, when loaded streams have Changed().
void SetStreamChangedHandler(std::function<void()> handler);

// Writes the streams' contents one after the other, whole, as the named file.
// The file is created, or replaced without a question if it exists, and stays
// the same file (see FileWriter.h); a failure leaves what was there.
// Throws EFCreateError when the file cannot be created (missing folder,
// read-only file, no permission, no space, not a regular file) and
// EWriteError when writing fails after it was begun.
void SaveStreamsToFile(const QString& fileName, std::initializer_list<const TMemoryStream*> streams);
