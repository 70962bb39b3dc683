#pragma once
// Whether a journal found on disk is VORN's own, before anything of it is
// believed.
//
// What lies beside a user's file may come from another user or a broken
// disk. A journal is VORN's only when it is a regular file of this user whose
// header checks with the user's journal key (JournalKey.h). Anything that is
// not this user's, or that others could have written (a second link, a file
// others may write) and does not check, is not looked at further: it neither
// raises a box nor holds up a save. A private file of this user's under a
// journal's name that does not check is a damaged journal: it is kept, never
// played back, and its file is not rewritten in place while it is there.

#include "platform/disk/JournalFormat.h"
#include "platform/disk/UniqueFd.h"

#include <QByteArray>

#include <optional>

enum class TJournalState {
    Absent,      // nothing by that name (or it went while it was looked at)
    Unreachable, // its folder could not be read (errno kept): look again later
    NotOurs,     // not this user's journal: left alone, untold
    Busy,        // a running save holds it: its file is being rewritten now
    Ended,       // a journal whose save ended, that could not be removed
    Damaged,     // this user's and private, but its header does not check (header empty)
    Legacy,      // this user's and private, written by an earlier VORN: no digest to check
    Hot,         // this user's, its header checks: the content is checked before use
};

struct TFoundJournal {
    TJournalState state = TJournalState::Absent;
    int error = 0;                 // for Unreachable
    TFd fd;                        // open and locked, for Ended, Damaged, Legacy and Hot
    std::optional<TJournalHeader> header;
};

// Looks at the entry `name` of `folder` as a journal: opens and locks it
// where it is this user's.
TFoundJournal OpenJournalAt(int folder, const QByteArray& name);

// The header block that marks a journal whose save ended, where it could
// not be removed.
QByteArray EndedJournalBlock();
