#include "platform/disk/StateFolder.h"

#include "platform/disk/FileNames.h"
#include "platform/disk/RetryOnInterrupt.h"
#include "platform/disk/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int linksAtMost = 40; // as the kernel follows at most

std::mutex doubtLock;
QMap<QString, TStateFolderDoubt> lastDoubt; // by state folder
QSet<QString> told;                         // the state folders whose doubt was handed out
QList<TStateFolderDoubt> pending;
std::function<void()> handler;

bool OwnedHere(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

// What makes a folder unfit to hold, or lead to, what VORN believes; nothing
// where it is fit. A folder on the way may be one others write where it is
// sticky; the state folder itself may not.
std::optional<TStateFolderFlaw> FlawOf(const struct stat& st, bool stateFolder)
{
    if (!S_ISDIR(st.st_mode))
        return TStateFolderFlaw::NotFolder;
    if (!OwnedHere(st.st_uid))
        return TStateFolderFlaw::OtherOwner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (stateFolder || (st.st_mode & S_ISVTX) == 0))
        return TStateFolderFlaw::OthersMayWrite;
    return std::nullopt;
}

// The state folder's path walked from /, one folder at a time, each looked at
// by the descriptor it was opened as before the next is opened in it.
class TStateWalk {
public:
    explicit TStateWalk(const QByteArray& path) : ahead_(path.split('/')) {}
    // The state folder open, or -1 (errno set; `doubt` where it is not the user's alone).
    int Walk(bool create);

    std::optional<TStateFolderDoubt> doubt;

private:
    bool Enter(const QByteArray& name, bool create);
    bool Follow(const QByteArray& name, const struct stat& link);
    bool Check(int folder, const QByteArray& name, bool stateFolder);
    bool Doubt(const QByteArray& name, TStateFolderFlaw flaw, uid_t owner);
    int Top() const { return chain_.back().get(); }

    QList<QByteArray> ahead_;  // the components still to walk, the next first
    std::vector<TFd> chain_;   // the folders walked, / first
    QList<QByteArray> names_;  // their names
    int links_ = 0;
};

int TStateWalk::Walk(bool create)
{
    chain_.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    names_.append(QByteArray());
    if (Top() < 0 || !Check(Top(), {}, false))
        return -1;
    while (!ahead_.isEmpty()) {
        const QByteArray name = ahead_.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            if (chain_.size() > 1) {
                chain_.pop_back();
                names_.removeLast();
            }
            continue;
        }
        if (!Enter(name, create))
            return -1;
    }
    if (!Check(Top(), {}, true))
        return -1;
    return chain_.back().release();
}

// Opens the folder `name` in the last one walked (making it where asked),
// never through a link, and takes it as the next step where it is fit.
bool TStateWalk::Enter(const QByteArray& name, bool create)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    TFd next(::openat(Top(), name.constData(), flags));
    if (next.get() < 0 && errno == ENOENT && create) {
        if (::mkdirat(Top(), name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        next.reset(::openat(Top(), name.constData(), flags));
    }
    if (next.get() < 0) {
        const int reason = errno;
        struct stat st {};
        if ((reason == ELOOP || reason == ENOTDIR) && ::fstatat(Top(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return S_ISLNK(st.st_mode) ? Follow(name, st) : Doubt(name, TStateFolderFlaw::NotFolder, st.st_uid);
        errno = reason;
        return false;
    }
    if (!Check(next.get(), name, false))
        return false;
    chain_.push_back(std::move(next));
    names_.append(name);
    return true;
}

// A link is as sure as the folder it lies in, which nobody else may write,
// where it is the user's or root's own: what it names is walked in turn.
bool TStateWalk::Follow(const QByteArray& name, const struct stat& link)
{
    if (!OwnedHere(link.st_uid) || ++links_ > linksAtMost)
        return Doubt(name, TStateFolderFlaw::Link, link.st_uid);
    QByteArray target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(Top(), name.constData(), target.data(), target.size());
    if (n <= 0 || n >= target.size())
        return Doubt(name, TStateFolderFlaw::Link, link.st_uid);
    target.truncate(n);
    ahead_ = target.split('/') + ahead_;
    if (target.startsWith('/')) {
        chain_.erase(chain_.begin() + 1, chain_.end());
        names_.resize(1);
    }
    return true;
}

bool TStateWalk::Check(int folder, const QByteArray& name, bool stateFolder)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return false;
    const std::optional<TStateFolderFlaw> flaw = FlawOf(st, stateFolder);
    return !flaw || Doubt(name, *flaw, st.st_uid);
}

// Notes what is wrong with `name` in the last folder walked (that folder
// itself where `name` is empty).
bool TStateWalk::Doubt(const QByteArray& name, TStateFolderFlaw flaw, uid_t owner)
{
    QByteArray at;
    for (qsizetype i = 1; i < names_.size(); ++i)
        at += '/' + names_[i];
    if (!name.isEmpty())
        at += '/' + name;
    doubt = TStateFolderDoubt {{}, QFile::decodeName(at.isEmpty() ? QByteArray("/") : at), flaw, owner};
    errno = EACCES;
    return false;
}

void Note(const TStateFolderDoubt& doubt)
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(doubtLock);
        lastDoubt.insert(doubt.stateFolder, doubt);
        if (told.contains(doubt.stateFolder))
            return;
        told.insert(doubt.stateFolder);
        pending.append(doubt);
        call = handler;
    }
    if (call)
        call();
}

} // namespace

QString StateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(u'/'))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/VORN");
}

int OpenStateFolder(bool create, bool* doubted)
{
    const QString folder = StateFolder();
    TStateWalk walk(EncodedFileName(folder));
    const int fd = walk.Walk(create);
    if (doubted)
        *doubted = walk.doubt.has_value();
    if (walk.doubt) {
        walk.doubt->stateFolder = folder;
        Note(*walk.doubt);
        errno = EACCES;
    } else if (fd >= 0) {
        std::lock_guard<std::mutex> lock(doubtLock);
        lastDoubt.remove(folder);
    }
    return fd;
}

std::optional<QByteArray> ReadStateEntry(int state, const QByteArray& name, qint64 most)
{
    // Looked at before it is opened, so that no device is ever opened; and
    // still the same file once open.
    struct stat before {}, st {};
    if (::fstatat(state, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
        return std::nullopt;
    TFd entry(::openat(state, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino
        || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    QByteArray text(most, '\0');
    qsizetype read = 0;
    while (read < text.size()) {
        const ssize_t n = RetryOnInterrupt([&] { return ::pread(entry.get(), text.data() + read, text.size() - read, read); });
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        read += n;
    }
    text.truncate(read);
    return text;
}

std::optional<TStateFolderDoubt> StateFolderDoubt()
{
    std::lock_guard<std::mutex> lock(doubtLock);
    const auto found = lastDoubt.constFind(StateFolder());
    return found == lastDoubt.cend() ? std::nullopt : std::optional<TStateFolderDoubt>(*found);
}

QList<TStateFolderDoubt> TakeStateFolderDoubts()
{
    std::lock_guard<std::mutex> lock(doubtLock);
    return std::exchange(pending, {});
}

void SetStateFolderDoubtHandler(std::function<void()> newHandler)
{
    std::lock_guard<std::mutex> lock(doubtLock);
    handler = std::move(newHandler);
}
