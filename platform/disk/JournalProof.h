#pragma once
// Whether a journal found on disk is VORN's own, before anything of it is
// believed.
//
// What lies beside a user's file may come from another user or a broken
// disk. A journal is believed only when it is a regular file of this user
// whose header is whole: one the user's journal key (JournalKey.h) proves is
// a VORN's of this computer's; or one with a single name that nobody else
// may write, which only this user (or a copy of the user's, from another
// computer or account) can have written, and which the user is asked about.
// A journal whose save has ended (EndedSaves.h) is never believed again:
// like one marked as ended in its header, it goes, untold.
// Anything else under a journal's name is not looked at further: it neither
// raises a box nor holds up a save; but a private file of this user's that
// begins as a journal and is not whole is a damaged journal: it is kept,
// never played back, and its file is not rewritten in place while it is there.

#include "platform/disk/JournalFormat.h"
#include "platform/disk/UniqueFd.h"

#include <QByteArray>

#include <optional>

enum class TJournalState {
    Absent,      // nothing by that name (or it went while it was looked at)
    Unreachable, // its folder could not be read (errno kept): look again later
    NotOurs,     // not this user's journal: left alone, untold
    Busy,        // a running save holds it: its file is being rewritten now
    Ended,       // a journal whose save ended (marked so, or listed among the ended saves)
    Damaged,     // this user's and private, begins as a journal, but its header is not whole (header empty)
    Unkeyed,     // this user's and private, its header whole, but not proved by this computer's key
    Hot,         // this user's, its header proved by the key: the content is checked before use
};

struct TFoundJournal {
    TJournalState state = TJournalState::Absent;
    int error = 0;                 // for Unreachable
    TFd fd;                        // open and locked, for Ended, Damaged, Unkeyed and Hot
    std::optional<TJournalHeader> header;
};

// Looks at the entry `name` of `folder` as a journal: opens and locks it
// where it is this user's.
TFoundJournal OpenJournalAt(int folder, const QByteArray& name);

// The header block that marks a journal whose save ended, where it could
// not be removed.
QByteArray EndedJournalBlock();
