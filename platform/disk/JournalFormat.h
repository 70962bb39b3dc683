#pragma once
// What a rollback journal and its record in the state folder say, on disk.
//
// A journal is one block of text (so that the old content after it stays
// block-aligned and can share blocks with the file), then the file's old
// content. It names its file by what survives a remount: the file system's
// identity, the path within it, the inode and its generation; and, for the
// user, the name the save was given and the path at the time.
//
// A journal lies beside its file as ".vorn-<inode>.journal", where anyone who
// opens the file finds it, and a record in the state folder points at it the
// same way. Where the file's folder takes no journal, the journal lies in the
// state folder itself.

#include "platform/disk/FileSystemIdentity.h"

#include <QByteArray>
#include <QString>

#include <optional>

constexpr qint64 journalHeaderSize = 4096;

struct TJournalHeader {
    TFileSystemIdentity fileSystem; // empty type: found by `path` alone (VORN 1, or no mount showed the disk)
    quint64 inode = 0;
    qint64 generation = -1;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    QByteArray pathInFileSystem;    // the file's path from its file system's root
    QByteArray path;                // the file's path when the save began
    QString fileName;               // the name the user gave
};

// The header block, journalHeaderSize bytes; empty when the names do not fit.
QByteArray FormatJournalHeader(const TJournalHeader& header);
std::optional<TJournalHeader> ReadJournalHeader(int journal);

// A record in the state folder that points at a journal lying beside its file.
struct TJournalRecord {
    TFileSystemIdentity fileSystem;
    QByteArray pathInFileSystem;    // the journal's path from its file system's root
    QByteArray path;                // the journal's path when the save began
};

QByteArray FormatJournalRecord(const TJournalRecord& record);
std::optional<TJournalRecord> ParseJournalRecord(const QByteArray& text);

// The journal's name beside a file with that inode.
QByteArray JournalNameBeside(quint64 inode);
// Whether a folder entry is a journal beside a file.
bool IsJournalBeside(const QByteArray& name);

// Names in the state folder: a journal held there, and a record.
extern const QByteArray journalSuffix; // ".journal"
extern const QByteArray recordSuffix;  // ".record"
