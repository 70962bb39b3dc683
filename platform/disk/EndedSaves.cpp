#include "platform/disk/EndedSaves.h"

#include "platform/disk/FileCopy.h"
#include "platform/disk/FileTarget.h"
#include "platform/disk/JournalFormat.h"
#include "platform/disk/StateFolder.h"
#include "platform/disk/TemporaryFile.h"
#include "platform/disk/UniqueFd.h"

#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char listName[] = "ended";
const QByteArray listMagic = QByteArrayLiteral("VORN ended saves 1\n");
// One line a save: the salt in hex and a line feed.
constexpr qint64 lineSize = 2 * journalSaltSize + 1;
// Past this the list keeps its later half.
constexpr qint64 largestList = qint64(65536) * lineSize;

std::mutex listLock;

// The list as it is now; empty where there is none, or it is not the user's
// own regular file.
QByteArray ReadList(int state)
{
    return ReadStateEntry(state, listName, 2 * largestList).value_or(QByteArray());
}

// Writes the later half of a long list in its place, flushed before it is named.
void ShortenList(int state, const QByteArray& text)
{
    const QList<QByteArray> lines = text.mid(listMagic.size()).split('\n');
    QByteArray kept = listMagic;
    for (qsizetype i = lines.size() / 2; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            kept += lines[i] + '\n';
    const QByteArray temporary = TemporaryName();
    TFd fd(::openat(state, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A leftover under a temporary name goes with the next start.
    if (fd.get() < 0 || !PwriteAll(fd.get(), kept.constData(), kept.size(), 0) || ::fsync(fd.get()) != 0
        || ::renameat(state, temporary.constData(), state, listName) != 0) {
        (void)::unlinkat(state, temporary.constData(), 0);
        return;
    }
    (void)FsyncFolder(state); // where it is lost, the longer list stands
}

} // namespace

QSet<QByteArray> ParseEndedSaves(const QByteArray& text)
{
    QSet<QByteArray> salts;
    if (!text.startsWith(listMagic))
        return salts;
    for (const QByteArray& line : text.mid(listMagic.size()).split('\n')) {
        const QByteArray salt = QByteArray::fromHex(line);
        if (salt.size() == journalSaltSize && salt.toHex() == line)
            salts.insert(salt);
    }
    return salts;
}

bool SaveHasEnded(const QByteArray& salt)
{
    TFd state(OpenStateFolder(false));
    if (state.get() < 0 || salt.size() != journalSaltSize)
        return false;
    return ParseEndedSaves(ReadList(state.get())).contains(salt);
}

void NoteSaveEnded(const QByteArray& salt)
{
    std::lock_guard<std::mutex> lock(listLock);
    TFd state(OpenStateFolder(true));
    if (state.get() < 0 || salt.size() != journalSaltSize)
        return;
    TFd fd(::openat(state.get(), listName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    (void)::flock(fd.get(), LOCK_EX); // another VORN's shortening waits; without locks, only that is lost
    const QByteArray line = (st.st_size == 0 ? listMagic : QByteArray()) + salt.toHex() + '\n';
    if (::write(fd.get(), line.constData(), line.size()) != line.size())
        return; // the journal goes all the same (see the header)
    if (st.st_size + line.size() > largestList)
        ShortenList(state.get(), ReadList(state.get()));
}
