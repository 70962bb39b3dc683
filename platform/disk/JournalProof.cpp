#include "platform/disk/JournalProof.h"

#include "platform/disk/EndedSaves.h"
#include "platform/disk/JournalKey.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray endedMagic = QByteArrayLiteral("VORN rollback journal ended\n");

// Only this user could have written it: one name, and nobody else may write.
bool Private(const struct stat& st)
{
    return st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

QByteArray EndedJournalBlock()
{
    QByteArray block = endedMagic;
    block.resize(journalHeaderSize, '\0');
    return block;
}

namespace {

// The state of a journal by what it holds: its first block (`n` bytes read),
// the file's status, and its save's end.
TJournalState StateOf(const QByteArray& block, ssize_t n, const struct stat& st, std::optional<TJournalHeader>& header)
{
    if (n == journalHeaderSize && block == EndedJournalBlock())
        return TJournalState::Ended;
    header = n == journalHeaderSize ? ParseJournalHeader(block, JournalKey(false)) : std::nullopt;
    if (header && SaveHasEnded(header->salt))
        return TJournalState::Ended; // its removal lost, or a copy of it brought back
    if (header && header->keyed)
        return TJournalState::Hot;
    // A header lost to zeros (a journal emptied or cut by a broken disk) is
    // still a journal's; any other text is some file under a journal's name.
    const bool journalOnce = LooksLikeJournal(block) || block.count('\0') == block.size();
    if (!Private(st) || !journalOnce)
        return TJournalState::NotOurs; // anyone could have put that there, or it is no journal
    return header ? TJournalState::Unkeyed : TJournalState::Damaged;
}

} // namespace

TFoundJournal OpenJournalAt(int folder, const QByteArray& name)
{
    TFoundJournal found;
    struct stat entry {};
    if (::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        found.state = errno == ENOENT ? TJournalState::Absent : TJournalState::Unreachable;
        found.error = errno;
        return found;
    }
    if (!S_ISREG(entry.st_mode) || entry.st_uid != ::geteuid()) {
        found.state = TJournalState::NotOurs;
        return found;
    }
    // Never a FIFO's wait, a terminal, or a link followed: and still the same
    // entry once open.
    TFd journal(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (journal.get() < 0 || ::fstat(journal.get(), &st) != 0) {
        found.state = errno == ENOENT ? TJournalState::Absent : TJournalState::Unreachable;
        found.error = errno;
        return found;
    }
    if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        found.state = TJournalState::NotOurs;
        return found;
    }
    // What it holds is read before its lock is asked: a lock someone holds on
    // a file that is no journal of the user's (a second name of the user's
    // own file, locked through a descriptor for reading) makes nobody wait.
    QByteArray block(journalHeaderSize, '\0');
    ssize_t n = ::pread(journal.get(), block.data(), block.size(), 0);
    found.state = StateOf(block, n, st, found.header);
    if (found.state == TJournalState::NotOurs)
        return found;
    if (::flock(journal.get(), LOCK_EX | LOCK_NB) != 0) {
        found.state = errno == EWOULDBLOCK ? TJournalState::Busy : TJournalState::Unreachable;
        found.error = errno;
        return found;
    }
    // The save that held it may have ended, removed or marked it meanwhile:
    // looked at again only where its first block or its privacy changed.
    const bool wasPrivate = Private(st);
    QByteArray now(journalHeaderSize, '\0');
    const ssize_t m = ::pread(journal.get(), now.data(), now.size(), 0);
    if (::fstat(journal.get(), &st) != 0 || st.st_nlink == 0) {
        found.state = TJournalState::Absent;
        return found;
    }
    if (m != n || now != block || Private(st) != wasPrivate)
        found.state = StateOf(now, m, st, found.header);
    if (found.state != TJournalState::NotOurs)
        found.fd = std::move(journal);
    return found;
}
