#pragma once
// The user's journal key: 32 random bytes in the state folder, private to the
// user, that every journal's digests are keyed with. A journal is VORN's only
// when its digests check with this key, which nobody else can read: a journal
// another user built, or one copied in from elsewhere (a tar archive, a
// backup), does not check, however it looks.

#include <QByteArray>

// The key; made first where asked. Empty when it cannot be read (or made).
// Where the state folder is not the user's alone (StateFolder.h) nothing
// there is read or made: the key is one of this run's alone, so a journal
// of this run checks in this run and never at a later start.
QByteArray JournalKey(bool make);
