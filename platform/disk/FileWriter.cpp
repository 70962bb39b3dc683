#include "platform/disk/FileWriter.h"

#include "platform/disk/ContentWrite.h"
#include "platform/disk/DirectWrite.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FileIdentity.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/JournalRecovery.h"
#include "platform/disk/Progress.h"
#include "platform/disk/RewriteLock.h"
#include "platform/disk/RollbackJournal.h"
#include "platform/disk/SpaceReservation.h"
#include "platform/disk/TemporaryFile.h"
#include "platform/disk/TemporaryNote.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Refuse(const QString& fileName, int reason)
{
    throw TDiskError(TDiskOperation::Create, fileName, reason);
}

// The name stands for another file than the one the save began with: nothing
// is touched.
[[noreturn]] void Swapped(const QString& fileName)
{
    throw TDiskError(TDiskOperation::Create, TDiskFailure::Swapped, fileName, 0);
}

// Just before new content takes the file's place: the user may still stop
// the save here, and not after.
void Commit()
{
    if (!WorkBeginCommit())
        throw TDiskCancelled();
}

[[noreturn]] void WriteFailed(const QString& fileName)
{
    throw TDiskError(TDiskOperation::Write, fileName, errno);
}

// The new content has the name, but the folder's entries could not be
// flushed: a power cut could still take the name back.
void FlushFolder(const QString& fileName, int folder)
{
    if (FsyncFolder(folder) != 0)
        throw TDiskError(TDiskOperation::Write, TDiskFailure::FolderFlush, fileName, errno);
}

// What a failed write of the parts is: the reading of a part that could no
// longer be read, or the writing.
[[noreturn]] void PartsFailed(const QString& fileName, std::span<const TByteSpan> parts)
{
    if (PartsSpoiled(parts))
        throw TDiskError(TDiskOperation::Read, fileName, EIO);
    WriteFailed(fileName);
}

// A named temporary file, removed unless it was given the user's name, and
// noted for a start after a kill meanwhile. A removal that fails leaves the
// file to the next save into the folder.
struct TRemoveUnlessKept {
    int folder;
    QByteArray name;
    TTemporaryNote note;
    void Named(const QByteArray& temporary)
    {
        name = temporary;
        note.Note(folder, name);
    }
    ~TRemoveUnlessKept()
    {
        if (!name.isEmpty())
            ::unlinkat(folder, name.constData(), 0);
    }
};

// Gives the complete, flushed unnamed file `fd` the name `name` in the folder;
// a name taken meanwhile (EEXIST) is refused.
void NameUnnamedFile(const QString& fileName, int fd, int folder, const QByteArray& name)
{
    switch (NameUnnamed(fd, folder, name)) {
    case TNaming::Named:
        return;
    case TNaming::Refused:
        Refuse(fileName, errno);
    case TNaming::NotFlushed:
        WriteFailed(fileName);
    }
}

