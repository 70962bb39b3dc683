#include "platform/disk/JournalRecovery.h"

#include "platform/disk/DiskError.h"
#include "platform/disk/FileCopy.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/FileSystemIdentity.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/JournalFormat.h"
#include "platform/disk/RollbackJournal.h"
#include "platform/disk/StateFolder.h"
#include "platform/disk/TemporaryFile.h"
#include "platform/disk/UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex recovering;          // one recovery at a time, whichever thread asks
std::mutex waitingLock;
QList<TInterruptedSave> waiting;
std::function<void()> handler;
std::mutex labelLock;           // apart: a language switch never waits for a recovery
QString keptLabel = QStringLiteral("old content");

void RemoveFlushed(const QByteArray& path)
{
    if (!path.isEmpty() && ::unlink(path.constData()) == 0)
        FsyncFolderPath(FolderOfPath(path));
}

bool LengthIsOfTheSave(qint64 length, const TJournalHeader& h)
{
    // The rewrite grows the file as it goes (its last block padded when it is
    // written directly) and cuts it to the new length at the end.
    const qint64 padded = (h.newLength + 4095) / 4096 * 4096;
    return length == h.newLength || (length >= h.oldLength && length <= std::max(h.oldLength, padded));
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

// Copies the journal's old content into a new file in `folderPath`, under a
// free name made from `name`; its path, or empty (errno set).
QByteArray KeepOldContent(int journal, const TJournalHeader& header, const QByteArray& folderPath, const QByteArray& name)
{
    TFd folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return {};
    QByteArray temporary;
    TFd kept(CreateTemporary(folder.get(), 0600, temporary));
    if (kept.get() < 0)
        return {};
    const auto giveUp = [&] {
        const int reason = errno;
        if (!temporary.isEmpty())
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
            named = NameUnnamed(kept.get(), folder.get(), keptName);
        else
            named = MoveIntoPlace(folder.get(), temporary, keptName, false);
        if (named) {
            // Its name must last before the journal goes.
            if (::fsync(folder.get()) != 0) {
                const int reason = errno;
                ::unlinkat(folder.get(), keptName.constData(), 0);
                errno = reason;
                return {};
            }
            return folderPath + '/' + keptName;
        }
        if (errno != EEXIST)
            return giveUp();
    }
    errno = EEXIST;
    return giveUp();
}

// What became of one hot journal.
struct TSettled {
    std::optional<TInterruptedSave> told;
    bool gone = false;   // the journal was played back or kept: it and its record may go
};

TInterruptedSave Stranded(const QString& fileName, const QByteArray& journalPath, int reason)
{
    return {fileName, TRecovery::Stranded, QFile::decodeName(journalPath), SystemReason(reason)};
}

// Puts right the save a hot journal (open, locked) stands for. `besideFolder`
// is the folder it lies in when it lies beside its file.
TSettled Settle(int journal, const QByteArray& journalPath, const QByteArray& besideFolder)
{
    struct stat jst {};
    if (::fstat(journal, &jst) != 0)
        return {};
    const std::optional<TJournalHeader> header = ReadJournalHeader(journal);
    if (!header)
        return {std::nullopt, jst.st_size == 0}; // emptied after its save; anything else is not VORN's to judge
    if (jst.st_size < journalHeaderSize + header->oldLength)
        return {std::nullopt, true}; // never complete, so never named: the file was not touched
    if (jst.st_uid != ::geteuid())
        return {Stranded(header->fileName, journalPath, EPERM)};

    // Where the file is now.
    QByteArray path;
    const bool firstFormat = header->fileSystem.type.isEmpty();
    if (!besideFolder.isEmpty())
        path = besideFolder + '/' + NameOfPath(firstFormat ? header->path : header->pathInFileSystem);
    else if (firstFormat)
        path = header->path;
    else
        path = FindOnMounts(header->fileSystem, header->pathInFileSystem);
    if (path.isEmpty())
        return {}; // its disk is not here now: a later start will find it
    const QString fileName = path == header->path ? header->fileName : QFile::decodeName(path);

    TFd file(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int openError = errno;
    struct stat fst {};
    if (file.get() < 0 && openError != ENOENT && openError != ELOOP)
        return {Stranded(fileName, journalPath, openError)};
    const bool same = file.get() >= 0 && ::fstat(file.get(), &fst) == 0 && S_ISREG(fst.st_mode)
        && fst.st_ino == header->inode
        && (firstFormat || header->generation < 0 || header->generation == InodeGeneration(file.get()))
        && LengthIsOfTheSave(fst.st_size, *header);
    if (same) {
        if (!PlayBackJournal(journal, file.get(), header->oldLength))
            return {Stranded(fileName, journalPath, errno)};
        return {TInterruptedSave {fileName, TRecovery::Restored, {}, {}}, true};
    }

    // The file changed since, or is gone: its old content is kept beside it,
    // or else in the state folder.
    QByteArray kept = KeepOldContent(journal, *header, FolderOfPath(path), NameOfPath(path));
    if (kept.isEmpty() && TFd(OpenStateFolder()).get() >= 0)
        kept = KeepOldContent(journal, *header, EncodedFileName(StateFolder()), NameOfPath(path));
    if (kept.isEmpty())
        return {Stranded(fileName, journalPath, errno)};
    return {TInterruptedSave {fileName, TRecovery::KeptAside, QFile::decodeName(kept), {}}, true};
}

// Opens and locks a journal; nothing when it is not there, or a running
// VORN holds it. `told` gets what the user must hear of one that cannot be read.
TFd OpenJournal(const QByteArray& path, std::optional<TInterruptedSave>& told)
{
    TFd journal(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (journal.get() < 0) {
        if (errno != ENOENT)
            told = Stranded(QFile::decodeName(path), path, errno);
        return journal;
    }
    if (::flock(journal.get(), LOCK_EX | LOCK_NB) != 0)
        journal.reset(); // a save under way
    return journal;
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

std::optional<TJournalRecord> ReadRecord(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? ParseJournalRecord(file.read(65536)) : std::nullopt;
}

// Removes the records in the state folder that point at a journal (open).
void ForgetRecordsOf(int journal)
{
    const TFileSystemIdentity identity = IdentifyFileSystem(journal);
    const QByteArray within = PathInFileSystem(journal);
    const QByteArray state = EncodedFileName(StateFolder());
    TFd folder(::open(state.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return;
    const QList<QByteArray> names = EntriesOf(folder.get(), [](const QByteArray& name) {
        return !name.startsWith('.') && name.endsWith(recordSuffix);
    });
    for (const QByteArray& name : names) {
        const std::optional<TJournalRecord> record = ReadRecord(state + '/' + name);
        if (record && record->pathInFileSystem == within && record->fileSystem.Matches(identity))
            RemoveFlushed(state + '/' + name);
    }
}

// A journal beside a file: played back, and removed once settled. `file`
// names the file it stands for where that is known (the one being opened):
// one that cannot be read is told under that name.
void SettleBeside(const QByteArray& folderPath, const QByteArray& name, const QString& file,
                  QList<TInterruptedSave>& found)
{
    const QByteArray path = folderPath + '/' + name;
    std::optional<TInterruptedSave> told;
    TFd journal = OpenJournal(path, told);
    if (told && !file.isEmpty())
        told->fileName = file;
    if (journal.get() >= 0) {
        const TSettled settled = Settle(journal.get(), path, folderPath);
        told = settled.told;
        if (settled.gone) {
            ForgetRecordsOf(journal.get());
            RemoveFlushed(path);
        }
    }
    if (told)
        found.append(*told);
}

bool IsTemporary(const QByteArray& name);
void RemoveLeftoverTemporaries(int folder, const QList<QByteArray>& names);

// Every record and journal in the state folder. The mounts that may hold
// their disks are looked at before the recovery lock is taken, so that loads
// and saves meanwhile never wait on a mount that does not answer; a record
// whose disk does not answer, or is not known for certain, is kept.
QList<TInterruptedSave> SettleRecords()
{
    QList<TInterruptedSave> found;
    const QByteArray state = EncodedFileName(StateFolder());
    TFd folder(::open(state.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return found;
    const QList<QByteArray> names = EntriesOf(folder.get(), [](const QByteArray& name) {
        return IsTemporary(name) || (!name.startsWith('.') && (name.endsWith(journalSuffix) || name.endsWith(recordSuffix)));
    });
    {
        std::lock_guard<std::mutex> lock(recovering);
        RemoveLeftoverTemporaries(folder.get(), names); // journals that never got their names
    }
    for (const QByteArray& name : names) {
        if (IsTemporary(name))
            continue;
        const QByteArray entry = state + '/' + name;
        struct stat est {};
        if (::lstat(entry.constData(), &est) != 0)
            continue;
        QByteArray journalPath = entry;
        QByteArray besideFolder;
        bool certain = true; // that a journal not found there is gone
        if (S_ISLNK(est.st_mode)) {
            // A record of VORN 1: a link to a journal by its absolute path.
            QByteArray link(PATH_MAX, '\0');
            const ssize_t n = ::readlink(entry.constData(), link.data(), link.size());
            journalPath = n > 0 ? link.left(n) : QByteArray();
            besideFolder = FolderOfPath(journalPath);
        } else if (name.endsWith(recordSuffix)) {
            const std::optional<TJournalRecord> record = ReadRecord(entry);
            if (!record) {
                std::lock_guard<std::mutex> lock(recovering);
                RemoveFlushed(entry); // cut short by a crash before its journal had a name
                continue;
            }
            // Where no mount showed its disk (VORN in a chroot), only the path of the time tells.
            if (!record->fileSystem.type.isEmpty()) {
                const TMountSearch where = SearchMounts(record->fileSystem, record->pathInFileSystem);
                journalPath = where.path;
                certain = where.certain;
            } else {
                journalPath = record->path;
            }
            if (journalPath.isEmpty())
                continue; // its disk is not mounted now, does not answer, or is not known: kept for a later start
            besideFolder = FolderOfPath(journalPath);
        } else {
            // A journal held here: its file's disk is looked for now, so that
            // a mount that does not answer is known before the lock is taken.
            TFd held(::open(entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            const std::optional<TJournalHeader> header = held.get() >= 0 ? ReadJournalHeader(held.get()) : std::nullopt;
            if (header && !header->fileSystem.type.isEmpty())
                SearchMounts(header->fileSystem, header->pathInFileSystem);
        }
        std::lock_guard<std::mutex> lock(recovering);
        std::optional<TInterruptedSave> told;
        TFd journal = journalPath.isEmpty() ? TFd() : OpenJournal(journalPath, told);
        if (journal.get() < 0) {
            // Its save never began, or ended; unless its disk is known only
            // probably: then it may be another disk's path.
            if (journalPath.isEmpty()
                || (!told && certain && ::access(journalPath.constData(), F_OK) != 0 && errno == ENOENT)) {
                RemoveFlushed(entry);
            }
            if (told)
                found.append(*told);
            continue;
        }
        const TSettled settled = Settle(journal.get(), journalPath, besideFolder);
        if (settled.told)
            found.append(*settled.told);
        if (settled.gone) {
            if (journalPath != entry)
                RemoveFlushed(journalPath);
            RemoveFlushed(entry);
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
    if (removed)
        FsyncFolder(folder);
}

} // namespace

QList<TInterruptedSave> RecoverInterruptedSaves()
{
    return SettleRecords();
}

void RecoverBeforeLoad(int file)
{
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return;
    QList<TInterruptedSave> found;
    {
        std::lock_guard<std::mutex> lock(recovering);
        const QByteArray path = DescriptorPath(file);
        if (path.startsWith('/')) // one open that finds nothing, where there is no journal
            SettleBeside(FolderOfPath(path), JournalNameBeside(st.st_ino), QFile::decodeName(path), found);
    }
    Tell(found);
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
            // Only this user's: a shared folder may hold other users' journals,
            // which are theirs to put right.
            struct stat jst {};
            if (IsJournalBeside(name) && folderPath.startsWith('/')
                && ::fstatat(folder, name.constData(), &jst, AT_SYMLINK_NOFOLLOW) == 0 && jst.st_uid == ::geteuid())
                SettleBeside(folderPath, name, {}, found);
        }
        RemoveLeftoverTemporaries(folder, names);
    }
    Tell(found);
    return !found.isEmpty();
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

void SetKeptContentLabel(const QString& label)
{
    std::lock_guard<std::mutex> lock(labelLock);
    keptLabel = label;
}
