#include "platform/disk/RollbackJournal.h"

#include "platform/disk/DiskError.h"
#include "platform/disk/EndedSaves.h"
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
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Refuse(const QString& fileName, int reason)
{
    if (reason == ECANCELED && WorkCancelled())
        throw TDiskCancelled();
    throw TDiskError(TDiskOperation::Create, fileName, reason);
}

// A name given on the way (the record, the journal's own), in a folder open
// for the journal's life, taken back unless the journal is complete: nothing
// of the file has changed by then, so there is nothing a leftover could put
// right.
class TNameUndo {
public:
    TNameUndo() = default;
    TNameUndo(int folder, QByteArray name) : folder_(folder), name_(std::move(name)) {}
    TNameUndo(TNameUndo&& other) noexcept : folder_(other.folder_), name_(std::exchange(other.name_, {})) {}
    TNameUndo& operator=(TNameUndo&&) = delete;
    ~TNameUndo()
    {
        if (!name_.isEmpty())
            ::unlinkat(folder_, name_.constData(), 0);
    }
    // The journal is complete: the name stays; the name.
    QByteArray Keep() { return std::exchange(name_, {}); }

private:
    int folder_ = -1;
    QByteArray name_;
};

// Where a journal is made: its folder open, and the temporary name it has
// while it is written (empty: unnamed), removed unless it is given its own.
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

// The header of the journal for `file`, before its content is known: the
// paths it records absolute, and short enough for its block.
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
    header.content = CheckedContent(0); // as long as any content's word
    header.salt.resize(journalSaltSize);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(header.salt.data()),
                                         reinterpret_cast<quint32*>(header.salt.data() + journalSaltSize));
    if (!header.path.startsWith('/') || !header.pathInFileSystem.startsWith('/')
        || FormatJournalHeader(header, QByteArray(32, 'k')).isEmpty())
        Refuse(fileName, ENAMETOOLONG);
    return header;
}

// The journal's file: beside the file where the user may write there, else
// in the state folder; unnamed while it is written where the file system
// allows, else under a temporary name that no later save takes for a dead
// one's while it is held.
TFd CreateJournalFile(const QString& fileName, int besideFolder, int stateFolder, TJournalPlace& place)
{
    place.folder = besideFolder;
    TFd journal(CreateTemporary(place.folder, 0600, place.temporary));
    if (journal.get() < 0) {
        if (stateFolder < 0)
            throw TDiskError(TDiskOperation::Create, TDiskFailure::StateFolderShared, fileName, errno,
                             StateFolder());
        place.beside = false;
        place.folder = stateFolder;
        journal.reset(CreateTemporary(place.folder, 0600, place.temporary));
    }
    if (journal.get() < 0)
        Refuse(fileName, errno);
    // Held for the journal's life, taken before its temporary name is noted:
    // no recovery takes it for a dead save's. A lock that cannot be taken (a
    // file system without locks) only loses that.
    (void)::flock(journal.get(), LOCK_EX);
    if (!place.temporary.isEmpty())
        place.note.Note(place.folder, place.temporary);
    return journal;
}

// The old content, then what proves it, then the header, flushed. The CRC-32
// is of the bytes as they were written to the journal; where the kernel
// clones the blocks instead, the journal shares them with the file and the
// file system keeps them.
void SetAsideOldContent(const QString& fileName, int file, int journal, qint64 oldLength, TJournalHeader& header,
                        const QByteArray& key)
{
    const bool clone = CanShareBlocks(file, journal);
    quint32 crc = 0;
    if (!CopyToEnd(file, 0, journal, journalHeaderSize, oldLength, clone ? nullptr : &crc))
        Refuse(fileName, errno);
    header.content = clone ? ClonedContent() : CheckedContent(crc);
    const QByteArray block = FormatJournalHeader(header, key);
    if (!PwriteAll(journal, block.constData(), block.size(), 0) || ::fsync(journal) != 0)
        Refuse(fileName, errno);
}