// The old file must still be the one whose identity the new one was given.
void CheckStillTheOldFile(const QString& fileName, const TFileTarget& target, const TIdentity& old)
{
    struct stat now {};
    if (::fstatat(target.folder.get(), target.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0
        || now.st_dev != old.st.st_dev || now.st_ino != old.st.st_ino)
        Swapped(fileName);
}

enum class TOutcome { Written, NeedsInPlace };

// The road beside: a temporary file that takes the name once complete. With
// `old` (the file being replaced) it first takes on the old file's identity
// and gives up, writing nothing, where it cannot.
TOutcome WriteBeside(const QString& fileName, const TFileTarget& target, const TIdentity* old,
                     std::span<const TByteSpan> parts)
{
    const int folder = target.folder.get();
    QByteArray tempName;
    TFd fd(CreateTemporary(folder, old ? 0600 : 0666, tempName));
    if (fd.get() < 0) {
        if (old)
            return TOutcome::NeedsInPlace; // a folder the user may not write to
        Refuse(fileName, errno);
    }
    // While it lives, no later save or start takes it for a dead one's (it is
    // locked before it is noted); a file system without locks only loses that.
    (void)::flock(fd.get(), LOCK_EX);
    TRemoveUnlessKept temp {folder, {}, {}};
    if (!tempName.isEmpty())
        temp.Named(tempName);

    if (old && !GiveIdentity(fd.get(), *old))
        return TOutcome::NeedsInPlace;
    if (!ReserveSpace(fd.get(), parts, 0))
        Refuse(fileName, errno);
    WorkPhase(TWorkPhase::Writing, TotalSize(parts));
    if (!WriteParts(fd.get(), parts))
        PartsFailed(fileName, parts);
    if (old && !KeptIdentity(fd.get(), *old))
        return TOutcome::NeedsInPlace;
    WorkPhase(TWorkPhase::Flushing, 0);
    if (::fsync(fd.get()) != 0)
        WriteFailed(fileName);

    if (tempName.isEmpty()) {
        // Complete and flushed: only now does it get a name, a temporary one
        // first, even for a new file. Should the flush with the name fail,
        // the name is taken back, and that is no name of the user's.
        const QByteArray linkName = TemporaryName();
        temp.note.Note(folder, linkName); // noted first: a kill right after naming leaves nothing unknown
        NameUnnamedFile(fileName, fd.get(), folder, linkName);
        temp.name = linkName;
    }
    if (old)
        CheckStillTheOldFile(fileName, target, *old);
    // Flushed and named: closed before the names move, so that no file
    // system keeps a replaced or renamed file alive for an open descriptor.
    if (fd.close() != 0)
        WriteFailed(fileName);
    Commit();
    if (!MoveIntoPlace(folder, temp.name, target.name, old != nullptr))
        Refuse(fileName, errno);
    temp.name.clear();
    FlushFolder(fileName, folder);
    return TOutcome::Written;
}

// The target's file opened for rewriting: pinned first and checked, then
// opened for writing through the pin. The open may wait for a program (VORN
// itself among them) that holds a lease on the file to let it go, and only a
// regular file may be waited for.
TFd OpenForRewrite(const QString& fileName, const TFileTarget& target, const struct stat& old, struct stat& st)
{
    TFd pinned(::openat(target.folder.get(), target.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (pinned.get() < 0)
        Refuse(fileName, errno);
    if (::fstat(pinned.get(), &st) != 0)
        Refuse(fileName, errno);
    if (st.st_dev != old.st_dev || st.st_ino != old.st_ino || !S_ISREG(st.st_mode))
        Swapped(fileName); // touch nothing
    TFd fd(::open(DescriptorPath(pinned.get()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        Refuse(fileName, errno);
    return fd;
}

// The blocks a rewrite in place reserved past the file's old end: given
// back on every road out of a rewrite that did not take, once the old
// content is back, and kept with the new content.
class TReservedBlocks {
public:
    TReservedBlocks(int fd, const struct stat& before, qint64 reservedEnd)
        : fd_(fd), before_(before), reservedEnd_(reservedEnd)
    {
    }
    ~TReservedBlocks()
    {
        if (!kept_)
            ReleaseBeyondEnd(fd_, before_, reservedEnd_);
    }
    TReservedBlocks(const TReservedBlocks&) = delete;
    TReservedBlocks& operator=(const TReservedBlocks&) = delete;
    void Keep() { kept_ = true; }

private:
    int fd_;
    const struct stat before_;
    qint64 reservedEnd_;
    bool kept_ = false;
};

// The road in place: the file itself is rewritten, its old content set aside
// in a rollback journal first, so that it ends old or new whatever happens.
void WriteInPlace(const QString& fileName, const TFileTarget& target, const struct stat& old,
                  std::span<const TByteSpan> parts)
{
    struct stat st {};
    TFd fd = OpenForRewrite(fileName, target, old, st);
    // Another save of this file (a VORN left by the user, another VORN) is
    // waited for, and the file looked at anew once it has ended; a journal of
    // an earlier save still there is not written over.
    const TRewriteLock rewriting(fd.get());
    if (!NoSaveLeftOf(target.folder.get(), fd.get(), st.st_ino))
        throw TDiskError(TDiskOperation::Create, fileName, SaveStillInterrupted());
    if (::fstat(fd.get(), &st) != 0)
        Refuse(fileName, errno);

    TReservedBlocks reserved(fd.get(), st, RoundUp(TotalSize(parts), DirectIoAlignment(fd.get()).offset));
    if (!ReserveSpace(fd.get(), parts, FALLOC_FL_KEEP_SIZE))
        Refuse(fileName, errno);
    WorkPhase(TWorkPhase::SettingAside, st.st_size);
    TRollbackJournal journal(fileName, target, fd.get(), TotalSize(parts));
    WorkPhase(TWorkPhase::Writing, TotalSize(parts));
    qint64 reached = 0;
    bool written = WriteParts(fd.get(), parts, &reached);
    if (written) {
        WorkPhase(TWorkPhase::Flushing, 0);
        written = ::fsync(fd.get()) == 0;
    }
    if (!written || !WorkBeginCommit()) {
        const int reason = errno;
        // Only what the rewrite reached goes back: an early cancel ends at once.
        WorkPhase(TWorkPhase::Restoring, std::min<qint64>(reached, st.st_size)); // which nothing stops
        journal.Restore(reached); // when even that fails, the next start plays it back
        if (WorkCancelled())
            throw TDiskCancelled();
        errno = reason;
        PartsFailed(fileName, parts);
    }
    if (!journal.Forget()) {
        // The journal could be made neither to go nor to end for good: a power
        // cut could bring back the old content. The old content is put back
        // now, so that what the user is told holds whatever comes.
        const int reason = errno;
        WorkPhase(TWorkPhase::Restoring, st.st_size);
        journal.Restore(st.st_size);
        errno = reason;
        WriteFailed(fileName);
    }
    reserved.Keep();
}

// Whether an existing entry may be written at all: a regular file this user
// may write to. The system's own reason first (read-only mount, immutable
// file), then: a file without write permission is read-only for everybody,
// root included.
void CheckWritable(const QString& fileName, const TFileTarget& target)
{
    const struct stat& st = target.st;
    if (S_ISDIR(st.st_mode))
        Refuse(fileName, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw TDiskError(TDiskOperation::Create, fileName, NotRegularFile());
    if (::faccessat(target.folder.get(), target.name.constData(), W_OK, 0) != 0)
        Refuse(fileName, errno);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        Refuse(fileName, EACCES);
}

// A new name: the road beside. An existing file: beside where it has one link
// and its identity can be given to a new file, else in place.
void WriteContent(const QString& fileName, std::span<const TByteSpan> parts)
{
    TFileTarget target = ResolveFileTarget(fileName);
    // Saves that died in the folder are put right first, and a temporary
    // file of theirs goes; a file given its old content back is looked at anew.
    if (RecoverBeforeSave(target.folder.get()))
        target = ResolveFileTarget(fileName);
    if (!target.exists) {
        WriteBeside(fileName, target, nullptr, parts);
        return;
    }
    CheckWritable(fileName, target);
    if (target.st.st_nlink == 1) {
        TFd pinned;
        const std::optional<TIdentity> identity = ReadIdentity(target, pinned);
        if (!identity)
            Swapped(fileName);
        if (WriteBeside(fileName, target, &*identity, parts) == TOutcome::Written)
            return;
    }
    WriteInPlace(fileName, target, target.st, parts);
}

} // namespace

void WriteFileContent(const QString& fileName, std::span<const TByteSpan> parts)
{
    // One save at a time: a save the user walked away from (its medium stopped
    // answering) may still be going on, and a later one waits for it rather
    // than interleave with it.
    static std::timed_mutex oneSave;
    std::unique_lock<std::timed_mutex> turn(oneSave, std::defer_lock);
    while (!turn.try_lock_for(std::chrono::milliseconds(100))) {
        if (WorkCancelled())
            throw TDiskCancelled();
    }
    try {
        WriteContent(fileName, parts);
    } catch (const TDiskError&) {
        if (WorkCancelled())
            throw TDiskCancelled(); // stopped by the user: what was there is there, and that is all
        throw;
    }
}
