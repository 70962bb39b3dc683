#include "platform/disk/RollbackJournal.h"

#include "platform/disk/DiskError.h"
#include "platform/disk/FileCopy.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/FileSystemIdentity.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/JournalFormat.h"
#include "platform/disk/JournalKey.h"
#include "platform/disk/JournalProof.h"
#include "platform/disk/Progress.h"
#include "platform/disk/StateFolder.h"
#include "platform/disk/TemporaryFile.h"
#include "platform/disk/TemporaryNote.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes a small file whole and flushes it; false with errno set.
bool WriteFlushed(int folder, const QByteArray& name, const QByteArray& text)
{
    TFd fd(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    if (!PwriteAll(fd.get(), text.constData(), text.size(), 0) || ::fsync(fd.get()) != 0) {
        // A record left over points at no journal: the next start drops it.
        const int reason = errno;
        ::unlinkat(folder, name.constData(), 0);
        errno = reason;
        return false;
    }
    return true;
}

// The header of the journal for `file`, before its content is known.
TJournalHeader HeaderFor(const QString& fileName, int file, const struct stat& st, qint64 newLength)
{
    TJournalHeader header;
    header.fileSystem = IdentifyFileSystem(file);
    header.inode = st.st_ino;
    header.generation = InodeGeneration(file);
    header.oldLength = st.st_size;
    header.newLength = newLength;
    header.pathInFileSystem = PathInFileSystem(file);
    header.path = DescriptorPath(file);
    header.fileName = fileName;
    if (header.pathInFileSystem.isEmpty()) // no mount table to read: the path of today, as VORN 1 kept it
        header.pathInFileSystem = header.path;
    header.salt.resize(journalSaltSize);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(header.salt.data()),
                                         reinterpret_cast<quint32*>(header.salt.data() + journalSaltSize));
    return header;
}

// Where a journal is made: its folder open, and the temporary name it has
// while it is written (empty: unnamed).
struct TJournalPlace {
    int folder = -1;
    bool beside = true;
    QByteArray temporary;
    TTemporaryNote note;
    ~TJournalPlace()
    {
        // Only a journal never complete keeps it; one whose removal fails goes
        // at the next start (its note) or the next save into the folder.
        if (!temporary.isEmpty())
            ::unlinkat(folder, temporary.constData(), 0);
    }
};

} // namespace

TRollbackJournal::TRollbackJournal(const QString& fileName, const TFileTarget& target, int file, qint64 newLength)
    : file_(file)
{
    struct stat st {};
    if (::fstat(file, &st) != 0)
        throw TDiskError(TDiskOperation::Create, fileName, errno);
    oldLength_ = st.st_size;
    try {
        Create(fileName, target, st, newLength);
    } catch (...) {
        // Whatever failed takes back the names given so far. Nothing of the
        // file has changed, so there is nothing a leftover could put right.
        if (!recordPath_.isEmpty())
            ::unlink(recordPath_.constData());
        if (!journalPath_.isEmpty())
            ::unlink(journalPath_.constData());
        throw;
    }
}

