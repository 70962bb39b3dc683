#pragma once
// The folder of VORN's own state, ${XDG_STATE_HOME:-~/.local/state}/VORN: the
// user's journal key, the records of saves under way, the journals that
// cannot lie beside their files and the notes of temporary files.
//
// What lies there is believed, so the folder is used only where it is the
// user's alone, as ssh holds its keys: it and every folder above it, from /
// down, belong to the user or to root, and nobody else may write them (an
// ACL that lets anyone else write shows in the group's bits). A folder above
// it that others may write and that is sticky (as /tmp) is a step only:
// nobody else may rename or remove the user's or root's own folder in it.
// The folder is resolved at each use, component by component, never through
// a link anybody else could have made, and is then used by its descriptor
// alone. A folder that is not the user's alone is not used at all: VORN
// saves without recovery records, and says so once (TakeStateFolderDoubts).

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

QString StateFolder();

// Why a state folder is not the user's alone.
enum class TStateFolderFlaw {
    NotFolder,      // `at` is not a folder (a file, a FIFO, a device)
    Link,           // `at` is a symbolic link of another user's, or one of too many
    OtherOwner,     // `at` belongs to another user, `owner`
    OthersMayWrite, // others than the user may write in `at`
};

struct TStateFolderDoubt {
    QString stateFolder; // the state folder
    QString at;          // the folder on its way (or the state folder itself) at fault
    TStateFolderFlaw flaw = TStateFolderFlaw::OthersMayWrite;
    uid_t owner = 0;     // whose `at` is
};

// Opens the state folder where it is the user's alone, making what is
// missing of it (each folder private to the user) where `create` asks;
// -1 otherwise, errno set. Where it is not the user's alone, `doubted` (if
// given) says so, and the doubt is noted to be told once in the run.
int OpenStateFolder(bool create, bool* doubted = nullptr);

// The text of the entry `name` of the state folder (open in `state`), its
// first `most` bytes, where it is a regular file of the user's; nothing
// otherwise: a link is not followed, a FIFO or a device not opened, another
// user's file not read.
std::optional<QByteArray> ReadStateEntry(int state, const QByteArray& name, qint64 most);

// The doubt met last about the state folder of today, if any.
std::optional<TStateFolderDoubt> StateFolderDoubt();

// The doubts not yet taken, each state folder's once in a run.
QList<TStateFolderDoubt> TakeStateFolderDoubts();
// Called (on the thread that met it) whenever TakeStateFolderDoubts() has news.
void SetStateFolderDoubtHandler(std::function<void()> handler);
