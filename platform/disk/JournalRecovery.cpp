#include "platform/disk/JournalRecovery.h"

#include "platform/disk/Content.h"
#include "platform/disk/DirectWrite.h"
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
#include "platform/disk/RewriteLock.h"
#include "platform/disk/RollbackJournal.h"
#include "platform/disk/StateFolder.h"
#include "platform/disk/TemporaryFile.h"
#include "platform/disk/TemporaryNote.h"
#include "platform/disk/UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex recovering;          // one recovery at a time, whichever thread asks
std::mutex waitingLock;
QList<TInterruptedSave> waiting;
std::function<void()> handler;
// Damaged journals already told of in this run: by inode, and by the time
// of their last change, since an inode number comes back with a new file.
std::set<std::tuple<dev_t, ino_t, qint64>> toldUnproven;
std::mutex labelLock;           // apart: a language switch never waits for a recovery
QString keptLabel = QStringLiteral("old content");

// Removes a name and flushes its folder. A removal that is lost (a power
// cut before the flush) leaves a record that points at nothing, or a
// journal already played back or kept: either is dropped again, harmlessly.
void RemoveFlushed(const QByteArray& path)
{
    if (!path.isEmpty() && ::unlink(path.constData()) == 0)
        (void)FsyncFolderPath(FolderOfPath(path));
}

// The same for the entry `name` of a folder open in `folder` (the state folder's).
void RemoveFlushedAt(int folder, const QByteArray& name)
{
    if (::unlinkat(folder, name.constData(), 0) == 0)
        (void)FsyncFolder(folder);
}

// Whether the open file's length is one the save's rewrite could have left:
// it grows the file as it goes (its last block padded to the file's direct
// I/O alignment when it is written directly: 4 KiB in VORN's first
// versions) and cuts it to the new length at the end.
bool LengthIsOfTheSave(int file, qint64 length, const TJournalHeader& h)
{
    const qint64 padded = RoundUp(h.newLength, std::max<qint64>(4096, DirectIoAlignment(file).offset));
    return length == h.newLength || (length >= h.oldLength && length <= std::max(h.oldLength, padded));
}

// What tells that the file found where a journal's file was is still the
// one the save was rewriting. Each must hold; where one does not, the file
// changed since (or is gone), and its old content is kept aside instead.
struct TSameFile {
    bool there = false;          // a file is there, and opened
    bool regular = false;        // a regular file
    bool sameInode = false;      // with the inode the save rewrote
    bool sameGeneration = false; // that inode not given to a new file since (where the file system tells)
    bool lengthOfTheSave = false; // a length the rewrite could have left (LengthIsOfTheSave)

    bool Holds() const { return there && regular && sameInode && sameGeneration && lengthOfTheSave; }
};

TSameFile CompareWithTheSave(int file, const TJournalHeader& header)
{
    TSameFile same;
    struct stat st {};
    same.there = file >= 0 && ::fstat(file, &st) == 0;
    if (!same.there)
        return same;
    same.regular = S_ISREG(st.st_mode);
    same.sameInode = st.st_ino == header.inode;
    // The first format and file systems without generations do not tell.
    same.sameGeneration = header.fileSystem.type.isEmpty() || header.generation < 0
        || header.generation == InodeGeneration(file);
    same.lengthOfTheSave = LengthIsOfTheSave(file, st.st_size, header);
    return same;
}

// "photo.bin" -> "photo (old content).bin", then "photo (old content 2).bin", ...
QByteArray KeptName(const QByteArray& name, int attempt)
{
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExtension = dot > 0 && name.size() - dot <= 8;
    const QByteArray stem = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();
    QString label;
    {
        std::lock_guard<std::mutex> lock(labelLock);
        label = keptLabel;
    }
    if (attempt > 1)
        label += u' ' + QString::number(attempt);
    return stem + " (" + EncodedFileName(label) + ")" + extension;
}

