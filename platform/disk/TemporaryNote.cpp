#include "platform/disk/TemporaryNote.h"

#include "platform/disk/FileNames.h"
#include "platform/disk/FileSystemIdentity.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/JournalFormat.h"
#include "platform/disk/StateFolder.h"
#include "platform/disk/UniqueFd.h"

#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray noteSuffix = QByteArrayLiteral(".temporary");

} // namespace

void TTemporaryNote::Note(int folder, const QByteArray& name)
{
    Drop();
    TFd state(OpenStateFolder(true));
    const QByteArray folderPath = DescriptorPath(folder);
    if (state.get() < 0 || !folderPath.startsWith('/'))
        return;
    QByteArray within = PathInFileSystem(folder);
    if (within.isEmpty())
        within = folderPath; // no mount table to read: the path of today
    // The same text as a journal's record: where the file lies, by a disk's
    // identity and by the path of today.
    const TJournalRecord where {IdentifyFileSystem(folder), JoinPath(within, name),
                                JoinPath(folderPath, name), {}};
    const QByteArray text = FormatJournalRecord(where);
    const QByteArray noteName = QByteArray::number(QRandomGenerator::system()->generate64(), 36) + noteSuffix;
    TFd note(::openat(state.get(), noteName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (note.get() < 0)
        return;
    if (::write(note.get(), text.constData(), text.size()) != text.size()) {
        ::unlinkat(state.get(), noteName.constData(), 0); // a note cut short is worth nothing
        return;
    }
    state_ = std::move(state);
    noteName_ = noteName;
}

void TTemporaryNote::Drop()
{
    // A note outliving its file points at nothing, and the next start drops it.
    if (state_.get() >= 0)
        ::unlinkat(state_.get(), noteName_.constData(), 0);
    state_.reset();
    noteName_.clear();
}

void RemoveNotedTemporaries()
{
    TFd state(OpenStateFolder(false));
    TFd listing(state.get() < 0 ? -1 : ::openat(state.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing.get() < 0 ? nullptr : ::fdopendir(listing.get());
    if (!dir)
        return;
    listing.release();
    QList<QByteArray> notes;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith('.') && name.endsWith(noteSuffix))
            notes.append(name);
    }
    ::closedir(dir);
    for (const QByteArray& noteName : notes) {
        const std::optional<QByteArray> text = ReadStateEntry(state.get(), noteName, 65536);
        if (!text)
            continue; // not a note of VORN's: no file of the user's is looked for by it
        const std::optional<TJournalRecord> where = ParseJournalRecord(*text);
        QByteArray path;
        if (where) {
            path = where->fileSystem.type.isEmpty() ? where->path : FindOnMounts(where->fileSystem, where->pathInFileSystem);
            if (path.isEmpty())
                continue; // its disk is not mounted now: kept for a later start
        }
        // Only a temporary file of VORN's name and this user's, that no
        // running save holds.
        const QByteArray name = NameOfPath(path);
        TFd folder(path.isEmpty() ? -1 : ::open(FolderOfPath(path).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (folder.get() >= 0 && name.startsWith(".vorn-") && name.endsWith(".tmp")
            && ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid() && st.st_nlink == 1) {
            TFd temporary(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (temporary.get() < 0 || ::flock(temporary.get(), LOCK_EX | LOCK_NB) != 0)
                continue; // a save under way: its note stays with it
            // A removal whose flush is lost is done again by the next save there.
            if (::unlinkat(folder.get(), name.constData(), 0) == 0)
                (void)FsyncFolder(folder.get());
        }
        ::unlinkat(state.get(), noteName.constData(), 0);
    }
}
