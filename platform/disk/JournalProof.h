#pragma once
// Whether a journal found on disk is VORN's own, before anything of it is
// believed.
//
// What lies beside a user's file may come from another user or a broken
// disk. A journal is VORN's only when it is a regular file of this user,
// with one link (a hard link to someone's file is not), that nobody else may
// write; anything else under a journal's name is not looked at further: it
// neither raises a box nor holds up a save. A journal of this user's whose
// header does not check is damaged: it is kept, never played back.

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
    Damaged,     // this user's, but its header does not check (header empty)
    Hot,         // this user's, its header checks: the content is checked before use
};

struct TFoundJournal {
    TJournalState state = TJournalState::Absent;
    int error = 0;                 // for Unreachable
    TFd fd;                        // open and locked, for Ended, Damaged and Hot
    std::optional<TJournalHeader> header;
};

// Looks at the entry `name` of `folder` as a journal: opens and locks it
// where it is this user's.
TFoundJournal OpenJournalAt(int folder, const QByteArray& name);

// The header block that marks a journal whose save ended, where it could
// not be removed.
QByteArray EndedJournalBlock();