// Copies the journal's old content into a new file in `folder` (open; its
// path `folderPath`), under a free name made from `name`; its path, or empty
// (errno set).
QByteArray KeepOldContent(int journal, const TJournalHeader& header, const TFd& folder, const QByteArray& folderPath,
                          const QByteArray& name)
{
    if (folder.get() < 0)
        return {};
    QByteArray temporary;
    TFd kept(CreateTemporary(folder.get(), 0600, temporary));
    if (kept.get() < 0)
        return {};
    (void)::flock(kept.get(), LOCK_EX); // no start or save takes it for a dead one's while it is written
    TTemporaryNote note;
    if (!temporary.isEmpty())
        note.Note(folder.get(), temporary);
    const auto giveUp = [&] {
        const int reason = errno;
        if (!temporary.isEmpty()) // its note brings a failed removal back to the next start
            ::unlinkat(folder.get(), temporary.constData(), 0);
        errno = reason;
        return QByteArray();
    };
    if (!CopyRange(journal, journalHeaderSize, kept.get(), 0, header.oldLength) || ::fsync(kept.get()) != 0)
        return giveUp();
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QByteArray keptName = KeptName(name, attempt);
        bool named = false;
        if (temporary.isEmpty())
            named = NameUnnamed(kept.get(), folder.get(), keptName) == TNaming::Named;
        else
            named = MoveIntoPlace(folder.get(), temporary, keptName, false);
        if (named) {
            // Its name must last before the journal goes.
            if (::fsync(folder.get()) != 0) {
                // The journal stays, so this copy is only a spare: its removal
                // may fail or be lost without loss.
                const int reason = errno;
                ::unlinkat(folder.get(), keptName.constData(), 0);
                errno = reason;
                return {};
            }
            return JoinPath(folderPath, keptName);
        }
        if (errno != EEXIST)
            return giveUp();
    }
    errno = EEXIST;
    return giveUp();
}

// What became of one journal.
struct TSettled {
    std::optional<TInterruptedSave> told;
    bool gone = false;   // the journal was played back, kept or had ended: it and its record may go
    bool busy = false;   // its file is being rewritten now: the journal is left for when that has ended
};

TInterruptedSave Stranded(const QString& fileName, const QByteArray& journalPath, int reason)
{
    return {fileName, TRecovery::Stranded, QFile::decodeName(journalPath), SystemReason(reason)};
}

// A damaged journal, told once in a run, under the name of its file where known.
std::optional<TInterruptedSave> Unproven(int journal, const QString& fileName, const QByteArray& journalPath)
{
    struct stat st {};
    if (::fstat(journal, &st) == 0) {
        std::lock_guard<std::mutex> lock(waitingLock);
        const qint64 changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        if (!toldUnproven.insert({st.st_dev, st.st_ino, changed}).second)
            return std::nullopt;
    }
    return TInterruptedSave {fileName, TRecovery::Unproven, QFile::decodeName(journalPath), {}};
}

// The name in `folderPath` of the file with that inode, where there is one.
QByteArray NameOfInode(const QByteArray& folderPath, quint64 inode)
{
    DIR* dir = ::opendir(folderPath.constData());
    QByteArray found;
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_ino == inode && entry->d_name[0] != '.') {
            found = entry->d_name;
            break;
        }
    }
    if (dir)
        ::closedir(dir);
    return found;
}

std::mutex questionLock;
TUnkeyedJournalQuestion question;

// What the user says of a journal no key of this computer proves: nobody
// asked (no window to ask in) leaves it for later.
TUnkeyedAnswer Ask(const QString& fileName, const QByteArray& journalPath)
{
    TUnkeyedJournalQuestion ask;
    {
        std::lock_guard<std::mutex> lock(questionLock);
        ask = question;
    }
    return ask ? ask(fileName, QFile::decodeName(journalPath)) : TUnkeyedAnswer::Later;
}

// The name to tell a damaged journal under: the file it was found for,
// else the file its name's inode gives in its folder, else the journal's own.
QString DamagedJournalsFile(const QByteArray& journalPath, const QByteArray& besideFolder, const QString& knownFile,
                            quint64 besideInode)
{
    if (!knownFile.isEmpty())
        return knownFile;
    if (!besideFolder.isEmpty() && besideInode != 0) {
        const QByteArray name = NameOfInode(besideFolder, besideInode);
        if (!name.isEmpty())
            return QFile::decodeName(JoinPath(besideFolder, name));
    }
    return QFile::decodeName(journalPath);
}

// Where the file a believed journal stands for is now: beside the journal
// where it lies beside its file, else wherever its disk is mounted today
// (the path of the time where no mount showed it). Empty when its disk is
// not here now.
QByteArray WhereTheFileIsNow(const TJournalHeader& header, const QByteArray& besideFolder)
{
    if (!besideFolder.isEmpty())
        return JoinPath(besideFolder, NameOfPath(header.pathInFileSystem));
    if (header.fileSystem.type.isEmpty()) // no mount showed its disk: the path of the time
        return header.path;
    return FindOnMounts(header.fileSystem, header.pathInFileSystem);
}

