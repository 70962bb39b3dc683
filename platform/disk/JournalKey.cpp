#include "platform/disk/JournalKey.h"

#include "platform/disk/FileCopy.h"
#include "platform/disk/FileNames.h"
#include "platform/disk/StateFolder.h"
#include "platform/disk/TemporaryFile.h"
#include "platform/disk/UniqueFd.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype keySize = 32;
const char keyName[] = "key";

std::mutex keyLock;
QByteArray cachedFor; // the state folder the cached key is of
QByteArray cached;

QByteArray ReadKey(int state)
{
    TFd fd(::openat(state, keyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0 || st.st_size != keySize)
        return {};
    QByteArray key(keySize, '\0');
    return ::pread(fd.get(), key.data(), keySize, 0) == keySize ? key : QByteArray();
}

QByteArray FreshKey()
{
    QByteArray key(keySize, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                         reinterpret_cast<quint32*>(key.data() + keySize));
    return key;
}

// A new key, written whole and flushed before it takes its name, so that a
// crash never leaves half a key. One that cannot be used (another mode, size
// or kind: not the key VORN made) is replaced: the journals keyed with it
// are still whole, and their file's user is asked about them.
QByteArray MakeKey(int state)
{
    // One VORN at a time makes the key; without locks, only that is lost.
    TFd lock(::openat(state, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    (void)::flock(lock.get(), LOCK_EX);
    if (QByteArray made = ReadKey(state); !made.isEmpty())
        return made; // another VORN's, made meanwhile
    const QByteArray key = FreshKey();
    // A temporary name that a start removes, should VORN die before it goes.
    const QByteArray temporary = TemporaryName();
    TFd fd(::openat(state, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return {};
    (void)::flock(fd.get(), LOCK_EX); // a start meanwhile leaves it alone
    const bool named = PwriteAll(fd.get(), key.constData(), keySize, 0) && ::fsync(fd.get()) == 0
        && ::renameat(state, temporary.constData(), state, keyName) == 0;
    if (!named) {
        const int reason = errno;
        (void)::unlinkat(state, temporary.constData(), 0); // a leftover is only a stray file in a private folder
        errno = reason;
        return {};
    }
    return ::fsync(state) == 0 ? key : QByteArray();
}

// Where the state folder is not the user's alone: a key that lives in this
// process alone, so that a journal of this run proves itself in this run
// and in no other.
QByteArray KeyOfThisRun()
{
    static const QByteArray key = FreshKey();
    return key;
}

} // namespace

QByteArray JournalKey(bool make)
{
    const QByteArray folder = EncodedFileName(StateFolder());
    std::lock_guard<std::mutex> lock(keyLock);
    if (cachedFor == folder && !cached.isEmpty())
        return cached;
    bool doubted = false;
    TFd state(OpenStateFolder(make, &doubted));
    if (doubted)
        return KeyOfThisRun();
    if (state.get() < 0)
        return {};
    QByteArray key = ReadKey(state.get());
    if (key.isEmpty() && make)
        key = MakeKey(state.get());
    if (!key.isEmpty()) {
        cachedFor = folder;
        cached = key;
    }
    return key;
}
