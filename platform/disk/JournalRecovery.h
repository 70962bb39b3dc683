#pragma once
// Putting right the saves a crash interrupted (a kill, a power cut, a pulled
// disk), wherever their files are found again: at VORN's start, before a
// load, and before a save (WriteFileContent, FileWriter.h) into their folder.
//
// A hot journal is found three ways: by a record in the state folder at the
// start of VORN, wherever the file system holding it is mounted now; beside
// a file VORN opens; and in a folder VORN saves into. Each is played back
// into its file when the file is still the one the save was rewriting. When
// the file changed since, or is gone, the old content is kept as a file of
// its own beside it. A journal is removed only once its content is back in
// the file or kept elsewhere; one whose disk is not mounted waits, quietly,
// for a later start.
//
// Only a journal VORN can prove its own is believed (JournalProof.h), and
// only old content that checks to its last byte is put back. A journal whole
// and private to the user that no key of this computer proves (written on
// another computer or account, or before the key changed) is put back only
// where the user says so; otherwise its old content is kept beside the file.
// A journal of this user's that is not whole is left where it is, with the
// file as it is, and the user is told of both. A save put right is noted as
// ended (EndedSaves.h): no copy of its journal is played back again. A
// playback is a rewrite of the file, as a save is (RewriteLock.h): it is not
// begun while another rewrite of the file is under way (the journal then
// waits for a later look), and while a save or a playback holds a journal, a
// load of its file waits until it has ended.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

enum class TRecovery {
    Restored,   // the file holds its old content again
    KeptAside,  // the file changed since: it is left as it is, its old content kept in `keptAt`
    Stranded,   // it could not be put right (`reason`): the old content is still in the journal, `keptAt`
    Unproven,   // its journal, `keptAt`, does not check: the file and the journal are left as they are
};

struct TInterruptedSave {
    QString fileName;  // the file, by the name the save was given (or where it is found now)
    TRecovery outcome;
    QString keptAt;
    QString reason;    // the system's reason, for a stranded one
};

// Plays back every hot journal the state folder knows of; what was found, for
// the user. On any thread: a mount that does not answer holds it up a few
// seconds at most, and holds up no load or save meanwhile; its records wait
// for a later start, as do those of a disk that cannot be told for certain
// and does not show the journal.
QList<TInterruptedSave> RecoverInterruptedSaves();

// Before a file is read: the journals beside the file (open in `file`), if
// any (one reading of its folder). What is found waits in
// TakeInterruptedSaves(); the records of the state folder are left to the
// start, but for a journal that lies there for want of room beside the file.
// While a save or a playback rewrites the file (in this VORN or another, of
// any user), or a save or playback of this user's holds a journal of it, it
// waits for its end and looks again, as a step of the current work;
// TDiskCancelled when the user stops the wait.
void RecoverBeforeLoad(int file);

// Before the file open in `file`, with that inode, in `folder`, is rewritten
// in place (the caller holding its TRewriteLock, under which a journal of
// it is played back): false when a journal of this user's for it is still
// there (it could not be played back, is held by another VORN, or does
// not check), and the file must not be rewritten while it is.
bool NoSaveLeftOf(int folder, int file, quint64 inode);

// Before a save into a folder (`folder`, any descriptor of it): every hot
// journal in the folder, and the temporary files of saves that died there.
// True when a journal was found (a file there may have changed).
bool RecoverBeforeSave(int folder);

// What recoveries before loads and saves found since the last call.
QList<TInterruptedSave> TakeInterruptedSaves();
// Called (on the thread that found it) whenever TakeInterruptedSaves() has news.
void SetInterruptedSaveHandler(std::function<void()> handler);

// What the user says of a journal that no key of this computer proves.
enum class TUnkeyedAnswer {
    PlayBack,  // its old content goes back into the file
    KeepAside, // the file stays as it is; the old content is kept beside it
    Later,     // not answered (no window): the file and the journal are left as they are
};
// Asked, on the thread that found it, of such a journal: the file (by the
// name the save was given, or where it is found now), and the journal.
using TUnkeyedJournalQuestion = std::function<TUnkeyedAnswer(const QString& fileName, const QString& journal)>;
void SetUnkeyedJournalQuestion(TUnkeyedJournalQuestion ask);

// The words added to a file's name for the file that keeps its old content:
// "photo.bin" keeps it in "photo (<label>).bin".
void SetKeptContentLabel(const QString& label);