// The file changed since, or is gone: its old content is kept beside it, or
// else in the state folder.
TSettled KeepAside(int journal, const TJournalHeader& header, const QByteArray& path, const QString& fileName,
                   const QByteArray& journalPath)
{
    const QByteArray folder = FolderOfPath(path);
    QByteArray kept = KeepOldContent(journal, header, TFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                                     folder, NameOfPath(path));
    if (kept.isEmpty())
        kept = KeepOldContent(journal, header, TFd(OpenStateFolder(true)), EncodedFileName(StateFolder()), NameOfPath(path));
    if (kept.isEmpty())
        return {Stranded(fileName, journalPath, errno)};
    return {TInterruptedSave {fileName, TRecovery::KeptAside, QFile::decodeName(kept), {}}, true};
}

// A journal that checks, its file at `path`: played back where the file is
// still the one the save was rewriting, else kept aside; left as it is while
// another rewrite of the file is under way.
TSettled PutRight(int journal, const TJournalHeader& header, const QByteArray& path, const QString& fileName,
                  const QByteArray& journalPath)
{
    TFd file(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 && errno != ENOENT && errno != ELOOP)
        return {Stranded(fileName, journalPath, errno)};
    // A playback is a rewrite: no load reads the file half restored, and no
    // rewrite under way (another VORN's) is written into. It is not waited
    // for here, with the recovery lock held: the journal waits instead.
    std::optional<TRewriteLock> rewriting;
    if (file.get() >= 0)
        rewriting.emplace(file.get(), TRewriteLock::noWait);
    if (rewriting && !rewriting->Taken())
        return {std::nullopt, false, true};
    if (!CompareWithTheSave(file.get(), header).Holds())
        return KeepAside(journal, header, path, fileName, journalPath);
    if (!PlayBackJournal(journal, file.get(), header.oldLength, header.oldLength))
        return {Stranded(fileName, journalPath, errno)};
    return {TInterruptedSave {fileName, TRecovery::Restored, {}, {}}, true};
}

// A journal whole but proved by no key of this computer's: the user says
// whether its old content goes back into the file or is kept beside it.
TSettled SettleUnkeyed(int journal, const TJournalHeader& header, const QByteArray& path, const QString& fileName,
                       const QByteArray& journalPath)
{
    switch (Ask(fileName, journalPath)) {
    case TUnkeyedAnswer::PlayBack:
        return PutRight(journal, header, path, fileName, journalPath);
    case TUnkeyedAnswer::KeepAside:
        return KeepAside(journal, header, path, fileName, journalPath);
    case TUnkeyedAnswer::Later:
        break;
    }
    return {};
}

// Puts right the save a journal (open, locked, its header read) stands for.
// `besideFolder` is the folder it lies in when it lies beside its file;
// `knownFile` the file it was found for, where it was found as that file is
// opened; `besideInode` the inode its name gives. A save put right is noted
// as ended, so that no copy of its journal is ever played back.
TSettled Settle(TFoundJournal& found, const QByteArray& journalPath, const QByteArray& besideFolder,
                const QString& knownFile, quint64 besideInode)
{
    const int journal = found.fd.get();
    if (found.state == TJournalState::Ended)
        return {std::nullopt, true};
    if (found.state != TJournalState::Hot && found.state != TJournalState::Unkeyed) // damaged
        return {Unproven(journal, DamagedJournalsFile(journalPath, besideFolder, knownFile, besideInode), journalPath)};
    const TJournalHeader& header = *found.header;
    const QByteArray path = WhereTheFileIsNow(header, besideFolder);
    if (path.isEmpty())
        return {}; // its disk is not here now: a later start will find it
    const QString fileName = path == header.path ? header.fileName : QFile::decodeName(path);

    // Nothing of it is used before all of it checks. Putting old content
    // back is a step nothing stops, in a load as in a save.
    WorkPhase(TWorkPhase::Restoring, 2 * header.oldLength);
    if (!JournalChecks(journal, header, JournalKey(false)))
        return {Unproven(journal, knownFile.isEmpty() ? fileName : knownFile, journalPath)};
    const TSettled settled = found.state == TJournalState::Hot
        ? PutRight(journal, header, path, fileName, journalPath)
        : SettleUnkeyed(journal, header, path, fileName, journalPath);
    if (settled.gone)
        NoteSaveEnded(header.salt);
    return settled;
}