void TRollbackJournal::Create(const QString& fileName, const TFileTarget& target, const struct stat& st,
                              qint64 newLength)
{
    const auto refuse = [&](int reason) {
        if (reason == ECANCELED && WorkCancelled())
            return std::make_exception_ptr(TDiskCancelled());
        return std::make_exception_ptr(TDiskError(TDiskOperation::Create, fileName, reason));
    };
    TJournalHeader header = HeaderFor(fileName, file_, st, newLength);
    if (!header.path.startsWith('/') || !header.pathInFileSystem.startsWith('/')
        || FormatJournalHeader(header, QByteArray(32, 'k')).isEmpty())
        std::rethrow_exception(refuse(ENAMETOOLONG));

    TFd state(OpenStateFolder());
    if (state.get() < 0)
        std::rethrow_exception(refuse(errno));
    errno = EIO;
    const QByteArray key = JournalKey(true);
    if (key.isEmpty())
        std::rethrow_exception(refuse(errno));

    // Beside the file where the user may write there, else in the state folder.
    // Unnamed while it is written where the file system allows, else under a
    // temporary name that no later save takes for a dead one's while it is held.
    TJournalPlace place;
    place.folder = target.folder.get();
    journal_.reset(CreateTemporary(place.folder, 0600, place.temporary));
    if (journal_.get() < 0) {
        place.beside = false;
        place.folder = state.get();
        journal_.reset(CreateTemporary(place.folder, 0600, place.temporary));
    }
    if (journal_.get() < 0)
        std::rethrow_exception(refuse(errno));
    // Held for the journal's life, taken before its temporary name is noted:
    // no recovery takes it for a dead save's. A lock that cannot be taken (a
    // file system without locks) only loses that.
    (void)::flock(journal_.get(), LOCK_EX);
    if (!place.temporary.isEmpty())
        place.note.Note(place.folder, place.temporary);

    // The old content, then what proves it: read back from the journal, so
    // that what is checked later is what reached it.
    if (!CopyToEnd(file_, 0, journal_.get(), journalHeaderSize, oldLength_))
        std::rethrow_exception(refuse(errno));
    WorkPhase(TWorkPhase::Checking, oldLength_);
    const std::optional<QByteArray> digest = DigestOfRange(journal_.get(), journalHeaderSize, oldLength_, key, header.salt);
    if (!digest)
        std::rethrow_exception(refuse(errno));
    header.contentDigest = *digest;
    const QByteArray block = FormatJournalHeader(header, key);
    if (!PwriteAll(journal_.get(), block.constData(), block.size(), 0) || ::fsync(journal_.get()) != 0)
        std::rethrow_exception(refuse(errno));

    const QByteArray folderPath = place.beside ? target.FolderPath() : EncodedFileName(StateFolder());
    QByteArray name = place.beside ? NewJournalNameBeside(st.st_ino) : NewJournalNameInState(st.st_ino);
    if (place.beside) {
        // The record first: a crash before the journal has its name leaves a
        // record that points at nothing, which a later start removes.
        const TJournalRecord record {header.fileSystem, FolderOfPath(header.pathInFileSystem) + '/' + name,
                                     folderPath + '/' + name, header.salt};
        const QByteArray recordName = QByteArray::number(QRandomGenerator::system()->generate64(), 36) + recordSuffix;
        if (!WriteFlushed(state.get(), recordName, FormatJournalRecord(record)))
            std::rethrow_exception(refuse(errno));
        recordPath_ = EncodedFileName(StateFolder()) + '/' + recordName;
        if (::fsync(state.get()) != 0)
            std::rethrow_exception(refuse(errno));
    }
    // A random name no one could have taken ahead; should one be taken all
    // the same, the journal is not named over it.
    const bool named = place.temporary.isEmpty() ? NameUnnamed(journal_.get(), place.folder, name)
                                                 : MoveIntoPlace(place.folder, place.temporary, name, false);
    if (!named)
        std::rethrow_exception(refuse(errno));
    place.temporary.clear();
    journalPath_ = folderPath + '/' + name;
    if (FsyncFolder(place.folder) != 0)
        std::rethrow_exception(refuse(errno));
}

bool PlayBackJournal(int journal, int file, qint64 oldLength, qint64 overwritten)
{
    // A file cut below its old length lost its end too: then all goes back.
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return false;
    const qint64 back = st.st_size < oldLength ? oldLength : std::clamp(overwritten, qint64(0), oldLength);
    return CopyRange(journal, journalHeaderSize, file, 0, back) && ::ftruncate(file, oldLength) == 0
        && ::fsync(file) == 0;
}

bool TRollbackJournal::Restore(qint64 overwritten)
{
    if (!PlayBackJournal(journal_.get(), file_, oldLength_, overwritten))
        return false;
    // The old content is back and flushed: should the journal outlive this
    // (its removal lost), playing it back again changes nothing.
    const int reason = errno;
    Forget();
    errno = reason;
    return true;
}

// Marks the journal's save as ended in the journal itself: a journal whose
// removal is lost in a power cut is then recognised, never played back.
bool TRollbackJournal::End()
{
    const QByteArray block = EndedJournalBlock();
    return PwriteAll(journal_.get(), block.constData(), block.size(), 0) && ::fdatasync(journal_.get()) == 0;
}

bool TRollbackJournal::Forget()
{
    bool lasting = true;
    if (!journalPath_.isEmpty()) {
        const bool removed = ::unlink(journalPath_.constData()) == 0;
        if (!removed || FsyncFolderPath(FolderOfPath(journalPath_)) != 0)
            lasting = End();
        journalPath_.clear();
    }
    if (!recordPath_.isEmpty()) {
        // A record left over (its removal lost or refused) points at no hot
        // journal: the next start drops it. Its flush is not waited on.
        if (::unlink(recordPath_.constData()) == 0)
            (void)FsyncFolderPath(FolderOfPath(recordPath_));
        recordPath_.clear();
    }
    if (lasting)
        journal_.reset();
    return lasting;
}
