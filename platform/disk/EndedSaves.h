#pragma once
// The saves in place that have ended, finished or put right, listed by their
// journals' salts in the state folder ("ended"): a journal of one of them is
// never played back again, whoever brings a copy of it back (a backup put
// back, a snapshot, a second name someone kept), with or without its record.
//
// The list keeps the latest saves' salts (tens of thousands); a journal
// older than all of them is met as any journal of the user's is.

#include <QByteArray>
#include <QSet>

// Notes the save whose journal has that salt as ended, flushed, before its
// journal goes. Where the state folder cannot take it, the journal still
// goes: what is lost is only the guard against a copy of it coming back.
void NoteSaveEnded(const QByteArray& salt);

// Whether the save whose journal has that salt has ended.
bool SaveHasEnded(const QByteArray& salt);

// The salts a list holds, as read from its text (whatever it is).
QSet<QByteArray> ParseEndedSaves(const QByteArray& text);