QList<QByteArray> EntriesOf(int folder, bool (*wanted)(const QByteArray&))
{
    QList<QByteArray> names;
    TFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing.get() >= 0 ? ::fdopendir(listing.get()) : nullptr;
    if (!dir)
        return names;
    listing.release();
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (wanted(name))
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The record `name` of the state folder (open in `state`), where it is a
// regular file of the user's that reads as one.
std::optional<TJournalRecord> ReadRecord(int state, const QByteArray& name)
{
    const std::optional<QByteArray> text = ReadStateEntry(state, name, 65536);
    return text ? ParseJournalRecord(*text) : std::nullopt;
}

// Removes the records in the state folder that point at a journal (open).
void ForgetRecordsOf(int journal)
{
    const TFileSystemIdentity identity = IdentifyFileSystem(journal);
    const QByteArray within = PathInFileSystem(journal);
    TFd folder(OpenStateFolder(false));
    if (folder.get() < 0)
        return;
    const QList<QByteArray> names = EntriesOf(folder.get(), [](const QByteArray& name) {
        return !name.startsWith('.') && name.endsWith(recordSuffix);
    });
    for (const QByteArray& name : names) {
        const std::optional<TJournalRecord> record = ReadRecord(folder.get(), name);
        if (record && record->pathInFileSystem == within && record->fileSystem.Matches(identity))
            RemoveFlushedAt(folder.get(), name);
    }
}

// Whether a journal found held (`name` in `folder`) is held by this user
// alone, by a save or a playback of his: a private file of his, with one
// name, that nobody else may open. Only such a journal is waited for: what
// another user could open, he could hold for as long as he liked.
bool HeldByThisUser(int folder, const QByteArray& name)
{
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 077) == 0;
}

// A journal beside a file, by its name in the folder: played back, and
// removed once settled. `file` names the file it stands for where that is
// known (the one being opened). Whether a running save or playback of this
// user's holds it, or its file is being rewritten, is said in `busy`.
void SettleBeside(int folder, const QByteArray& folderPath, const QByteArray& name, const QString& file,
                  QList<TInterruptedSave>& found, bool* busy = nullptr)
{
    quint64 inode = 0;
    IsJournalBeside(name, &inode);
    TFoundJournal journal = OpenJournalAt(folder, name);
    if (busy && journal.state == TJournalState::Busy && HeldByThisUser(folder, name))
        *busy = true;
    if (journal.state != TJournalState::Hot && journal.state != TJournalState::Damaged
        && journal.state != TJournalState::Unkeyed && journal.state != TJournalState::Ended)
        return; // not there, not VORN's, or a save under way
    const QByteArray path = JoinPath(folderPath, name);
    const TSettled settled = Settle(journal, path, folderPath, file, inode);
    if (busy && settled.busy)
        *busy = true;
    if (settled.gone) {
        ForgetRecordsOf(journal.fd.get());
        RemoveFlushed(path);
    }
    if (settled.told)
        found.append(*settled.told);
}

bool IsTemporary(const QByteArray& name);
void RemoveLeftoverTemporaries(int folder, const QList<QByteArray>& names);

// Where an entry of the state folder says its journal lies.
struct TRecordedJournal {
    QByteArray entry;        // the entry: a record, or the journal itself
    int stateFolder = -1;    // the state folder, open, and the entry's name in it
    QByteArray name;
    QByteArray journalPath;  // the journal, where it is reachable now
    QByteArray besideFolder; // the folder it lies in beside its file; empty when it lies in the state folder
    QByteArray salt;         // what the record was written with, where one says
    bool certain = true;     // its disk is the journal's for certain: a journal not found there is gone
};

enum class TEntryRead {
    Follow,   // the journal is looked for where it says
    CutShort, // a record cut short by a crash before its journal had a name, or no record of the user's: it goes
    Later,    // its disk is not mounted now, does not answer, or is not known: kept for a later start
};

