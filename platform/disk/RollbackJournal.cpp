#include "platform/disk/RollbackJournal.h"

#include "platform/disk/DiskError.h"
#include "platform/disk/FileCopy.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/FileSystemIdentity.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/JournalFormat.h"
#include "platform/disk/StateFolder.h"
#include "platform/disk/TemporaryFile.h"

#include <QRandomGenerator>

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
        const int reason = errno;
        ::unlinkat(folder, name.constData(), 0);
        errno = reason;
        return false;
    }
    return true;
}

} // namespace

TRollbackJournal::TRollbackJournal(const QString& fileName, const TFileTarget& target, int file, qint64 newLength)
    : file_(file)
{
    struct stat st {};
    if (::fstat(file, &st) != 0)
        throw TDiskError(TDiskOperation::Create, fileName, errno);
    oldLength_ = st.st_size;

    TJournalHeader header;
    header.fileSystem = IdentifyFileSystem(file);
    header.inode = st.st_ino;
    header.generation = InodeGeneration(file);
    header.oldLength = oldLength_;
    header.newLength = newLength;
    header.pathInFileSystem = PathInFileSystem(file);
    header.path = DescriptorPath(file);
    header.fileName = fileName;
    if (header.pathInFileSystem.isEmpty()) // no mount table to read: the path of today, as VORN 1 kept it
        header.pathInFileSystem = header.path;
    const QByteArray block = FormatJournalHeader(header);
    if (block.isEmpty() || !header.path.startsWith('/') || !header.pathInFileSystem.startsWith('/'))
        throw TDiskError(TDiskOperation::Create, fileName, ENAMETOOLONG);

    TFd state(OpenStateFolder());
    if (state.get() < 0)
        throw TDiskError(TDiskOperation::Create, fileName, errno);
    const QByteArray id = QByteArray::number(QRandomGenerator::global()->generate64(), 36);

    // Beside the file where the user may write there, else in the state folder.
    // Unnamed while it is written where the file system allows, else under a
    // temporary name that no later save takes for a dead one's while it is held.
    bool beside = true;
    QByteArray temporary;
    int folder = target.folder.get();
    journal_.reset(CreateTemporary(folder, 0600, temporary));
    if (journal_.get() < 0) {
        beside = false;
        folder = state.get();
        journal_.reset(CreateTemporary(folder, 0600, temporary));
    }
    if (journal_.get() < 0)
        throw TDiskError(TDiskOperation::Create, fileName, errno);
    ::flock(journal_.get(), LOCK_EX); // a start of VORN meanwhile leaves it alone
    const auto dropTemporary = [&] {
        if (!temporary.isEmpty())
            ::unlinkat(folder, temporary.constData(), 0);
    };

    if (!PwriteAll(journal_.get(), block.constData(), block.size(), 0)
        || !CopyToEnd(file, 0, journal_.get(), journalHeaderSize, oldLength_) || ::fsync(journal_.get()) != 0) {
        const int reason = errno;
        dropTemporary();
        throw TDiskError(TDiskOperation::Create, fileName, reason);
    }

    // Whatever fails from here on takes back the names given so far.
    const auto refuse = [&](int reason) {
        dropTemporary();
        Forget();
        return TDiskError(TDiskOperation::Create, fileName, reason);
    };
    const QByteArray name = beside ? JournalNameBeside(st.st_ino) : id + journalSuffix;
    const QByteArray folderPath = beside ? target.FolderPath() : EncodedFileName(StateFolder());
    if (beside) {
        // The record first: a crash before the journal has its name leaves a
        // record that points at nothing, which a later start removes.
        const TJournalRecord record {header.fileSystem, FolderOfPath(header.pathInFileSystem) + '/' + name,
                                     folderPath + '/' + name};
        const QByteArray recordName = id + recordSuffix;
        if (!WriteFlushed(state.get(), recordName, FormatJournalRecord(record)))
            throw refuse(errno);
        recordPath_ = EncodedFileName(StateFolder()) + '/' + recordName;
        if (::fsync(state.get()) != 0)
            throw refuse(errno);
    }
    const bool named = temporary.isEmpty() ? NameUnnamed(journal_.get(), folder, name)
                                           : MoveIntoPlace(folder, temporary, name, false);
    if (!named) {
        const int reason = errno;
        if (reason == EEXIST) { // the journal of another save of this file, still hot
            dropTemporary();
            Forget();
            throw TDiskError(TDiskOperation::Create, fileName, SaveStillInterrupted());
        }
        throw refuse(reason);
    }
    temporary.clear();
    journalPath_ = folderPath + '/' + name;
    if (FsyncFolder(folder) != 0)
        throw refuse(errno);
}

bool PlayBackJournal(int journal, int file, qint64 oldLength)
{
    return CopyRange(journal, journalHeaderSize, file, 0, oldLength) && ::ftruncate(file, oldLength) == 0
        && ::fsync(file) == 0;
}

bool TRollbackJournal::Restore()
{
    if (!PlayBackJournal(journal_.get(), file_, oldLength_))
        return false;
    Forget();
    return true;
}

void TRollbackJournal::Forget()
{
    if (!journalPath_.isEmpty()) {
        if (::unlink(journalPath_.constData()) != 0) {
            // A journal that cannot go must not be played back later over the
            // new content: emptied, it is no longer a journal.
            if (::ftruncate(journal_.get(), 0) == 0)
                ::fsync(journal_.get());
        }
        FsyncFolderPath(FolderOfPath(journalPath_));
    }
    if (!recordPath_.isEmpty()) {
        ::unlink(recordPath_.constData());
        FsyncFolderPath(FolderOfPath(recordPath_));
    }
    journal_.reset();
}

