#include "platform/disk/RollbackJournal.h"

#include "platform/disk/FileCopy.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/DiskError.h"

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The journal: a header of one block (so that the old content after it stays
// block-aligned and can be shared with the file), then the old content.
constexpr qint64 headerSize = 4096;
const QByteArray magic = QByteArrayLiteral("VORN rollback journal 1");
const QByteArray suffix = QByteArrayLiteral(".journal");

struct THeader {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    QByteArray path;   // the file as the kernel named it when the save began
    QString fileName;  // the name the user gave
};

QByteArray FormatHeader(const THeader& h)
{
    QByteArray text = magic + '\n';
    text += "device=" + QByteArray::number(h.device) + '\n';
    text += "inode=" + QByteArray::number(h.inode) + '\n';
    text += "old=" + QByteArray::number(h.oldLength) + '\n';
    text += "new=" + QByteArray::number(h.newLength) + '\n';
    text += "path=" + h.path.toHex() + '\n';
    text += "name=" + h.fileName.toUtf8().toHex() + '\n';
    if (text.size() > headerSize)
        return {};
    text.resize(headerSize, '\0');
    return text;
}

std::optional<THeader> ParseHeader(int fd)
{
    QByteArray block(headerSize, '\0');
    if (::pread(fd, block.data(), block.size(), 0) != headerSize)
        return std::nullopt;
    const QList<QByteArray> lines = block.left(block.indexOf('\0')).split('\n');
    if (lines.isEmpty() || lines.first() != magic)
        return std::nullopt;
    THeader h;
    int seen = 0;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq), value = line.mid(eq + 1);
        bool ok = true;
        if (key == "device")
            h.device = value.toULongLong(&ok);
        else if (key == "inode")
            h.inode = value.toULongLong(&ok);
        else if (key == "old")
            h.oldLength = value.toLongLong(&ok);
        else if (key == "new")
            h.newLength = value.toLongLong(&ok);
        else if (key == "path")
            h.path = QByteArray::fromHex(value);
        else if (key == "name")
            h.fileName = QString::fromUtf8(QByteArray::fromHex(value));
        else
            continue;
        if (!ok)
            return std::nullopt;
        ++seen;
    }
    if (seen != 6 || h.oldLength < 0 || h.newLength < 0 || !h.path.startsWith('/'))
        return std::nullopt;
    return h;
}

// Creates the state folder and those above it that are missing (private).
int OpenStateFolder()
{
    const QByteArray path = EncodedFileName(StateFolder());
    for (qsizetype slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
        if (slash < 0)
            break;
    }
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QByteArray FolderOfPath(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
}

void FsyncPath(const QByteArray& folder)
{
    TFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Gives an unnamed file a name in a folder; false with errno set.
bool NameUnnamed(int fd, int folder, const QByteArray& name)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, proc.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

// Puts a journal's old content back into the file and flushes it; false
// (errno set) when that fails.
bool PlayBack(int journal, int file, qint64 oldLength)
{
    return CopyRange(journal, headerSize, file, 0, oldLength) && ::ftruncate(file, oldLength) == 0
        && ::fsync(file) == 0;
}

bool LengthIsOfTheSave(qint64 length, const THeader& h)
{
    // The rewrite grows the file as it goes (its last block padded when it is
    // written directly) and cuts it to the new length at the end.
    const qint64 padded = (h.newLength + 4095) / 4096 * 4096;
    return length == h.newLength || (length >= h.oldLength && length <= std::max(h.oldLength, padded));
}

} // namespace

QString StateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(u'/'))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/VORN");
}