// Reads the entry `name` of the state folder (open in `folder`, its path
// `state`). Done before the recovery lock is taken: the mounts that may
// hold the journal's disk are looked at here.
TEntryRead ReadEntry(int folder, const QByteArray& state, const QByteArray& name, TRecordedJournal& into)
{
    into.entry = JoinPath(state, name);
    into.journalPath = into.entry;
    into.stateFolder = folder;
    into.name = name;
    struct stat est {};
    if (::fstatat(folder, name.constData(), &est, AT_SYMLINK_NOFOLLOW) != 0)
        return TEntryRead::Later;
    if (name.endsWith(recordSuffix)) {
        const std::optional<TJournalRecord> record = ReadRecord(folder, name);
        if (!record)
            return TEntryRead::CutShort;
        // Where no mount showed its disk (VORN in a chroot), only the path of the time tells.
        if (!record->fileSystem.type.isEmpty()) {
            const TMountSearch where = SearchMounts(record->fileSystem, record->pathInFileSystem);
            into.journalPath = where.path;
            into.certain = where.certain;
        } else {
            into.journalPath = record->path;
        }
        if (into.journalPath.isEmpty())
            return TEntryRead::Later;
        into.besideFolder = FolderOfPath(into.journalPath);
        into.salt = record->salt;
        return TEntryRead::Follow;
    }
    // A journal held here: its file's disk is looked for now, so that a
    // mount that does not answer is known before the lock is taken.
    TFd held(S_ISREG(est.st_mode) ? ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                                  : -1);
    const std::optional<TJournalHeader> header = held.get() >= 0 ? ReadJournalHeader(held.get(), JournalKey(false)) : std::nullopt;
    if (header && !header->fileSystem.type.isEmpty())
        SearchMounts(header->fileSystem, header->pathInFileSystem);
    return TEntryRead::Follow;
}

// The journal an entry leads to, opened; one that is not the journal the
// record was written with (another salt) is not ours.
TFoundJournal OpenRecordedJournal(const TRecordedJournal& recorded)
{
    if (recorded.journalPath == recorded.entry) // held in the state folder
        return OpenJournalAt(recorded.stateFolder, recorded.name);
    TFd folder(::open(FolderOfPath(recorded.journalPath).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() < 0)
        return {errno == ENOENT ? TJournalState::Absent : TJournalState::Unreachable, errno, TFd(), {}};
    TFoundJournal journal = OpenJournalAt(folder.get(), NameOfPath(recorded.journalPath));
    const bool entryIsTheJournal = recorded.journalPath == recorded.entry;
    if (journal.header && !entryIsTheJournal && journal.header->salt != recorded.salt)
        journal.state = TJournalState::NotOurs;
    return journal;
}

enum class TRecordStep {
    DropEntry, // the entry points at no journal to put right: it goes
    Keep,      // left for a later start
    Settle,    // the journal is put right (Settle)
};

// What a start does with the journal an entry leads to, as it finds it.
TRecordStep StepFor(TJournalState state, const TRecordedJournal& recorded)
{
    const bool entryIsTheJournal = recorded.journalPath == recorded.entry;
    switch (state) {
    case TJournalState::Absent:
    case TJournalState::NotOurs:
        // Its save never began, or ended; unless its disk is known only
        // probably: then this may be another disk's path.
        return !entryIsTheJournal && recorded.certain ? TRecordStep::DropEntry : TRecordStep::Keep;
    case TJournalState::Unreachable:
    case TJournalState::Busy:
        return TRecordStep::Keep;
    case TJournalState::Ended:
        return recorded.certain ? TRecordStep::Settle : TRecordStep::Keep; // likewise
    case TJournalState::Damaged:
    case TJournalState::Unkeyed:
    case TJournalState::Hot:
        return TRecordStep::Settle;
    }
    return TRecordStep::Keep;
}

// Puts right the journal an entry led to; the journal and the entry go once
// it is settled.
void SettleRecorded(TFoundJournal& journal, const TRecordedJournal& recorded, QList<TInterruptedSave>& found)
{
    quint64 inode = 0;
    if (recorded.besideFolder.isEmpty() || !IsJournalBeside(NameOfPath(recorded.journalPath), &inode))
        inode = 0;
    const TSettled settled = Settle(journal, recorded.journalPath, recorded.besideFolder, {}, inode);
    if (settled.told)
        found.append(*settled.told);
    if (settled.gone) {
        if (recorded.journalPath != recorded.entry)
            RemoveFlushed(recorded.journalPath);
        RemoveFlushedAt(recorded.stateFolder, recorded.name);
    }
}

// Every record and journal in the state folder. The mounts that may hold
// their disks are looked at before the recovery lock is taken, so that loads
// and saves meanwhile never wait on a mount that does not answer; a record
// whose disk does not answer, or is not known for certain, is kept.
QList<TInterruptedSave> SettleRecords()
{
    QList<TInterruptedSave> found;
    const QByteArray state = EncodedFileName(StateFolder());
    TFd folder(OpenStateFolder(false));
    if (folder.get() < 0)
        return found;
    const QList<QByteArray> names = EntriesOf(folder.get(), [](const QByteArray& name) {
        return IsTemporary(name) || IsJournalInState(name) || (!name.startsWith('.') && name.endsWith(recordSuffix));
    });
    {
        std::lock_guard<std::mutex> lock(recovering);
        RemoveLeftoverTemporaries(folder.get(), names); // journals that never got their names
    }
    for (const QByteArray& name : names) {
        if (IsTemporary(name))
            continue;
        TRecordedJournal recorded;
        const TEntryRead read = ReadEntry(folder.get(), state, name, recorded);
        if (read == TEntryRead::Later)
            continue;
        std::lock_guard<std::mutex> lock(recovering);
        if (read == TEntryRead::CutShort) {
            RemoveFlushedAt(recorded.stateFolder, recorded.name);
            continue;
        }
        TFoundJournal journal = OpenRecordedJournal(recorded);
        switch (StepFor(journal.state, recorded)) {
        case TRecordStep::DropEntry:
            RemoveFlushedAt(recorded.stateFolder, recorded.name);
            break;
        case TRecordStep::Keep:
            break;
        case TRecordStep::Settle:
            SettleRecorded(journal, recorded, found);
            break;
        }
    }
    return found;
}

void Tell(const QList<TInterruptedSave>& found)
{
    if (found.isEmpty())
        return;
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(waitingLock);
        waiting += found;
        call = handler;
    }
    if (call)
        call();
}

