#pragma once
// What a rollback journal and its record in the state folder say, on disk.
//
// A journal is one block of text (so that the old content after it stays
// block-aligned and can share blocks with the file), then the file's old
// content. It names its file by what survives a remount: the file system's
// identity, the path within it, the inode and its generation; and, for the
// user, the name the save was given and the path at the time.
//
// A journal proves itself. Its header ends with two digests of what comes
// before them: one anybody can compute, which shows the header whole, and one
// keyed with the user's journal key (JournalKey.h), which shows that a VORN
// of this user on this computer wrote it. The header holds the old content's
// CRC-32, taken as the content was copied aside, or says that the old content
// is a clone of the file's blocks (which the file system keeps). A random
// salt each save draws makes every journal's digests its own; the record in
// the state folder repeats it, and the state folder lists the salts of the
// saves that have ended (EndedSaves.h), so that no copy of a journal whose
// save has ended is ever played back.
//
// A journal lies beside its file as ".vorn-<inode>-<random>.journal": found
// by anyone who opens the file, yet no one can hold its name ahead of the
// save. A record in the state folder points at it. Where the file's folder
// takes no journal, the journal lies in the state folder itself, as
// "<inode>-<random>.journal".

#include "platform/disk/FileSystemIdentity.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where the old content begins in a journal: a fixed part of the format, not
// the page size. A disk that wants direct I/O aligned beyond it has the
// journal's copy written through the page cache (CopyToEnd).
constexpr qint64 journalHeaderSize = 4096;
constexpr int journalSaltSize = 16;

struct TJournalHeader {
    int format = 4;                 // 3: keyed digests alone, its old content digested with the key
    TFileSystemIdentity fileSystem; // empty type: found by `path` alone (no mount showed the disk)
    quint64 inode = 0;
    qint64 generation = -1;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    QByteArray pathInFileSystem;    // the file's path from its file system's root
    QByteArray path;                // the file's path when the save began
    QString fileName;               // the name the user gave
    QByteArray salt;                // journalSaltSize random bytes
    QByteArray content;             // format 4: "crc32:<hex>" or "clone"; 3: a keyed digest
    bool keyed = false;             // as read: the keyed digest checks with the key given
};

// The header block, journalHeaderSize bytes, its digests last (the keyed one
// with `key`); empty when the names do not fit.
QByteArray FormatJournalHeader(const TJournalHeader& header, const QByteArray& key);
// A header block as read; nothing when it is not a whole journal header.
// `keyed` tells whether `key` proves it; a header of format 3 has nothing
// but its keyed digest, and is read only where the key proves it.
std::optional<TJournalHeader> ParseJournalHeader(const QByteArray& block, const QByteArray& key);
std::optional<TJournalHeader> ReadJournalHeader(int journal, const QByteArray& key);
// Whether a block begins as a journal header does, whole or not.
bool LooksLikeJournal(const QByteArray& block);

// What a header says of old content copied aside with that CRC-32, or cloned.
QByteArray CheckedContent(quint32 crc);
QByteArray ClonedContent();

// Whether the journal (open) holds exactly what its header says, checked
// to its last byte (its length, and its CRC-32 or keyed digest); false (errno
// set) also when a read fails. A clone's blocks are the file system's to keep:
// its length is checked.
bool JournalChecks(int journal, const TJournalHeader& header, const QByteArray& key);

// A record in the state folder that points at a journal lying beside its file.
struct TJournalRecord {
    TFileSystemIdentity fileSystem;
    QByteArray pathInFileSystem;    // the journal's path from its file system's root
    QByteArray path;                // the journal's path when the save began
    QByteArray salt;                // the journal's salt (none in the note of a temporary file, TemporaryNote.h)
};

QByteArray FormatJournalRecord(const TJournalRecord& record);
std::optional<TJournalRecord> ParseJournalRecord(const QByteArray& text);

// A fresh journal name beside a file with that inode, and in the state folder.
QByteArray NewJournalNameBeside(quint64 inode);
QByteArray NewJournalNameInState(quint64 inode);
// Whether a folder entry is named as a journal beside a file
// (".vorn-<inode>-<random>.journal"); its inode in `inode`.
bool IsJournalBeside(const QByteArray& name, quint64* inode = nullptr);
// The same for a journal in the state folder ("<inode>-<random>.journal").
bool IsJournalInState(const QByteArray& name, quint64* inode = nullptr);

// Names in the state folder: a journal held there, and a record.
extern const QByteArray journalSuffix; // ".journal"
extern const QByteArray recordSuffix;  // ".record"
