#pragma once
// A file's old content, set aside before the file is rewritten in place, so
// that whatever happens during the rewrite the file ends old or new, whole:
// the road in place of a save, which begins at WriteFileContent
// (FileWriter.h), makes one before its first write.
//
// Before the first byte of the file changes, its content is copied into a
// journal, checked and flushed, and the journal is given its name only once
// complete. A failed rewrite is played back at once; once the new content is
// flushed the journal is removed. A journal left by a crash (a kill, a power
// cut) is "hot": it is played back by the next start of VORN, or when VORN
// next opens the file or saves into its folder (see JournalRecovery.h).
// While a save holds its journal the journal is locked: a load of the file
// waits for it, and no recovery takes it for a dead save's.
//
// The journal lives beside the file where the user may write there (same file
// system: a clone where it can share blocks, and no other disk to fill) and
// otherwise in the state folder. That state folder always holds what a later
// start looks for: the journal itself, or a record of where it lies; where it
// is not the user's alone (StateFolder.h) it holds nothing, the journal lies
// beside the file or the save in place is refused, and only this run can
// play the journal back.
// Every flush on the way is checked: the file is not touched unless the
// journal and its names are on the disk.

#include "platform/disk/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

struct TFileTarget;

class TRollbackJournal {
public:
    // Sets aside the content of `file` (open for reading, the target's
    // regular file) before it is rewritten with `newLength` bytes. Throws
    // TDiskError (Create; the user's name, the system's reason) when the journal
    // cannot be made, or TDiskCancelled when the user stopped it; nothing is
    // left behind then.
    TRollbackJournal(const QString& fileName, const TFileTarget& target, int file, qint64 newLength);
    // A journal neither played back nor forgotten stays hot on disk.
    ~TRollbackJournal() = default;
    TRollbackJournal(const TRollbackJournal&) = delete;
    TRollbackJournal& operator=(const TRollbackJournal&) = delete;

    // Puts the old content back into the file and flushes it: the first
    // `overwritten` bytes of it (what the rewrite had reached; the rest was
    // never touched), and the old length. False (errno set) when that fails,
    // and the journal then stays for the next start.
    bool Restore(qint64 overwritten);
    // The new content is flushed: the save is noted as ended (EndedSaves.h)
    // and the journal goes, for good. False (errno
    // set) when neither its removal nor its end could be made to last: a
    // power cut could bring it back, and the file must not be told saved.
    bool Forget();

private:
    bool End();

    int file_;
    qint64 oldLength_ = 0;
    TFd journal_;
    TFd journalFolder_;      // the folder the journal is named in
    QByteArray journalName_;
    TFd state_;              // the state folder, where it is the user's alone
    QByteArray recordName_;  // the state folder's record of it, when it lies beside the file
    QByteArray salt_;        // noted among the ended saves' as it goes
};

// Puts a journal's old content back into the file (its first `overwritten`
// bytes, and the old length) and flushes it; false (errno set) when that fails.
// A rewrite of the file: the caller holds its TRewriteLock.
bool PlayBackJournal(int journal, int file, qint64 oldLength, qint64 overwritten);