bool IsTemporary(const QByteArray& name)
{
    return name.startsWith(".vorn-") && name.endsWith(".tmp");
}

// The temporary files of saves that died in the folder (among `names`, read
// from it): those of this user that no running VORN holds.
void RemoveLeftoverTemporaries(int folder, const QList<QByteArray>& names)
{
    bool removed = false;
    for (const QByteArray& name : names) {
        if (!IsTemporary(name))
            continue;
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::geteuid())
            continue;
        TFd temporary(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (temporary.get() < 0 || ::flock(temporary.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        removed = ::unlinkat(folder, name.constData(), 0) == 0 || removed;
    }
    // A leftover whose removal does not last goes with a later save.
    if (removed)
        (void)FsyncFolder(folder);
}

// The journals in `folder` of the file with that inode.
QList<QByteArray> JournalsOf(int folder, quint64 inode)
{
    QList<QByteArray> names;
    for (const QByteArray& name : EntriesOf(folder, [](const QByteArray& n) { return IsJournalBeside(n); })) {
        quint64 of = 0;
        if (IsJournalBeside(name, &of) && of == inode)
            names.append(name);
    }
    return names;
}

// The journals in the state folder (where a file's folder takes none) of the
// file open in `file`: named for its inode, and saying its disk and inode.
// Whether one named for its inode is held by a save or playback of this
// user's (which cannot be read meanwhile) is said in `busy`.
QList<QByteArray> StateJournalsOf(int file, quint64 inode, bool* busy = nullptr)
{
    QList<QByteArray> names;
    TFd state(OpenStateFolder(false));
    if (state.get() < 0)
        return names;
    std::optional<TFileSystemIdentity> disk;
    for (const QByteArray& name : EntriesOf(state.get(), [](const QByteArray& n) { return IsJournalInState(n); })) {
        quint64 of = 0;
        if (!IsJournalInState(name, &of) || of != inode)
            continue;
        TFoundJournal journal = OpenJournalAt(state.get(), name);
        if (busy && journal.state == TJournalState::Busy && HeldByThisUser(state.get(), name))
            *busy = true;
        if (!journal.header || journal.header->inode != inode)
            continue;
        if (!disk)
            disk = IdentifyFileSystem(file);
        if (journal.header->fileSystem.type.isEmpty() || journal.header->fileSystem.Matches(*disk))
            names.append(name);
    }
    return names;
}

// Plays back the journals in the state folder of the file open in `file`:
// those its folder could not take, which a start has not put right (their
// disk was elsewhere then, or another VORN was running). Whether one is
// held, or its file is being rewritten, is said in `busy`.
void SettleStateJournalsOf(int file, quint64 inode, const QString& fileName, QList<TInterruptedSave>& found,
                           bool* busy = nullptr)
{
    const QByteArray state = EncodedFileName(StateFolder());
    TFd stateFolder(OpenStateFolder(false));
    for (const QByteArray& name : StateJournalsOf(file, inode, busy)) {
        TFoundJournal journal = OpenJournalAt(stateFolder.get(), name);
        if (journal.state != TJournalState::Hot && journal.state != TJournalState::Unkeyed)
            continue;
        const TSettled settled = Settle(journal, JoinPath(state, name), {}, fileName, 0);
        if (busy && settled.busy)
            *busy = true;
        if (settled.gone)
            RemoveFlushedAt(stateFolder.get(), name);
        if (settled.told)
            found.append(*settled.told);
    }
}

} // namespace

QList<TInterruptedSave> RecoverInterruptedSaves()
{
    QList<TInterruptedSave> found = SettleRecords();
    // Without the recovery lock: a temporary file still being written is
    // locked and left alone, and a disk that does not answer holds up no load.
    RemoveNotedTemporaries();
    return found;
}

void RecoverBeforeLoad(int file)
{
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return;
    const QByteArray path = DescriptorPath(file);
    if (!path.startsWith('/'))
        return;
    const QByteArray folderPath = FolderOfPath(path);
    TFd folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() < 0)
        return;
    // A journal of the file held by a save or a playback of this user's (in
    // this VORN or another) is looked at again once it is let go, its
    // rewrite waited for first.
    for (;;) {
        WaitForRewrite(file);
        bool busy = false;
        QList<TInterruptedSave> found;
        {
            std::lock_guard<std::mutex> lock(recovering);
            for (const QByteArray& name : JournalsOf(folder.get(), st.st_ino))
                SettleBeside(folder.get(), folderPath, name, QFile::decodeName(path), found, &busy);
            SettleStateJournalsOf(file, st.st_ino, QFile::decodeName(path), found, &busy);
        }
        Tell(found);
        if (!busy)
            return;
        WaitAMoment();
    }
}

