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

// Notes the save whose journal has that salt as ended, before its journal
// goes. The note is not waited on to reach the disk: what keeps a journal
// from coming back after a power cut is its removal's own flush, or the mark
// in its header (RollbackJournal.h); the note guards against copies, and a
// power cut loses at most the last few. Where the state folder cannot take
// it, the journal still goes.
void NoteSaveEnded(const QByteArray& salt);

// Whether the save whose journal has that salt has ended.
bool SaveHasEnded(const QByteArray& salt);

// The salts a list holds, as read from its text (whatever it is).
QSet<QByteArray> ParseEndedSaves(const QByteArray& text);
