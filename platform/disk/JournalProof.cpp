#include "platform/disk/JournalProof.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray endedMagic = QByteArrayLiteral("VORN rollback journal ended\n");

// A regular file of this user's, with one name, that no one else may write.
bool Trusted(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

QByteArray EndedJournalBlock()
{
    QByteArray block = endedMagic;
    block.resize(journalHeaderSize, '\0');
    return block;
}

TFoundJournal OpenJournalAt(int folder, const QByteArray& name)
{
    TFoundJournal found;
    struct stat entry {};
    if (::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        found.state = errno == ENOENT ? TJournalState::Absent : TJournalState::Unreachable;
        found.error = errno;
        return found;
    }
    if (!Trusted(entry)) {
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
    if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino || !Trusted(st)) {
        found.state = TJournalState::NotOurs;
        return found;
    }
    if (::flock(journal.get(), LOCK_EX | LOCK_NB) != 0) {
        found.state = errno == EWOULDBLOCK ? TJournalState::Busy : TJournalState::Unreachable;
        found.error = errno;
        return found;
    }
    // The save that held it may have ended and removed it meanwhile.
    if (::fstat(journal.get(), &st) != 0 || st.st_nlink == 0) {
        found.state = TJournalState::Absent;
        return found;
    }
    QByteArray block(journalHeaderSize, '\0');
    const ssize_t n = ::pread(journal.get(), block.data(), block.size(), 0);
    if (n == journalHeaderSize && block == EndedJournalBlock())
        found.state = TJournalState::Ended;
    else {
        found.header = n == journalHeaderSize ? ParseJournalHeader(block) : std::nullopt;
        found.state = found.header ? TJournalState::Hot : TJournalState::Damaged;
    }
    found.fd = std::move(journal);
    return found;
}