bool RecoverBeforeSave(int folder)
{
    QList<TInterruptedSave> found;
    {
        std::lock_guard<std::mutex> lock(recovering);
        const QList<QByteArray> names = EntriesOf(folder, [](const QByteArray& name) {
            return IsJournalBeside(name) || IsTemporary(name);
        });
        const QByteArray folderPath = DescriptorPath(folder);
        for (const QByteArray& name : names) {
            // Only this user's own journals: a shared folder may hold other
            // users' (theirs to put right), or anything under such a name.
            if (IsJournalBeside(name) && folderPath.startsWith('/'))
                SettleBeside(folder, folderPath, name, {}, found);
        }
        RemoveLeftoverTemporaries(folder, names);
    }
    Tell(found);
    return !found.isEmpty();
}

bool NoSaveLeftOf(int folder, int file, quint64 inode)
{
    QList<TInterruptedSave> found;
    {
        std::lock_guard<std::mutex> lock(recovering);
        SettleStateJournalsOf(file, inode, QFile::decodeName(DescriptorPath(file)), found);
    }
    Tell(found);
    std::lock_guard<std::mutex> lock(recovering);
    // Any journal of this user's for the file that is still there (its
    // playback failed, it does not check, it cannot be read now, another
    // VORN holds it) could one day be played back over the new content: the
    // file waits for it.
    for (const QByteArray& name : JournalsOf(folder, inode)) {
        const TJournalState state = OpenJournalAt(folder, name).state;
        if (state != TJournalState::Absent && state != TJournalState::NotOurs && state != TJournalState::Ended)
            return false;
    }
    bool held = false;
    return StateJournalsOf(file, inode, &held).isEmpty() && !held;
}

QList<TInterruptedSave> TakeInterruptedSaves()
{
    std::lock_guard<std::mutex> lock(waitingLock);
    return std::exchange(waiting, {});
}

void SetInterruptedSaveHandler(std::function<void()> newHandler)
{
    std::lock_guard<std::mutex> lock(waitingLock);
    handler = std::move(newHandler);
}

void SetUnkeyedJournalQuestion(TUnkeyedJournalQuestion ask)
{
    std::lock_guard<std::mutex> lock(questionLock);
    question = std::move(ask);
}

void SetKeptContentLabel(const QString& label)
{
    std::lock_guard<std::mutex> lock(labelLock);
    keptLabel = label;
}