// The state folder's record of a journal beside its file, written and
// flushed before the journal has its name: a crash in between leaves a
// record that points at nothing, which a later start removes. None where
// the state folder is not the user's alone (`state` -1).
TNameUndo WriteRecord(const QString& fileName, int state, const TJournalHeader& header, const QByteArray& journalName,
                      const QByteArray& journalPath)
{
    const TJournalRecord record {header.fileSystem, JoinPath(FolderOfPath(header.pathInFileSystem), journalName),
                                 journalPath, header.salt};
    if (state < 0)
        return {};
    const QByteArray text = FormatJournalRecord(record);
    const QByteArray name = QByteArray::number(QRandomGenerator::system()->generate64(), 36) + recordSuffix;
    TFd fd(::openat(state, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        Refuse(fileName, errno);
    TNameUndo undo(state, name);
    if (!PwriteAll(fd.get(), text.constData(), text.size(), 0) || ::fsync(fd.get()) != 0 || ::fsync(state) != 0)
        Refuse(fileName, errno);
    return undo;
}

// Gives the complete journal its name (`name` in the place's folder) and
// flushes the folder. A random name no one could have taken ahead; should
// one be taken all the same, the journal is not named over it.
TNameUndo NameJournal(const QString& fileName, int journal, TJournalPlace& place, const QByteArray& name)
{
    const bool named = place.temporary.isEmpty() ? NameUnnamed(journal, place.folder, name) == TNaming::Named
                                                 : MoveIntoPlace(place.folder, place.temporary, name, false);
    if (!named)
        Refuse(fileName, errno);
    place.temporary.clear();
    TNameUndo undo(place.folder, name);
    if (FsyncFolder(place.folder) != 0)
        Refuse(fileName, errno);
    return undo;
}

} // namespace

// Each step leaves what undoes it should a later one fail: the journal's
// place (its temporary name), the record, the journal's own name. Only a
// journal complete, flushed and named keeps them.
TRollbackJournal::TRollbackJournal(const QString& fileName, const TFileTarget& target, int file, qint64 newLength)
    : file_(file)
{
    struct stat st {};
    if (::fstat(file, &st) != 0)
        Refuse(fileName, errno);
    oldLength_ = st.st_size;
    TJournalHeader header = HeaderFor(fileName, file, st, newLength);
    // A state folder that is not the user's alone is not used: the journal
    // lies beside the file, with no record and a key of this run's.
    bool doubted = false;
    state_.reset(OpenStateFolder(true, &doubted));
    if (state_.get() < 0 && !doubted)
        Refuse(fileName, errno);
    // Where no key can be had, the journal is still whole by its own digest:
    // played back after a crash where the user says so.
    const QByteArray key = JournalKey(true);

    TJournalPlace place;
    journal_ = CreateJournalFile(fileName, target.folder.get(), state_.get(), place);
    SetAsideOldContent(fileName, file_, journal_.get(), oldLength_, header, key);
    const QByteArray name = place.beside ? NewJournalNameBeside(st.st_ino) : NewJournalNameInState(st.st_ino);
    journalFolder_.reset(::fcntl(place.folder, F_DUPFD_CLOEXEC, 0));
    if (journalFolder_.get() < 0)
        Refuse(fileName, errno);
    TNameUndo record = place.beside
        ? WriteRecord(fileName, state_.get(), header, name, JoinPath(target.FolderPath(), name))
        : TNameUndo();
    TNameUndo named = NameJournal(fileName, journal_.get(), place, name);
    recordName_ = record.Keep();
    journalName_ = named.Keep();
    salt_ = header.salt;
}

bool PlayBackJournal(int journal, int file, qint64 oldLength, qint64 overwritten)
{
    // A file cut below its old length lost its end too: then all goes back.
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return false;
    const qint64 back = st.st_size < oldLength ? oldLength : std::clamp(overwritten, qint64(0), oldLength);
    // The old length first, then the old bytes within it: a playback cut short
    // (a kill, a power cut, a failing disk) leaves the file at the length the
    // save left it or at the old length, and a later start takes either for
    // the save's and plays it back again in full. Copied first, a file the
    // save had cut would grow through lengths no save leaves, and would be
    // taken for a file changed since. No write of the copy moves the length.
    return ::ftruncate(file, oldLength) == 0 && CopyRange(journal, journalHeaderSize, file, 0, back)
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
    if (!salt_.isEmpty())
        NoteSaveEnded(std::exchange(salt_, {}));
    bool lasting = true;
    if (!journalName_.isEmpty()) {
        const bool removed = ::unlinkat(journalFolder_.get(), journalName_.constData(), 0) == 0;
        if (!removed || FsyncFolder(journalFolder_.get()) != 0)
            lasting = End();
        journalName_.clear();
    }
    if (!recordName_.isEmpty()) {
        // A record left over (its removal lost or refused) points at no hot
        // journal: the next start drops it. Its flush is not waited on.
        (void)::unlinkat(state_.get(), recordName_.constData(), 0);
        recordName_.clear();
    }
    if (lasting)
        journal_.reset();
    return lasting;
}