TRollbackJournal::TRollbackJournal(const QString& fileName, const TFileTarget& target, int file, qint64 newLength)
    : file_(file)
{
    const auto refuse = [&](int reason) { return TDiskError(TDiskOperation::Create, fileName, reason); };
    struct stat st {};
    if (::fstat(file, &st) != 0)
        throw refuse(errno);
    oldLength_ = st.st_size;

    THeader header;
    header.device = st.st_dev;
    header.inode = st.st_ino;
    header.oldLength = oldLength_;
    header.newLength = newLength;
    header.path = DescriptorPath(file);
    header.fileName = fileName;
    const QByteArray block = FormatHeader(header);
    if (block.isEmpty() || !header.path.startsWith('/'))
        throw refuse(ENAMETOOLONG);

    TFd state(OpenStateFolder());
    if (state.get() < 0)
        throw refuse(errno);
    const QByteArray id = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray stateName = id + suffix;
    const QByteArray statePath = EncodedFileName(StateFolder()) + '/' + stateName;

    // Beside the file where the user may write there, else in the state folder.
    bool beside = true;
    journal_.reset(::openat(target.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (journal_.get() < 0) {
        beside = false;
        journal_.reset(::openat(state.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    }
    if (journal_.get() < 0)
        throw refuse(errno);
    ::flock(journal_.get(), LOCK_EX); // a start of VORN meanwhile leaves it alone

    if (!PwriteAll(journal_.get(), block.constData(), block.size(), 0)
        || !CopyToEnd(file, 0, journal_.get(), headerSize, oldLength_) || ::fsync(journal_.get()) != 0)
        throw refuse(errno);

    if (beside) {
        const QByteArray besideName = ".vorn-" + stateName;
        journalPath_ = target.FolderPath() + '/' + besideName;
        // The record first: a crash before the journal has its name leaves a
        // dangling record, which a later start removes.
        if (::symlinkat(journalPath_.constData(), state.get(), stateName.constData()) != 0)
            throw refuse(errno);
        recordPath_ = statePath;
        ::fsync(state.get());
        if (!NameUnnamed(journal_.get(), target.folder.get(), besideName)) {
            const int reason = errno;
            ::unlinkat(state.get(), stateName.constData(), 0);
            throw refuse(reason);
        }
        FsyncFolder(target.folder.get());
    } else {
        journalPath_ = statePath;
        if (!NameUnnamed(journal_.get(), state.get(), stateName))
            throw refuse(errno);
        ::fsync(state.get());
    }
}

bool TRollbackJournal::Restore()
{
    if (!PlayBack(journal_.get(), file_, oldLength_))
        return false;
    Forget();
    return true;
}

void TRollbackJournal::Forget()
{
    if (::unlink(journalPath_.constData()) != 0) {
        // A journal that cannot go must not be played back later over the
        // new content: emptied, it is no longer a journal.
        if (::ftruncate(journal_.get(), 0) == 0)
            ::fsync(journal_.get());
    }
    FsyncPath(FolderOfPath(journalPath_));
    if (!recordPath_.isEmpty()) {
        ::unlink(recordPath_.constData());
        FsyncPath(FolderOfPath(recordPath_));
    }
    journal_.reset();
}

QList<TInterruptedSave> RecoverInterruptedSaves()
{
    QList<TInterruptedSave> found;
    const QByteArray state = EncodedFileName(StateFolder());
    DIR* dir = ::opendir(state.constData());
    if (!dir)
        return found;
    QList<QByteArray> records;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.endsWith(suffix) && !name.startsWith('.'))
            records.append(state + '/' + name);
    }
    ::closedir(dir);
    std::sort(records.begin(), records.end());

    for (const QByteArray& record : records) {
        QByteArray journalPath = record;
        struct stat rst {};
        if (::lstat(record.constData(), &rst) == 0 && S_ISLNK(rst.st_mode)) {
            QByteArray link(PATH_MAX, '\0');
            const ssize_t n = ::readlink(record.constData(), link.data(), link.size());
            journalPath = n > 0 ? link.left(n) : QByteArray();
        }
        const auto forget = [&] {
            if (journalPath != record && !journalPath.isEmpty()) {
                ::unlink(journalPath.constData());
                FsyncPath(FolderOfPath(journalPath));
            }
            ::unlink(record.constData());
            FsyncPath(state);
        };
        TFd journal(::open(journalPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (journal.get() < 0) {
            if (errno == ENOENT)
                forget(); // its save never began, or ended
            continue;
        }
        if (::flock(journal.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // another VORN is saving with it right now
        struct stat jst {};
        const std::optional<THeader> header = ::fstat(journal.get(), &jst) == 0 ? ParseHeader(journal.get()) : std::nullopt;
        if (!header || jst.st_size < headerSize + header->oldLength) {
            if (jst.st_size == 0 || (header && jst.st_size < headerSize + header->oldLength))
                forget(); // emptied after its save, or never complete: the file was not touched
            continue;
        }

        TFd file(::open(header->path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat fst {};
        const bool same = file.get() >= 0 && ::fstat(file.get(), &fst) == 0 && S_ISREG(fst.st_mode)
            && fst.st_dev == header->device && fst.st_ino == header->inode && LengthIsOfTheSave(fst.st_size, *header);
        if (same) {
            if (!PlayBack(journal.get(), file.get(), header->oldLength))
                continue; // the journal stays, for the next start
        }
        found.append({header->fileName, same});
        forget();
    }
    return found;
}
