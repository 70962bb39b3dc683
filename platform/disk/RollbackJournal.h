#pragma once
// A file's old content, set aside before the file is rewritten in place, so
// that whatever happens during the rewrite the file ends old or new, whole.
//
// Before the first byte of the file changes, its content is copied into a
// journal and flushed, and the journal is given its name only once complete.
// A failed rewrite is played back at once; once the new content is flushed the
// journal is removed. A journal left by a crash (a kill, a power cut) is
// "hot": the next start of VORN plays it back, unless the file changed since.
//
// The journal lives beside the file where the user may write there (same file
// system: a clone where it can share blocks, and no other disk to fill) and
// otherwise in ${XDG_STATE_HOME:-~/.local/state}/VORN/. That state folder
// always holds the record a later start looks for: the journal itself, or a
// symbolic link to it.

#include "platform/disk/UniqueFd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

struct TFileTarget;

class TRollbackJournal {
public:
    // Sets aside the content of `file` (open for reading, the target's
    // regular file) before it is rewritten with `newLength` bytes. Throws
    // TDiskError (Create; the user's name, the system's reason) when the journal
    // cannot be made; nothing is left behind then.
    TRollbackJournal(const QString& fileName, const TFileTarget& target, int file, qint64 newLength);
    // A journal neither played back nor forgotten stays hot on disk.
    ~TRollbackJournal() = default;
    TRollbackJournal(const TRollbackJournal&) = delete;
    TRollbackJournal& operator=(const TRollbackJournal&) = delete;

    // Puts the old content back into the file and flushes it; false (errno
    // set) when that fails, and the journal then stays for the next start.
    bool Restore();
    // The new content is flushed: the journal is removed.
    void Forget();

private:
    int file_;
    qint64 oldLength_;
    TFd journal_;
    QByteArray journalPath_; // where the journal itself is named
    QByteArray recordPath_;  // the state folder's link to it, when it lies beside the file
};

struct TInterruptedSave {
    QString fileName;  // the name the user gave the save
    bool restored;     // false: the file had changed since, and was left as it is
};

// Plays back every hot journal and removes it; what was found, for the user.
QList<TInterruptedSave> RecoverInterruptedSaves();

// The folder of VORN's own state, ${XDG_STATE_HOME:-~/.local/state}/VORN.
QString StateFolder();
